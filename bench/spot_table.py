#!/usr/bin/env python3
"""Runs build/solver_bench over benchmark spots and thread counts and prints a markdown table:
solve time to 1%, 0.5%, 0.3% and 0.1% of the pot (exploitability checks excluded; a check after
every `--check-every` iterations), iterations per second and peak memory.

usage: bench/spot_table.py [--bench build/solver_bench] [--spots DIR] [--threads 1,8]
                           [--max-seconds 120] [--check-every 1] [--repeat 1] [--warm] [--simd 8]
                           SPOT [SPOT ...]
SPOT is a spot name (flop-3bet-qsjh2h) or a path to its .txt script.
"""
import argparse
import os
import re
import subprocess
import sys

TARGETS = ["1.0", "0.5", "0.3", "0.1"]


def run(bench, script, threads, max_seconds, check_every, warm, simd):
    command = [bench, script, str(threads), str(simd), str(max_seconds), str(check_every)]
    if warm:
        command += ["-1", "--warm"]
    out = subprocess.run(command, capture_output=True, text=True, check=True).stdout
    times = {}
    for m in re.finditer(r"^\s+([0-9.]+)% of the pot: ([0-9.]+) s, iteration (\d+)", out, re.M):
        times[m.group(1)] = (float(m.group(2)), int(m.group(3)))
    rate = re.search(r"([0-9.]+) iterations/s over (\d+) iterations, peak memory (\d+) MiB", out)
    return times, float(rate.group(1)), int(rate.group(3))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", default="build/solver_bench")
    parser.add_argument("--spots", default=os.path.join("..", "shared", "bench", "spots"))
    parser.add_argument("--threads", default="1,8")
    parser.add_argument("--max-seconds", type=float, default=120)
    parser.add_argument("--check-every", type=int, default=1)
    parser.add_argument("--repeat", type=int, default=1, help="runs per cell; medians are printed")
    parser.add_argument("--warm", action="store_true",
                        help="report each process's second solve (solver_bench --warm)")
    parser.add_argument("--simd", default="8",
                        help="SIMD levels, e.g. 1,8: level 1 takes the plain route, higher levels the batched one")
    parser.add_argument("spot", nargs="+")
    args = parser.parse_args()
    print("| spot | threads | SIMD level | 1% | 0.5% | 0.3% | 0.1% | iterations/s | peak memory |")
    print("|---|---|---|---|---|---|---|---|---|")
    for spot in args.spot:
        script = spot if spot.endswith(".txt") else os.path.join(args.spots, spot + ".txt")
        name = os.path.basename(script)[:-4]
        levels = [int(l) for l in args.simd.split(",")]
        for threads in (int(t) for t in args.threads.split(",")):
            # The levels take turns run by run, so that a slower spell of the machine hits all.
            by_level = {simd: [] for simd in levels}
            for _ in range(args.repeat):
                for simd in levels:
                    by_level[simd].append(run(args.bench, script, threads, args.max_seconds, args.check_every,
                                              args.warm, simd))
            for simd in levels:
                print_row(name, threads, simd, by_level[simd])


def print_row(name, threads, simd, runs):
    times = {}
    for target in TARGETS:
        reached = sorted(r[0][target] for r in runs if target in r[0])
        if len(reached) == len(runs):
            times[target] = reached[len(reached) // 2]
    rate = sorted(r[1] for r in runs)[len(runs) // 2]
    memory = max(r[2] for r in runs)
    cells = []
    for target in TARGETS:
        if target in times:
            seconds, iteration = times[target]
            cells.append(f"{seconds:.3g} s ({iteration})")
        else:
            cells.append("-")
    shown = f"{rate:.0f}" if rate >= 1000 else f"{rate:.3g}"
    print(f"| {name} | {threads} | {simd} | " + " | ".join(cells) + f" | {shown} | {memory} MiB |")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
