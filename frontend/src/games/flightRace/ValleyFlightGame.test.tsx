import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { createParticipant, createZuzuProfile } from "../../data/model";
import { FrameTimingProvider } from "../../frame/frameDriver";
import { createManualFrames } from "../../frame/testing";
import { flush, stubPoseInput } from "../../input/testing";
import type { PoseInput, PoseSample } from "../../input/types";
import { useGeneratedElevation } from "../world/testing/generatedElevation";
import type { AircraftId } from "./aircraft";
import { FlightAudio } from "./flightAudio";
import type { FlightScene, FlightSceneFactory, FlightSceneOptions, FlightSceneReports, FlightView } from "./scene";
import { flightPilot } from "../../../e2e/rig/page/flightPilot";
import { ValleyFlightGame, type FlightWatch } from "./ValleyFlightGame";

beforeAll(async () => {
  await useGeneratedElevation();
});
afterEach(cleanup);

interface StubScenes {
  factory: FlightSceneFactory;
  builds: FlightSceneOptions[];
  /** Each build's flight starts and returns to the setup, in order ("start 0", "leave 0"). */
  calls: string[];
  draws: FlightView[];
  failNextDraw(): void;
}

/** Scenes without WebGL: ready on the next microtask (after `preparation`, when given), drawing only records the view. */
function stubScenes(preparation?: (reports: FlightSceneReports) => Promise<void>): StubScenes {
  const builds: FlightSceneOptions[] = [];
  const calls: string[] = [];
  const draws: FlightView[] = [];
  let fail = false;
  const factory: FlightSceneFactory = (options, reports) => {
    const index = builds.push(options) - 1;
    let rendered = false;
    let disposed = false;
    const scene: FlightScene = {
      renderer: null,
      world: { obstacles: [], colliders: [], ready: Promise.resolve(), ambientRotors: [], atmosphere: { mist: null, textures: [] }, waterSurfaces: [], renderTargets: [], textures: [] },
      settled: Promise.resolve().then(async () => {
        await preparation?.(reports);
        if (disposed) return;
        if (options.stillSelected(options.aircraft)) reports.aircraftLoaded();
        reports.ready(true);
      }),
      get rendered() {
        return rendered;
      },
      failed: false,
      resize() {
        rendered = false;
      },
      draw(view) {
        if (fail) {
          fail = false;
          throw new Error("context lost");
        }
        draws.push({ ...view });
        if (!rendered) {
          rendered = true;
          reports.rendering();
        }
      },
      startFlight() {
        calls.push(`start ${index}`);
        void Promise.resolve().then(() => !disposed && reports.ready(true));
        return !disposed;
      },
      leaveFlight() {
        calls.push(`leave ${index}`);
        rendered = false;
      },
      dispose() {
        disposed = true;
      },
    };
    return scene;
  };
  return { factory, builds, calls, draws, failNextDraw: () => void (fail = true) };
}

const silentAudio = () => new FlightAudio({ createContext: () => null, createElement: () => null });

function mount(
  options: {
    input?: Partial<PoseInput>;
    initialSetup?: unknown;
    preload?: (id: AircraftId) => Promise<void>;
    watchFlight?: (view: FlightWatch) => void;
    preparation?: (reports: FlightSceneReports) => Promise<void>;
  } = {},
) {
  const manual = createManualFrames(0);
  const scenes = stubScenes(options.preparation);
  const participant = createParticipant("李安然", "1990-05-01");
  const profile = createZuzuProfile(participant.id);
  const back = vi.fn();
  const complete = vi.fn();
  let input = stubPoseInput({ inputMode: "simulation", streamReady: true, calibrated: true, ready: true, ...options.input });
  const element = () => (
    <FrameTimingProvider timing={manual.timing}>
      <ValleyFlightGame
        participant={participant}
        profile={profile}
        input={input}
        back={back}
        complete={complete}
        history={[]}
        initialSetup={options.initialSetup}
        createScene={scenes.factory}
        preloadAircraft={options.preload ?? (() => Promise.resolve())}
        createAudio={silentAudio}
        watchFlight={options.watchFlight}
      />
    </FrameTimingProvider>
  );
  const view = render(element());
  const setInput = (fields: Partial<PoseInput>) => {
    input = { ...input, ...fields };
    view.rerender(element());
  };
  const frames = async (count: number, ms = 100) => {
    for (let i = 0; i < count; i++) {
      act(() => manual.step(ms));
      await flush();
    }
  };
  return { manual, scenes, back, complete, input: () => input, setInput, frames };
}

const main = () => document.querySelector("main.valley-flight-game")!;
const countdownNumber = () => document.querySelector(".valley-flight-countdown strong")?.textContent;
const startButton = () => screen.getByRole("button", { name: /开始飞行|正在载入/ }) as HTMLButtonElement;

async function startRace(g: ReturnType<typeof mount>) {
  await flush();
  await g.frames(1);
  fireEvent.click(startButton());
  await flush();
  await g.frames(1);
}

describe("ValleyFlightGame session", () => {
  it("names each stage of the scene's preparation on the setup card until the scene is ready", async () => {
    const gates: (() => void)[] = [];
    const gate = () => new Promise<void>((resolve) => gates.push(resolve));
    const g = mount({
      preparation: async (reports) => {
        reports.building!(4, 12);
        await gate();
        reports.building!(12, 12);
        reports.compiling!(2, 9);
        await gate();
        reports.warming!(3, 21);
        await gate();
      },
    });
    const card = () => document.querySelector(".valley-flight-ready")?.textContent ?? "";
    const shown: string[] = [];
    for (let i = 0; i < 4; i++) {
      await flush();
      await g.frames(1);
      shown.push(card().match(/正在\S+ \d+\/\d+/)?.[0] ?? "");
      act(() => gates.shift()?.());
    }
    expect(shown).toEqual(["正在构建场景 4/12", "正在准备着色器 2/9", "正在预绘场景 3/21", ""]);
    expect(startButton().disabled).toBe(false);
  });

  it("Esc in the setup leaves the screen; nothing starts by itself", async () => {
    const g = mount();
    await flush();
    await g.frames(3);
    expect(main().className).toContain("is-idle");
    expect(g.scenes.builds).toHaveLength(1);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(g.back).toHaveBeenCalledTimes(1);
  });

  it("counts down from 3 once the started scene is ready, and starts the recording at 0", async () => {
    const g = mount();
    await startRace(g);
    // The setup's build is the flight's: the racers join it.
    expect(g.scenes.builds.map((b) => b.started)).toEqual([false]);
    expect(g.scenes.calls).toEqual(["start 0"]);
    expect(main().className).toContain("is-playing");
    expect(countdownNumber()).toBe("3");
    await g.frames(10, 100);
    expect(countdownNumber()).toBe("2");
    fireEvent.keyDown(window, { key: "p" });
    expect((screen.getByRole("button", { name: "结束并保存" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(window, { key: "p" });
    await g.frames(20, 100);
    expect(g.input().startRecording).toHaveBeenCalledTimes(1);
    expect(screen.getByText("比赛开始 · 沿地形连续穿越")).toBeTruthy();
  });

  it("a pause in the countdown restarts it at 3; Esc while flying only pauses; a second save does nothing", async () => {
    const g = mount();
    await startRace(g);
    await g.frames(15, 100);
    expect(countdownNumber()).toBe("2");
    fireEvent.keyDown(window, { key: "p" });
    await g.frames(30, 100);
    expect(screen.getByText("飞行已暂停")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "继续飞行" }));
    await g.frames(1);
    expect(countdownNumber()).toBe("3");
    await g.frames(31, 100);
    expect(g.input().startRecording).toHaveBeenCalledTimes(1);
    await g.frames(5, 40);
    fireEvent.keyDown(window, { key: "Escape" });
    await g.frames(1);
    expect(g.back).not.toHaveBeenCalled();
    const save = screen.getByRole("button", { name: "结束并保存" }) as HTMLButtonElement;
    expect(save.disabled).toBe(false);
    fireEvent.click(save);
    fireEvent.click(save);
    expect(g.complete).toHaveBeenCalledTimes(1);
    const [record] = g.complete.mock.calls[0]!;
    expect(record).toMatchObject({ kind: "game", game: "valleyFlight3d", config: { flightMode: "race", flightTerrain: "alpine", flightAircraft: "twinProp", motionRange: 75 } });
  });

  it("a closed-loop head flies the race through gate 1, which the record keeps", async () => {
    // Each frame the pilot reads the flight and the gate and holds the head pose for the next frame.
    const head: { current: PoseSample | null } = { current: null };
    const pilot = flightPilot((angles) => void (head.current = angles ? ({ filteredAngles: angles } as PoseSample) : null), createZuzuProfile("p").comfortRange);
    const g = mount({ initialSetup: { aircraft: "fighter" }, input: { poseRef: head }, watchFlight: pilot.watchFlight });
    await startRace(g);
    await g.frames(4, 1000);
    expect(pilot.status().phase).toBe("playing");
    for (let i = 0; i < 250 && pilot.status().checkpointsPassed < 1 && pilot.status().phase === "playing"; i++) await g.frames(1, 40);
    expect(pilot.status()).toMatchObject({ phase: "playing", checkpointsPassed: 1, gatesTimed: [0, 1], crashes: 0 });
    expect(pilot.status().frames).toBeLessThan(140);
    fireEvent.keyDown(window, { key: "Escape" });
    await g.frames(1);
    fireEvent.click(screen.getByRole("button", { name: "结束并保存" }));
    const [record] = g.complete.mock.calls[0]!;
    expect(record).toMatchObject({ config: { flightAircraft: "fighter" }, summary: { successes: 1, misses: 0, valleyFlight: { crashes: 0 } } });
    const me = (record as { summary: { valleyFlight: { racers: { player: boolean; checkpointsPassed: number; gateTimesMs: number[] }[] } } }).summary.valleyFlight.racers.find((r) => r.player)!;
    expect(me.checkpointsPassed).toBe(1);
    expect(me.gateTimesMs).toHaveLength(1);
  });

  it("the crash card counts the crash it shows from its first frame", async () => {
    let watched: FlightWatch | null = null;
    const g = mount({ watchFlight: (view) => void (watched = view) });
    await startRace(g);
    await g.frames(4, 1000);
    expect(watched!.phase).toBe("playing");
    // Short frames: the HUD's 100 ms snapshot lags the frame that crashes.
    await g.frames(3, 20);
    (watched!.flight as { y: number }).y = -500;
    const crashText = () => document.querySelector(".valley-flight-crash")?.textContent ?? null;
    for (let i = 0; i < 10 && crashText() === null; i++) await g.frames(1, 20);
    expect(crashText()).toContain("本次罚时 +3 秒 · 累计 3 秒");
    expect(watched!.flight.crashes).toBe(1);
  });

  it("a free flight saves a free record from the pause menu", async () => {
    const g = mount({ initialSetup: { flightMode: "free", terrain: "desert", aircraft: "seaplane", rangePercent: 60 } });
    await startRace(g);
    await g.frames(35, 100);
    expect(screen.getByText("自由飞行开始")).toBeTruthy();
    fireEvent.keyDown(window, { key: "p" });
    fireEvent.click(screen.getByRole("button", { name: "结束并保存" }));
    expect(g.complete).toHaveBeenCalledTimes(1);
    expect(g.complete.mock.calls[0]![0]).toMatchObject({ config: { flightMode: "free", flightTerrain: "desert", flightAircraft: "seaplane", motionRange: 60 }, summary: { valleyFlight: { mode: "free", endedBy: "manual" } } });
  });

  it("losing the input in the countdown shows the interrupted card and restarts the count at 3", async () => {
    const g = mount();
    await startRace(g);
    await g.frames(15, 100);
    expect(countdownNumber()).toBe("2");
    g.setInput({ streamReady: false, ready: false });
    await g.frames(20, 100);
    expect(screen.getByText("输入中断，飞行已暂停")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "继续飞行" })).toBeNull();
    g.setInput({ streamReady: true, ready: true });
    await g.frames(1);
    expect(countdownNumber()).toBe("3");
    expect(g.input().startRecording).not.toHaveBeenCalled();
  });

  it("a setup changed after the build starts on a scene built again for it", async () => {
    const g = mount();
    await flush();
    await g.frames(1);
    fireEvent.click(screen.getByRole("button", { name: /自由模式/ }));
    fireEvent.click(screen.getByRole("button", { name: /轻型直升机/ }));
    await startRace(g);
    expect(g.scenes.builds.map((b) => [b.mode, b.aircraft, b.started])).toEqual([
      ["race", "twinProp", false],
      ["free", "helicopter", true],
    ]);
    expect(g.scenes.calls).toEqual([]);
    await g.frames(35, 100);
    expect(screen.getByText("自由飞行开始")).toBeTruthy();
  });

  it("abandoning returns to the setup without a record, the racers leaving the same build; the next start uses it again", async () => {
    const g = mount();
    await startRace(g);
    await g.frames(35, 100);
    fireEvent.keyDown(window, { key: "Escape" });
    await g.frames(1);
    fireEvent.click(screen.getByRole("button", { name: "放弃本局并返回设置" }));
    await flush();
    await g.frames(1);
    expect(main().className).toContain("is-idle");
    expect(g.scenes.builds).toHaveLength(1);
    expect(g.scenes.calls).toEqual(["start 0", "leave 0"]);
    expect(g.complete).not.toHaveBeenCalled();
    expect(g.input().stopRecording).toHaveBeenCalled();
    fireEvent.click(startButton());
    await flush();
    await g.frames(1);
    expect(g.scenes.calls).toEqual(["start 0", "leave 0", "start 0"]);
    expect(countdownNumber()).toBe("3");
  });

  it("a replayed setup opens the setup with its values, checked", async () => {
    const g = mount({ initialSetup: { flightMode: "free", terrain: "coastal", aircraft: "helicopter", rangePercent: 83 } });
    await flush();
    await g.frames(2);
    expect(g.scenes.builds[0]).toMatchObject({ mode: "free", terrain: "coastal", aircraft: "helicopter", started: false });
    expect(screen.getByText("85%")).toBeTruthy();
    expect(document.querySelector(".valley-flight-course-brief")).toBeNull();
    expect(main().className).toContain("is-idle");
  });

  it("never marks an older aircraft loaded when the choice changes while it loads", async () => {
    const pending = new Map<AircraftId, () => void>();
    const preload = (id: AircraftId) => new Promise<void>((resolve) => pending.set(id, resolve));
    mount({ preload });
    await flush();
    fireEvent.click(screen.getByRole("button", { name: /轻型直升机/ }));
    await flush();
    await act(async () => pending.get("twinProp")!());
    await flush();
    expect(startButton().textContent).toBe("正在载入飞机…");
    expect(startButton().disabled).toBe(true);
    await act(async () => pending.get("helicopter")!());
    await flush();
    expect(startButton().textContent).toBe("开始飞行");
    expect(startButton().disabled).toBe(false);
  });

  it("the turntable without WebGL says so", async () => {
    mount();
    await flush();
    expect(screen.getByText("当前设备无法建立 3D 渲染环境")).toBeTruthy();
  });

  it("a frame error after the countdown offers to end and save the flight so far; going home asks first", async () => {
    const g = mount();
    await startRace(g);
    await g.frames(35, 100);
    g.scenes.failNextDraw();
    await g.frames(2, 40);
    expect(screen.getByText(/3D 场景渲染中断：context lost/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "返回首页" }));
    expect(g.back).not.toHaveBeenCalled();
    expect(screen.getByText("返回首页不会保存本次飞行。确定返回吗？")).toBeTruthy();
    fireEvent.click(screen.getAllByRole("button", { name: "结束并保存" })[0]!);
    expect(g.complete).toHaveBeenCalledTimes(1);
  });
});
