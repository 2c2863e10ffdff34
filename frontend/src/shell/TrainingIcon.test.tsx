import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { sidebarEntries, systemEntries } from "./screens";
import { TrainingIcon } from "../frame/TrainingIcon";

afterEach(cleanup);

describe("TrainingIcon", () => {
  it.each([...sidebarEntries, ...systemEntries].map((entry) => entry.icon))("draws %s", (name) => {
    const { container } = render(<TrainingIcon name={name} className="nav-icon" />);
    const svg = container.querySelector("svg")!;
    expect(svg.getAttribute("class")).toBe("training-icon nav-icon");
    expect(svg.getAttribute("aria-hidden")).toBe("true");
    expect(svg.querySelector(".accent, .accent-fill")).not.toBeNull();
  });

  it.each(["unknown", "constructor", ""])("renders nothing for %j", (name) => {
    const { container } = render(<TrainingIcon name={name} />);
    expect(container.innerHTML).toBe("");
  });
});
