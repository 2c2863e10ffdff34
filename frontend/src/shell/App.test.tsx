import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { App } from "./App";

describe("App", () => {
  it("renders the loading screen", () => {
    render(<App />);
    expect(screen.getByRole("status").textContent).toContain("正在加载");
  });
});
