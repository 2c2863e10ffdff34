import { connect } from "node:net";
import { afterEach, describe, expect, it } from "vitest";
import { serveLane, takeLane, usesLane, type LaneServer } from "./lane";

/** Settles pending socket traffic on the loopback. */
const settle = () => new Promise((done) => setTimeout(done, 50));

describe("the 3D lane", () => {
  let lane: LaneServer | undefined;
  afterEach(async () => {
    await lane?.close();
    lane = undefined;
  });

  /** A raw lane client, connected (so queued in connection order); `granted` settles with its turn. */
  async function client(port: number, name: string, order: string[]) {
    const socket = connect(port, "127.0.0.1");
    const granted = new Promise<void>((done) =>
      socket.once("data", () => {
        order.push(name);
        done();
      }),
    );
    await new Promise<void>((done) => socket.once("connect", () => done()));
    return { socket, granted };
  }

  it("has one holder at a time and passes the lane on in arrival order", async () => {
    lane = await serveLane();
    const order: string[] = [];
    const first = await client(lane.port, "first", order);
    await first.granted;
    const second = await client(lane.port, "second", order);
    const third = await client(lane.port, "third", order);
    await settle();
    expect(order).toEqual(["first"]);
    first.socket.end();
    await second.granted;
    expect(order).toEqual(["first", "second"]);
    second.socket.end();
    await third.granted;
    third.socket.end();
    expect(order).toEqual(["first", "second", "third"]);
  });

  it("passes the lane on when a holder's connection drops, and skips a waiter that left", async () => {
    lane = await serveLane();
    const order: string[] = [];
    const holder = await client(lane.port, "holder", order);
    await holder.granted;
    const gone = await client(lane.port, "gone", order);
    const next = takeLane(lane.port);
    gone.socket.destroy();
    await settle();
    // a holder that dies without giving the lane back
    holder.socket.destroy();
    const release = await next;
    release();
    expect(order).toEqual(["holder"]);
  });

  it.each([
    ["/x/e2e/depth-rolling.e2e.ts", true],
    ["/x/e2e/valley-terrains.e2e.ts", true],
    ["/x/e2e/flight-aircraft.e2e.ts", true],
    ["/x/e2e/expedition-terrain.e2e.ts", true],
    ["/x/e2e/tasks-movement.e2e.ts", false],
    ["/x/e2e/layout-minimum.e2e.ts", false],
    ["/x/e2e/my-valley-notes.e2e.ts", false],
  ])("%s goes through the lane: %s", (path, expected) => {
    expect(usesLane(path)).toBe(expected);
  });
});
