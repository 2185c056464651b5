#!/usr/bin/env python3
"""Prints the include graph between the engine's layers and flags cycles and upward includes.

Each layer is a folder (script/ counts as three: compiler, vm, builtins). A line
`graphics -> core  12` says that files in graphics/ include 12 headers of core/.
An include is upward when it reaches a layer listed later in LAYERS than its own, and
undeclared when it reaches a layer that its library does not link, directly or through
the layers it links (the DEPS of engine_layer() in CMakeLists.txt); a cycle is a set of
layers that reach each other. Exits with 1 when any of them exists, so CI or a reviewer
can run it before and after a change.

Usage: tools/include_graph.py [--detail]   (--detail lists every upward or undeclared include line)
"""
import os
import re
import sys

# Bottom to top: a layer may include itself and the layers before it.
LAYERS = [
    "platform",
    "core",
    "fs",
    "graphics",
    "audio",
    "net",
    "script/vm",
    "script/compiler",
    "script/builtins",
    "shell",
]
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
LAYER_RULE = re.compile(r"engine_layer\(\s*engine_(\w+)\s+DIRS\s+(\S+)([^)]*)\)")


def declared_uses():
    """Each layer's folder -> the folders of the layers its library links, directly or through them."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        text = f.read()
    folder, deps = {}, {}
    for name, first_dir, rest in LAYER_RULE.findall(text):
        folder[name] = first_dir
        words = rest.split()
        after = words[words.index("DEPS") + 1:] if "DEPS" in words else []
        deps[name] = [w[len("engine_"):] for w in after if w.startswith("engine_")]
    uses = {}
    for name in folder:
        seen, todo = set(), list(deps[name])
        while todo:
            d = todo.pop()
            if d in deps and d not in seen:
                seen.add(d)
                todo.extend(deps[d])
        uses[folder[name]] = {folder[d] for d in seen}
    missing = [layer for layer in LAYERS if layer not in uses]
    if missing:
        sys.exit("CMakeLists.txt declares no engine_layer() for " + ", ".join(missing))
    return uses


def layer_of(path):
    for layer in sorted(LAYERS, key=len, reverse=True):
        if path == layer or path.startswith(layer + "/"):
            return layer
    return None


def scan(uses):
    edges = {}   # (from, to) -> count
    upward = []  # (file, line number, header)
    undeclared = []  # (file, line number, header)
    for layer in LAYERS:
        top = os.path.join(ROOT, layer)
        for folder, _, files in os.walk(top):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h", ".c", ".inc")):
                    continue
                full = os.path.join(folder, name)
                rel = os.path.relpath(full, ROOT)
                if layer_of(rel) != layer:
                    continue  # a deeper layer's file (script/vm inside script/) is walked as its own
                with open(full, encoding="utf-8", errors="replace") as f:
                    for number, text in enumerate(f, 1):
                        m = INCLUDE.match(text)
                        if not m:
                            continue
                        target = layer_of(m.group(1))
                        if target is None or target == layer:
                            continue
                        edges[(layer, target)] = edges.get((layer, target), 0) + 1
                        if LAYERS.index(target) > LAYERS.index(layer):
                            upward.append((rel, number, m.group(1)))
                        if target not in uses[layer]:
                            undeclared.append((rel, number, m.group(1)))
    return edges, upward, undeclared


def cycles(edges):
    """Strongly connected components with more than one layer (Tarjan); the pairs of layers that
    include each other are listed below each."""
    graph = {layer: [t for (f, t) in edges if f == layer] for layer in LAYERS}
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in graph[v]:
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                found.append(sorted(component, key=LAYERS.index))

    for layer in LAYERS:
        if layer not in index:
            visit(layer)
    return found


def main():
    detail = "--detail" in sys.argv[1:]
    uses = declared_uses()
    edges, upward, undeclared = scan(uses)
    print("include graph between layers (bottom to top: %s)" % ", ".join(LAYERS))
    for layer in LAYERS:
        targets = sorted((t for (f, t) in edges if f == layer), key=LAYERS.index)
        for target in targets:
            mark = "  UPWARD" if LAYERS.index(target) > LAYERS.index(layer) else ""
            mark += "  UNDECLARED" if target not in uses[layer] else ""
            print("  %-16s -> %-16s %4d%s" % (layer, target, edges[(layer, target)], mark))
    found = cycles(edges)
    print("cycles: %d" % len(found))
    for component in found:
        print("  " + " <-> ".join(component))
    pairs = [(a, b) for (a, b) in edges if (b, a) in edges and LAYERS.index(a) < LAYERS.index(b)]
    for a, b in sorted(pairs, key=lambda p: (LAYERS.index(p[0]), LAYERS.index(p[1]))):
        print("  %s <-> %s (%d and %d includes)" % (a, b, edges[(a, b)], edges[(b, a)]))
    print("upward includes: %d" % len(upward))
    if detail:
        for rel, number, header in upward:
            print("  %s:%d includes %s" % (rel, number, header))
    print("includes of layers not linked (CMakeLists.txt): %d" % len(undeclared))
    if detail:
        for rel, number, header in undeclared:
            print("  %s:%d includes %s" % (rel, number, header))
    return 1 if found or upward or undeclared else 0


if __name__ == "__main__":
    sys.exit(main())
