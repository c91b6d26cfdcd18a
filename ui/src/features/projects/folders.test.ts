import { expect, it } from "vitest";
import { projects_in_folder } from "./folders";

// Connecting a folder reads the folder itself and its direct children: those projects are marked
// just connected; a project further down was neither added nor read, so it is not marked.
it("marks the projects connecting covers, not the ones further down", () => {
  const at = (id: string, ableton_path: string | null) => ({ id, ableton_path });
  const projects = [
    at("loose", "/home/me/Music"),
    at("child", "/home/me/Music/Alpha Project"),
    at("set", "/home/me/Music/Bravo Project/Bravo.als"),
    at("case", "/HOME/me/music/Charlie Project/"),
    at("deeper", "/home/me/Music/Ableton Projects/Delta Project"),
    at("deeper-set", "/home/me/Music/Ableton Projects/Echo Project/Echo.als"),
    at("sibling", "/home/me/Musical/Foxtrot Project"),
    at("none", null),
  ];
  expect(projects_in_folder(projects, "/home/me/Music/")).toEqual(["loose", "child", "set", "case"]);
  expect(projects_in_folder(projects, "/home/me/Music/Ableton Projects")).toEqual(["deeper", "deeper-set"]);
});
