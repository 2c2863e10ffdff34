import { describe, expect, it } from "vitest";
import { gameScreenIds, taskScreenIds } from "../screens";
import { buildHomePrograms, homeProgramOrder, homePrograms, programCatalog, programThumbnail } from "./catalog";

describe("program catalogue", () => {
  it("lists the home grid in its order with the short titles", () => {
    expect(homePrograms.map((p) => `${p.kind}:${p.title}:${p.screen}`)).toEqual([
      "valley-flight:山谷飞行:valleyFlight",
      "traffic-racer:车辆竞速:trafficRacer",
      "depth-rolling:纵深滚球:depthRolling",
      "roller-coaster:过山车寻宝:rollerCoaster",
      "alpine-ski:高山滑雪:alpineSki",
      "air-combat:空战生存:airCombat",
      "harbor:海港领航:harbor",
      "bird:飞鸟穿峡谷:bird",
      "deepsea:深海升降站:deepsea",
      "firefly:萤火虫捕手:firefly",
      "paddle:弹板打砖块:paddle",
      "rhythm:节奏点灯:rhythm",
      "memory:记忆探险:memory",
      "target-guard:靶心守门:targetGuard",
      "assessment:本体感觉评估:assessment",
      "h:H 型轨迹:hTrace",
      "horizontal:横向追踪:horizontal",
      "vertical:竖轴追踪:vertical",
      "horizontal-eight:横向 8 字:horizontalEight",
      "vertical-eight:竖向 8 字:verticalEight",
    ]);
  });

  it("starts every task and game from exactly one program, each with a thumbnail", () => {
    const screens = programCatalog.map((p) => p.screen).sort();
    expect(screens).toEqual([...taskScreenIds, ...gameScreenIds].sort());
    expect(new Set(homeProgramOrder).size).toBe(programCatalog.length);
    for (const program of programCatalog) expect(programThumbnail(program.kind)).toMatch(/\.webp/);
    expect(programThumbnail("nothing")).toBe("");
  });

  it("skips an order entry missing from the catalogue", () => {
    expect(buildHomePrograms(["bird", "h"], programCatalog.filter((p) => p.kind !== "bird"))).toEqual([
      { kind: "h", title: "H 型轨迹", screen: "hTrace" },
    ]);
  });
});
