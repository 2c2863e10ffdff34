import { it } from "vitest";
import { expectFinishedAndRepeatable } from "./testing/aiRace";

it("flies the seven AI racers three laps of the coastal course, the same way twice", { timeout: 900_000 }, () => expectFinishedAndRepeatable("coastal"));
