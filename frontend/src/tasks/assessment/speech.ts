// Spoken prompts: each one cuts off whatever is still speaking or queued.
// Without speech synthesis, or when the system lists voices but none speaks
// Chinese, the prompts stay silent; every text is also on screen.

function synthesis(): SpeechSynthesis | null {
  if (typeof window === "undefined") return null;
  return window.speechSynthesis ?? null;
}

function hasChineseVoiceOrUnknown(speech: SpeechSynthesis): boolean {
  let voices: SpeechSynthesisVoice[] = [];
  try {
    voices = speech.getVoices?.() ?? [];
  } catch {
    voices = [];
  }
  // Some engines list their voices only after a first request: an empty list is not a "no".
  return voices.length === 0 || voices.some((voice) => voice.lang.toLowerCase().replace("_", "-").startsWith("zh"));
}

export function speakPrompt(text: string): void {
  const speech = synthesis();
  if (!speech) return;
  try {
    speech.cancel();
    if (!hasChineseVoiceOrUnknown(speech) || typeof SpeechSynthesisUtterance === "undefined") return;
    const utterance = new SpeechSynthesisUtterance(text);
    utterance.lang = "zh-CN";
    speech.speak(utterance);
  } catch {
    // speech is a courtesy; the prompt is on screen
  }
}

export function cancelSpeech(): void {
  try {
    synthesis()?.cancel();
  } catch {
    // nothing queued that matters
  }
}
