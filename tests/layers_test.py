#!/usr/bin/env python3
"""The host's layers as docs/architecture.md lists them, checked against the includes.

Every file of src/ must belong to exactly one layer, and may include only files of its own
layer or of the layers listed before it. Prints one line per violation; status 1 if any.
"""
import fnmatch
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parents[1])


def layers():
    text = (root / "docs/architecture.md").read_text()
    section = text.split("\n## Layers\n", 1)[1].split("\n## ", 1)[0]
    rows = []
    for line in section.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 3 or cells[0] in ("Layer", "") or set(cells[0]) <= set("-"):
            continue
        rows.append((cells[0], re.findall(r"`([^`]+)`", cells[1])))
    return rows


def layer_of(path, rows):
    found = [i for i, (_, globs) in enumerate(rows) if any(fnmatch.fnmatch(path, g) for g in globs)]
    return found


def main():
    rows = layers()
    if not rows:
        print("docs/architecture.md: no Layers table")
        return 1
    problems = []
    files = sorted(p for p in (root / "src").rglob("*")
                   if p.suffix in (".h", ".cpp", ".S") and p.is_file())
    for p in files:
        rel = p.relative_to(root).as_posix()
        own = layer_of(rel, rows)
        if len(own) != 1:
            problems.append(f"{rel}: in {len(own)} layers, not one")
            continue
        for inc in re.findall(r'^\s*#\s*include\s+"([^"]+)"', p.read_text(), re.M):
            # A host header, or one generated into a host directory at build time.
            if not (root / "src" / inc).parent.is_dir() or "/" not in inc:
                problems.append(f"{rel}: includes {inc}, which is not part of the host")
                continue
            target = layer_of("src/" + inc, rows)
            if not target:
                continue  # reported as a file in no layer
            if target[0] > own[0]:
                problems.append(f"{rel}: includes {inc}, of the layer '{rows[target[0]][0]}' "
                                f"below '{rows[own[0]][0]}'")
    for line in problems:
        print(line)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
