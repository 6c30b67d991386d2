#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer above its own.

The layers, lowest first, are the folders under src/; a file may include its
own layer and those below. The link of each layer against only the layers
below catches an upward call; this catches an upward include that happens to
need no symbol (a type, an inline function) before it grows into one.
"""
import pathlib
import re
import sys

LAYERS = ["platform", "infra", "products", "core", "app_state", "api", "lib"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/')


def layer_of(relative: pathlib.PurePath):
    head = relative.parts[0]
    return LAYERS.index(head) if head in LAYERS else None


def main() -> int:
    source_root = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path("src")
    faults = []
    for path in sorted(source_root.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        relative = path.relative_to(source_root)
        own = layer_of(relative)
        if own is None:
            continue  # main.cpp sits above every layer
        for line_number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), start=1):
            match = INCLUDE.match(line)
            if not match or match.group(1) not in LAYERS:
                continue
            included = LAYERS.index(match.group(1))
            if included > own:
                faults.append(f"{relative}:{line_number}: {LAYERS[own]} includes {match.group(1)}/ "
                              f"(a higher layer): {line.strip()}")
    for fault in faults:
        print(fault)
    print(f"{len(faults)} upward includes")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
