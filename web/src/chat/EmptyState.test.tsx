import { describe, expect, it } from "vitest";
import { render } from "@testing-library/react";
import { ChatEmptyState } from "./EmptyState";

describe("the empty chat", () => {
  it("is there at once as the window's first screen, and fades in when shown again", () => {
    const first = render(<ChatEmptyState ready onSend={() => {}} />);
    expect(first.container.querySelectorAll(".zz-fade-in")).toHaveLength(0);
    first.unmount();
    const again = render(<ChatEmptyState ready onSend={() => {}} />);
    expect(again.container.querySelectorAll(".zz-fade-in").length).toBeGreaterThan(1);
  });
});
