#!/usr/bin/env python3
"""Fails when a layer under src/ includes a layer it does not depend on.

The layers and what each may include are read from CMakeLists.txt
(set(PLOVIK_DEPS_<layer> ...)); src/python may include every layer. An
include of a folder that is neither the file's own layer nor one of its
dependencies goes up or sideways, and is reported with its file and line.

    python3 scripts/check-layers.py [repository root]
"""

import pathlib
import re
import sys

DEPS = re.compile(r"^\s*set\(\s*PLOVIK_DEPS_(\w+)((?:\s+[^\s)]+)*)\s*\)", re.MULTILINE)
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/', re.MULTILINE)
SOURCES = {".cpp", ".hpp", ".h", ".cc", ".inc"}


def layer_deps(cmake_text):
    deps = {}
    for m in DEPS.finditer(cmake_text):
        deps[m.group(1)] = {t.strip('"') for t in m.group(2).split()} - {""}
    return deps


def faults(root):
    deps = layer_deps((root / "CMakeLists.txt").read_text(encoding="utf-8"))
    if not deps:
        yield "CMakeLists.txt: no PLOVIK_DEPS_<layer> found"
        return
    src = root / "src"
    folders = {p.name for p in src.iterdir() if p.is_dir()}
    for folder in sorted(folders):
        if folder == "python":
            allowed = folders
        elif folder in deps:
            allowed = deps[folder] | {folder}
        else:
            yield f"src/{folder}: not a layer of CMakeLists.txt"
            continue
        for path in sorted((src / folder).rglob("*")):
            if path.suffix not in SOURCES or not path.is_file():
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            for m in INCLUDE.finditer(text):
                target = m.group(1)
                if target in folders and target not in allowed:
                    line = text.count("\n", 0, m.start(1)) + 1
                    yield f"{path.relative_to(root)}:{line}: {folder} includes {target}"


def main(argv):
    root = pathlib.Path(argv[1] if len(argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    found = list(faults(root))
    for fault in found:
        print(fault)
    if found:
        print(f"{len(found)} include(s) against the layer order")
        return 1
    print("layers: every include follows PLOVIK_DEPS_*")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
