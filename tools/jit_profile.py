#!/usr/bin/env python3
"""Where a script's translated machine code spends its instructions.

Runs a command (usually `build/bin/scriptc --run FILE.c`) under callgrind with ENGINE_PERF_MAP
set, then sums the instructions executed in each translated block (named script_block_<ip> by
the perf map, see script/vm/native_x64.cpp) and, with --detail, in each of its instructions.
With --calls N the figures are divided by N (the script's calls, loop passes, ...), which gives
the cost per call to compare before and after a change of the translator. With --disasm the
blocks are also dumped with gdb (a second run of the same command: translation is
deterministic, so an instruction's offset in the code space is the same in both runs) and each
counted instruction is shown with its text.

  tools/jit_profile.py --calls 2692537 --detail --disasm -- build/bin/scriptc --run bench/scripts/fib.c
"""
import argparse
import collections
import os
import re
import subprocess
import sys
import tempfile


def read_perf_map(path):
    blocks = []
    with open(path) as f:
        for line in f:
            addr, size, name = line.split()
            blocks.append((int(addr, 16), int(size, 16), name))
    return sorted(blocks)


def read_costs(path):
    """Self cost per instruction address (the lines after calls= are inclusive costs: skipped)."""
    costs = collections.Counter()
    pid = None
    cur = 0
    skip = False
    with open(path) as f:
        for line in f:
            if line.startswith("pid:"):
                pid = int(line.split()[1])
                continue
            parts = line.split()
            if not parts:
                continue
            tok = parts[0]
            if tok.startswith("calls="):
                skip = True
                continue
            if "=" in tok or tok[0].isalpha():
                continue
            if tok.startswith("0x"):
                cur = int(tok, 16)
            elif tok[0] in "+-":
                cur += int(tok)
            elif tok != "*":
                continue
            if skip:
                skip = False
                continue
            if len(parts) >= 2:
                costs[cur] += int(parts[-1])
    return pid, costs


def block_of(blocks, addr):
    for start, size, name in blocks:
        if start <= addr < start + size:
            return start, name
    return None, None


def disassemble(cmd, env):
    """Offset from the code space's start -> instruction text, from a gdb run of cmd."""
    script = r"""
set pagination off
set confirm off
break FreeNativeBuffer
run
python
import gdb
pid = gdb.selected_inferior().pid
rows = [l.split() for l in open("/tmp/perf-%d.map" % pid)]
base = min(int(r[0], 16) for r in rows) & ~0xfff
print("CODE_BASE %x" % base)
for r in rows:
    a, s = int(r[0], 16), int(r[1], 16)
    print(gdb.execute("disassemble 0x%x,0x%x" % (a, a + s), to_string=True))
import os
os.remove("/tmp/perf-%d.map" % pid)
end
kill
quit
"""
    with tempfile.NamedTemporaryFile("w", suffix=".gdb", delete=False) as f:
        f.write(script)
        gdb_file = f.name
    try:
        out = subprocess.run(["gdb", "-q", "-batch", "-x", gdb_file, "--args"] + cmd, env=env,
                             capture_output=True, text=True).stdout
    finally:
        os.unlink(gdb_file)
    m = re.search(r"CODE_BASE ([0-9a-f]+)", out)
    if not m:
        return {}
    base = int(m.group(1), 16)
    text = {}
    for line in out.splitlines():
        m = re.match(r"\s*(0x[0-9a-f]+)(?:\s*<[^>]*>)?:\s*(.*)", line)
        if m:
            text[int(m.group(1), 16) - base] = m.group(2).strip()
    return text


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--calls", type=float, default=1.0, help="divide the figures by this count")
    ap.add_argument("--detail", action="store_true", help="list each counted instruction")
    ap.add_argument("--disasm", action="store_true", help="show the instructions' text (gdb)")
    ap.add_argument("--min", type=float, default=0.0005, help="hide instructions below this cost per call")
    ap.add_argument("cmd", nargs=argparse.REMAINDER, help="-- the command to run")
    args = ap.parse_args()
    cmd = args.cmd[1:] if args.cmd and args.cmd[0] == "--" else args.cmd
    if not cmd:
        ap.error("no command")
    env = dict(os.environ, ENGINE_PERF_MAP="1")
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        run = subprocess.run(["valgrind", "--tool=callgrind", "--dump-instr=yes", "--callgrind-out-file=" + out] + cmd,
                             env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not os.path.exists(out):
            sys.exit("callgrind wrote no profile (exit status %d)" % run.returncode)
        pid, costs = read_costs(out)
    map_path = "/tmp/perf-%d.map" % pid
    if pid is None or not os.path.exists(map_path):
        sys.exit("no perf map of the run: did it translate any block?")
    blocks = read_perf_map(map_path)
    os.remove(map_path)
    base = blocks[0][0] & ~0xfff if blocks else 0
    per_block = collections.Counter()
    per_addr = {}
    for addr, c in costs.items():
        start, name = block_of(blocks, addr)
        if name:
            per_block[name] += c
            per_addr[addr] = c
    total = sum(per_block.values())
    everything = sum(costs.values())
    n = args.calls
    print("translated code: %d instructions, %.3f per call (the whole run: %d, %.3f per call)" %
          (total, total / n, everything, everything / n))
    for name, c in per_block.most_common():
        print("  %-24s %12d  %8.3f per call" % (name, c, c / n))
    if not args.detail:
        return
    text = disassemble(cmd, env) if args.disasm else {}
    last = None
    for addr in sorted(per_addr):
        c = per_addr[addr] / n
        if c < args.min:
            continue
        start, name = block_of(blocks, addr)
        if name != last:
            print("%s (+offset: per call)" % name)
            last = name
        print("  +%04x %8.3f  %s" % (addr - start, c, text.get(addr - base, "")))


if __name__ == "__main__":
    main()
