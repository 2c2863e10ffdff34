// The per-frame step of each arcade game, driven by a scripted head over a
// long round (60 frames a second).
import { bench, describe } from "vitest";
import { createRandom } from "../../math";
import { newBirdRound, stepBird, type BirdRound } from "./bird/rules";
import { newDeepSeaRound, stepDeepSea, type DeepSeaRound } from "./deepsea/rules";
import { newHarborRound, stepHarbor, type HarborRound } from "./harbor/rules";
import { newFireflyRound, stepFireflyRound, type FireflyRound } from "./firefly/rules";
import { newMemorySequence, stepMemory, type MemoryRound } from "./memory/rules";
import { newRhythmRound, stepRhythm, type RhythmRound } from "./rhythm/rules";
import { newPaddleRound, stepPaddle, type PaddleRound } from "./paddle/rules";

const dt = 1 / 60;
const head = (frame: number, amplitude: number) => amplitude * Math.sin(frame / 40);

describe("arcade frame steps", () => {
  const rnd = createRandom(5);
  let bird: BirdRound = newBirdRound(1, rnd.next);
  let birdFrame = 0;
  bench("bird canyon step", () => {
    // a fresh course every 10 s or after a collision
    if (bird.collided || birdFrame % 600 === 0) bird = newBirdRound(1, rnd.next);
    bird = stepBird(bird, dt, head(birdFrame++, 10), rnd.next).round;
  });

  let paddle: PaddleRound = newPaddleRound(1, 0);
  let paddleFrame = 0;
  bench("paddle ball step", () => {
    if (paddle.lost) paddle = newPaddleRound(1, paddleFrame * 16.7);
    paddle = stepPaddle(paddle, dt, head(paddleFrame, 25), paddleFrame++ * 16.7).round;
  });

  let harbor: HarborRound = newHarborRound(1, 0, rnd.next);
  let harborFrame = 0;
  bench("harbour pilot step", () => {
    if (harbor.crashed) harbor = newHarborRound(1, harborFrame * 16.7, rnd.next);
    harbor = stepHarbor(harbor, dt, 2, 50 + head(harborFrame, 40), harborFrame++ * 16.7, rnd.next).round;
  });

  let deep: DeepSeaRound = newDeepSeaRound(0, rnd.next);
  let deepFrame = 0;
  bench("deep-sea rescue step", () => {
    deep = stepDeepSea(deep, 16.7, 3, 50 + head(deepFrame, 30), deepFrame++ * 16.7, rnd.next).round;
  });

  let firefly: FireflyRound = newFireflyRound("color", 2, 0, rnd.next);
  let fireflyFrame = 0;
  bench("firefly catch step (three fireflies)", () => {
    const now = fireflyFrame * 16.7;
    const net = { x: 640 + 300 * Math.sin(fireflyFrame / 50), y: 360 + 200 * Math.cos(fireflyFrame++ / 70) };
    firefly = stepFireflyRound(firefly, { dtSeconds: dt, dtMs: 16.7, now, net, board: { width: 1280, height: 720 } }, rnd.next).round;
  });

  let rhythm: RhythmRound = newRhythmRound(3, 0, rnd.next);
  let rhythmFrame = 0;
  bench("rhythm lights step", () => {
    const cursor = { x: 50 + 40 * Math.sin(rhythmFrame / 30), y: 50 + 40 * Math.cos(rhythmFrame / 45) };
    rhythm = stepRhythm(rhythm, 3, rhythmFrame++ * 16.7, cursor, rnd.next).round;
  });

  let memory: MemoryRound = newMemorySequence(8, 0, rnd.next);
  let memoryFrame = 0;
  bench("memory quest step (eight blocks)", () => {
    const cursor = { x: 50 + 32 * Math.sin(memoryFrame / 90), y: 50 + 32 * Math.cos(memoryFrame / 90) };
    memory = stepMemory(memory, memoryFrame++ * 16.7, cursor, rnd.next).round;
  });
});
