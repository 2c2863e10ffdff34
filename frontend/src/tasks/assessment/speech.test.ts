import { afterEach, describe, expect, it, vi } from "vitest";
import { speakPrompt } from "./speech";

class FakeUtterance {
  lang = "";
  constructor(readonly text: string) {}
}

function installSpeech(voices: { lang: string }[]) {
  const log: string[] = [];
  const speech = {
    cancel: vi.fn(() => log.push("cancel")),
    speak: vi.fn((u: FakeUtterance) => log.push(`speak ${u.lang} ${u.text}`)),
    getVoices: () => voices,
  };
  vi.stubGlobal("SpeechSynthesisUtterance", FakeUtterance);
  Object.defineProperty(window, "speechSynthesis", { value: speech, configurable: true });
  return log;
}

afterEach(() => {
  vi.unstubAllGlobals();
  Reflect.deleteProperty(window, "speechSynthesis");
});

describe("spoken prompts", () => {
  it.each([
    ["a Chinese voice", [{ lang: "en-US" }, { lang: "zh_CN" }], ["cancel", "speak zh-CN 保持 3 秒。"]],
    ["voices not listed yet", [], ["cancel", "speak zh-CN 保持 3 秒。"]],
    ["only voices of other languages", [{ lang: "en-GB" }], ["cancel"]],
  ])("with %s, cancels what is queued and speaks accordingly", (_name, voices, expected) => {
    const log = installSpeech(voices);
    speakPrompt("保持 3 秒。");
    expect(log).toEqual(expected);
  });

  it("stays silent without speech synthesis", () => {
    expect(() => speakPrompt("评估完成。")).not.toThrow();
  });
});
