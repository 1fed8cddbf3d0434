#!/usr/bin/env python3
"""Fails when a source includes a header of a layer it does not depend on.

Each folder below src/ is a layer (a static library). The order in which the
layers are added (the foreach list in src/CMakeLists.txt) runs from the bottom
up, and a layer may depend only on layers below it. The layers each one links
are read from the build's layer_deps.txt (written by par2_write_isa_manifest):
a line "<layer> <dependency>...". A line `#include "<folder>/..."` in a layer's
sources must name the layer itself or one it reaches through its
dependencies; anything else is an undeclared dependency, or a cycle.

Usage: check_layers.py <src dir> <layer_deps.txt>
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]*"')
ORDER = re.compile(r"^\s*foreach\s*\(\s*layer\s+([^)]*)\)", re.MULTILINE)
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inc")


def read_order(src_dir):
    with open(os.path.join(src_dir, "CMakeLists.txt")) as f:
        match = ORDER.search(f.read())
    if not match:
        raise SystemExit(f"{src_dir}/CMakeLists.txt: no 'foreach(layer ...)' list of the layers")
    return match.group(1).split()


def read_deps(path):
    deps = {}
    with open(path) as f:
        for line in f:
            words = line.split()
            if words:
                deps[words[0]] = words[1:]
    return deps


def reachable(layer, deps):
    seen = set()
    todo = list(deps.get(layer, []))
    while todo:
        d = todo.pop()
        if d not in seen:
            seen.add(d)
            todo.extend(deps.get(d, []))
    return seen


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    src_dir, deps_file = sys.argv[1], sys.argv[2]
    order = read_order(src_dir)
    deps = read_deps(deps_file)
    failures = []

    rank = {name: i for i, name in enumerate(order)}
    for layer, below in deps.items():
        if layer not in rank:
            failures.append(f"layer {layer} is not in the layer order {order}")
            continue
        for d in below:
            if rank.get(d, len(order)) >= rank[layer]:
                failures.append(f"layer {layer} depends on {d}, which is not below it in the order {order}")

    checked = 0
    for layer in order:
        folder = os.path.join(src_dir, layer)
        if not os.path.isdir(folder):
            continue
        allowed = reachable(layer, deps) | {layer}
        for root, _dirs, files in os.walk(folder):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(root, name)
                checked += 1
                with open(path, errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        target = match.group(1)
                        if target in rank and target not in allowed:
                            shown = os.path.relpath(path, src_dir)
                            failures.append(f"{shown}:{number}: layer {layer} includes {line.strip()}, "
                                            f"but does not depend on layer {target}")

    for failure in failures:
        print(failure)
    if failures:
        print(f"{len(failures)} include(s) or dependencies against the layer order")
        return 1
    print(f"{checked} sources of {len(order)} layers include only what their layers depend on")
    return 0


if __name__ == "__main__":
    sys.exit(main())
