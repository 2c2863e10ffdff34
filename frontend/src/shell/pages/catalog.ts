// The program catalogue: the twenty training programs, the order and the
// shorter titles of the home grid, and each program's thumbnail. Everything
// but the thumbnails comes from the programme registry.
import { catalogTitleOf, programs, type AnyProgram } from "../../programs";
import type { ScreenId } from "../screens";

/** The name of a program's icon and thumbnail. */
export type ProgramKind = string;

export interface ProgramEntry {
  /** Also the name of the program's icon and thumbnail. */
  kind: ProgramKind;
  title: string;
  screen: ScreenId;
}

const byRank = (rank: (p: AnyProgram) => number) => [...programs()].sort((a, b) => rank(a) - rank(b));

/** The catalogue, in its order. */
export function catalogEntries(): ProgramEntry[] {
  return byRank((p) => p.catalogRank).map((p) => ({ kind: p.icon, title: catalogTitleOf(p), screen: p.screen as ScreenId }));
}

export const programCatalog: readonly ProgramEntry[] = Object.freeze(catalogEntries());

export const homeShortTitles: Readonly<Partial<Record<ProgramKind, string>>> = Object.freeze(
  Object.fromEntries(programs().flatMap((p) => (p.homeTitle ? [[p.icon, p.homeTitle]] : []))),
);

/** The home grid's order, by program kind. */
export function homeOrder(): ProgramKind[] {
  return byRank((p) => p.homeRank).map((p) => p.icon);
}

export const homeProgramOrder: readonly ProgramKind[] = Object.freeze(homeOrder());

export interface HomeProgram {
  kind: ProgramKind;
  title: string;
  screen: ScreenId;
}

/** The home grid's programs, in its order, with the short titles. */
export function buildHomePrograms(
  order: readonly ProgramKind[] = homeOrder(),
  catalog: readonly ProgramEntry[] = catalogEntries(),
): HomeProgram[] {
  return order.flatMap((kind) => {
    const entry = catalog.find((program) => program.kind === kind);
    const short = programs().find((p) => p.icon === kind)?.homeTitle;
    return entry ? [{ kind, title: short ?? entry.title, screen: entry.screen }] : [];
  });
}

export const homePrograms: readonly HomeProgram[] = Object.freeze(buildHomePrograms());

const thumbnails = import.meta.glob<string>("./thumbs/*.webp", { eager: true, import: "default", query: "?url" });

/** The URL of a program's 560 × 350 thumbnail ("" for an unknown kind). */
export function programThumbnail(kind: string): string {
  return thumbnails[`./thumbs/${kind}.webp`] ?? "";
}
