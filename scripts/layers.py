#!/usr/bin/env python3
"""Checks that the sources keep to their layers.

    layers.py [--root DIR]

The layers are the whiteboard in README.md, the lines between
"<!-- layers: begin -->" and "<!-- layers: end -->": one folder of src/ per
line (its first word), the highest first. A file may include files of its
own folder and of the folders below it, never of one above. The check fails,
naming each offending include, when

- a file of src/ includes a project header of a higher layer, or one of a
  folder the whiteboard does not name;
- files include each other in a loop (a header and its sources count as one:
  engine/gpg.h and engine/gpg.cpp are the one file engine/gpg);
- a file outside src/platform holds a preprocessor conditional (#if, #ifdef,
  #ifndef): what differs between the platforms lives in src/platform alone.
"""
import argparse
import pathlib
import re
import sys

BEGIN = "<!-- layers: begin -->"
END = "<!-- layers: end -->"
WHITEBOARD = "README.md"
SOURCE_SUFFIXES = (".cpp", ".h")
PLATFORM_SUFFIXES = ("_win32", "_posix")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
CONDITIONAL = re.compile(r"^\s*#\s*(if|ifdef|ifndef)\b", re.M)


class Failure(Exception):
    pass


def read_layers(root):
    """The folders of the whiteboard, lowest first."""
    path = root / WHITEBOARD
    try:
        text = path.read_text(encoding="utf-8")
    except OSError as e:
        raise Failure(f"{WHITEBOARD}: {e.strerror}")
    if BEGIN not in text or END not in text:
        raise Failure(f"{WHITEBOARD}: no layers whiteboard between {BEGIN} and {END}")
    block = text.split(BEGIN, 1)[1].split(END, 1)[0]
    folders = []
    for line in block.splitlines():
        line = line.strip()
        if not line or line.startswith("```"):
            continue
        folders.append(line.split()[0])
    if not folders:
        raise Failure(f"{WHITEBOARD}: the layers whiteboard names no folder")
    return list(reversed(folders))


def unit_of(relative):
    """The file a header and its sources make together: folder/name."""
    stem = relative.with_suffix("")
    name = stem.name
    for suffix in PLATFORM_SUFFIXES:
        if name.endswith(suffix):
            name = name[: -len(suffix)]
    return (stem.parent / name).as_posix()


def check(root):
    src = root / "src"
    layers = read_layers(root)
    rank = {folder: i for i, folder in enumerate(layers)}
    problems = []
    edges = {}  # unit -> {unit: (file, include)}
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        relative = path.relative_to(src)
        folder = relative.parts[0]
        text = path.read_text(encoding="utf-8", errors="replace")
        where = f"src/{relative.as_posix()}"
        if folder != "platform" and CONDITIONAL.search(text):
            problems.append(f"{where}: a preprocessor conditional outside src/platform")
        if folder not in rank:
            problems.append(f"{where}: folder {folder}/ is not on the layers whiteboard")
            continue
        unit = unit_of(relative)
        for include in INCLUDE.findall(text):
            target = pathlib.PurePosixPath(include)
            if not (src / target).is_file():
                continue  # a header of the platform's own, or of a build folder
            target_folder = target.parts[0]
            if target_folder not in rank:
                problems.append(
                    f'{where}: includes "{include}", whose folder is not on the whiteboard')
                continue
            if rank[target_folder] > rank[folder]:
                problems.append(
                    f'{where}: includes "{include}": {target_folder}/ is above {folder}/')
            target_unit = unit_of(target)
            if target_unit != unit:
                edges.setdefault(unit, {}).setdefault(target_unit, (where, include))
    problems.extend(loops(edges))
    return problems


def loops(edges):
    """Each loop of includes, once, named by the includes that make it."""
    found = []
    seen_loops = set()
    state = {}  # unit -> 1 on the path, 2 done
    path = []

    def visit(unit):
        state[unit] = 1
        path.append(unit)
        for target in sorted(edges.get(unit, {})):
            if state.get(target) == 1:
                cycle = path[path.index(target):]
                key = frozenset(cycle)
                if key not in seen_loops:
                    seen_loops.add(key)
                    steps = []
                    for a, b in zip(cycle, cycle[1:] + [target]):
                        where, include = edges[a][b]
                        steps.append(f'{where} includes "{include}"')
                    found.append("an include loop: " + "; ".join(steps))
            elif target not in state:
                visit(target)
        path.pop()
        state[unit] = 2

    for unit in sorted(edges):
        if unit not in state:
            visit(unit)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", default=str(pathlib.Path(__file__).resolve().parent.parent))
    args = parser.parse_args()
    try:
        problems = check(pathlib.Path(args.root))
    except Failure as e:
        print(f"layers: {e}", file=sys.stderr)
        return 1
    for problem in problems:
        print(f"layers: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
