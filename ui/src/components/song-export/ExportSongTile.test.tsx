import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { take } from "../../test/fixtures";
import { ExportSongTile, newest_set_path } from "./ExportSongTile";

describe("export tile", () => {
  afterEach(cleanup);

  it("starts from the set of the most recently updated take that names one", () => {
    const takes = [
      take({ als_path: "/p/Old.als", last_updated_at_ms: 10 }),
      take({ als_path: "  ", last_updated_at_ms: 30 }),
      take({ als_path: null, last_updated_at_ms: 40 }),
      take({ als_path: "/p/New.als", last_updated_at_ms: 20 }),
    ];
    expect(newest_set_path(takes)).toBe("/p/New.als");
    expect(newest_set_path([take({ als_path: null })])).toBeNull();
  });

  it("is offered only when a take has a set, named after that set's file", () => {
    render(<ExportSongTile takes={[take({ als_path: "/m/Demo Project/Demo.als" })]} onExported={() => {}} />);
    expect(screen.getByRole("button", { name: "Export Demo.als to share" }).textContent).toBe("Export");
    cleanup();
    const { container } = render(<ExportSongTile takes={[take({ als_path: null })]} onExported={() => {}} />);
    expect(container.innerHTML).toBe("");
  });
});
