#!/usr/bin/env python3
"""Seeded command-stream fuzzing of the program.

Each stream sets up a small game (flop, turn or river root, or the saved-tree fixture), then
sends a random mix of queries, locks, re-solves, tiny solves, tree edits and malformed
arguments. A stream passes when the program ends by itself with status 0 within the time
limit and prints no sanitizer report; bad input must only ever give error lines.
A short fixed series runs by default; CORVANE_FUZZ_SECONDS=N keeps drawing streams for N
seconds. A failing stream is written to the current folder as command_fuzz_<seed>.txt.
Usage: command_fuzz.py PROGRAM [FIXTURES_DIR]
"""
import concurrent.futures
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

STREAMS = 22
# Streams that once found a fault (the seeds belong to this generator: change it, pick anew).
FOUND_FAULTS = [29, 49]
STREAM_SECONDS = 60
REPORTS = (b"AddressSanitizer", b"runtime error", b"LeakSanitizer", b"terminate called")

EXTREMES = ["-1", "-0", "nan", "inf", "-inf", "1e308", "2147483648", "-2147483649", "9223372036854775808",
            "1" + "0" * 40, "0x10", "", "abc", "0.5", "99999"]
RANDOM_TOKENS = ["r", "r:", "r:0:", "r:0:b", "r:0:x", "r:1", "r:0:b-1", "r:0:b2147483648", "Xx", "1s", "AhAh",
                 "\"", "$", "$undefined", "#", "\t", "\x01", "\u00e9"]
RIVER_STEPS = [["c", "c"], ["c", "b50", "c"], ["c", "b50", "f"], ["b50", "c"], ["b50", "f"],
               ["b50", "b100", "c"], ["b50", "b100", "f"], ["b50", "b100"], ["c", "b50"], ["b50"], ["c"]]
FIXTURE_STEPS = [["c", "c"], ["c", "b30", "f"], ["c", "b30", "b90", "c"], ["b40", "f"], ["b40", "b120", "c"],
                 ["b40", "b120"], ["b40"], ["c"]]


def card(r):
    if r.random() < 0.1:
        return r.choice(["2c", "5d", "Ks", "9s", "Xx", "1s", "ah"])
    return r.choice("6789TJQKA") + r.choice("cdhs")


def small_range(r, density=0.15, levels=("1", "0.5")):
    # Weights by hand class (two ranks, suited or not), so the range agrees with the board's
    # suit isomorphism; the combo order runs over card pairs lo < hi, card = rank x 4 + suit.
    # A class holds one of `levels` with probability `density`, else 0.
    classes = {}
    weights = []
    for hi in range(1, 52):
        for lo in range(hi):
            key = (hi // 4, lo // 4, hi % 4 == lo % 4)
            if key not in classes:
                classes[key] = r.choice(levels) if r.random() < density else "0"
            weights.append(classes[key])
    return " ".join(weights)


def setup(r):
    """The setup lines and the node-path maker of one of four small games."""
    kind = r.choice(["flop", "turn", "river", "fixture"])
    if kind == "fixture":
        return kind, ["load_tree spot.rk7"], lambda: ["r", "0"] + r.choice(FIXTURE_STEPS)
    lines = ["set_low_card 6", "set_threads " + r.choice(["1", "2"]), "set_info_freq 1000000", "set_pot 0 0 100",
             "set_range OOP " + small_range(r), "set_range IP " + small_range(r)]
    if kind == "flop":
        lines += ["set_board Ks 9s 6s", "add_line 0 0 0 0 0 0", "add_line 0 0 0 0 50 50", "add_line 0 0 0 0 50 100 100",
                  "add_line 50 50 50 50 50 50"]
        path = lambda: ["r", "0"] + r.choice([["c", "c", card(r), "c", "c", card(r)] + r.choice(RIVER_STEPS),
                                              ["b50", "c", card(r), "c", "c", card(r)] + r.choice(RIVER_STEPS),
                                              ["b50", "f"], ["c", "c", card(r), "b50", "f"],
                                              ["c", "c", card(r), "c", "c"], ["b50", "c", card(r), "c", "c"]])
    elif kind == "turn":
        lines += ["set_board Ks 9s 6s 8d", "add_line 0 0 0 0", "add_line 0 0 50 50", "add_line 50 50 50 50",
                  "add_line 50 100 100"]
        path = lambda: ["r", "0"] + r.choice([["c", "c", card(r)] + r.choice(RIVER_STEPS),
                                              ["b50", "c", card(r)] + r.choice(RIVER_STEPS), ["b50", "f"],
                                              ["b50", "b100", "f"], ["b50", "b100", "c"]])
    else:
        lines += ["set_board Ks 9s 6s 8d 7c", "add_line 0 0", "add_line 0 50 50", "add_line 50 50", "add_line 50 100 100"]
        path = lambda: ["r", "0"] + r.choice(RIVER_STEPS)
    return kind, lines + ["build_tree"], path


def command(r, full_path):
    def path():
        steps = full_path()
        return ":".join(steps[: len(steps) if r.random() < 0.5 else r.randrange(1, len(steps) + 1)])

    player = lambda: r.choice(["OOP", "IP", "hero", "villain"])
    row = lambda: " ".join(r.choice(["0", "1", "0.5"]) for _ in range(1326))
    makers = [
        lambda: "show_node " + path(), lambda: "show_children " + path(), lambda: "show_strategy " + path(),
        lambda: "show_strategy_pp " + path(), lambda: "show_locked_combos " + path(),
        lambda: "show_range " + player() + " " + path(), lambda: "show_probs " + path(),
        lambda: "calc_ev " + player() + " " + path(), lambda: "calc_ev_pp " + player() + " " + path(),
        lambda: "calc_ev_line " + player() + " " + path(), lambda: "calc_line_freq " + path(),
        lambda: "calc_global_freq " + path(), lambda: "calc_eq_node " + player() + " " + path(),
        lambda: "calc_eq " + player(), lambda: "calc_results", lambda: "lock_node " + path(),
        lambda: "unlock_node " + path(), lambda: "set_ev_boost " + path() + " 0.5",
        lambda: "explo_partial " + path(), lambda: "solve_partial " + path(), lambda: "cut_line " + path(),
        lambda: "set_strategy " + path() + " " + r.choice(["0", "1", "2"]) + " " + row(),
        lambda: "combo_lock_node " + path() + " " + row(),
        lambda: "forget " + r.choice(["turns", "rivers"]), lambda: "rebuild_forgotten_streets",
        lambda: "rebuild_all", lambda: "solve_all_splits " + r.choice(["turns", "rivers"]),
        lambda: "go %d steps\nwait_for_solver" % r.choice([0, 1, 2, 3]), lambda: "free_tree", lambda: "build_tree",
        lambda: "load_tree " + r.choice(["spot.rk7", "cut.rk7", "missing.rk7"]),
        lambda: "set_compression " + r.choice(["0", "1", "2", "3", "4", "5"]), lambda: "node_count",
        lambda: "set_recalc_accuracy 0.01 0.01 0.01", lambda: "set_threads " + r.choice(["1", "2"]),
        lambda: "set_low_card " + r.choice(["2", "6"]), lambda: "set_board " + " ".join(card(r) for _ in range(r.choice([3, 4, 5]))),
        lambda: "add_line " + " ".join(r.choice(["0", "50", "100"]) for _ in range(r.randrange(1, 7))),
    ]
    line = r.choice(makers)()
    if r.random() < 0.15:
        tokens = line.split(" ")
        if len(tokens) > 1:
            tokens[r.randrange(1, len(tokens))] = r.choice(EXTREMES + RANDOM_TOKENS)
        line = " ".join(tokens[: r.randrange(1, len(tokens) + 1)] if r.random() < 0.3 else tokens)
    return line


def stream(seed):
    r = random.Random(seed)
    kind, lines, path = setup(r)
    # Most streams query a solved tree, many of them with a forgotten street.
    if r.random() < 0.6:
        lines.append("go %d steps\nwait_for_solver" % r.randrange(1, 4))
        if kind == "flop" and r.random() < 0.5:
            lines.append("forget " + r.choice(["turns", "rivers"]))
        elif kind == "turn" and r.random() < 0.4:
            lines.append("forget rivers")
    lines += [command(r, path) for _ in range(r.randrange(10, 30))]
    return ("\n".join(lines) + "\n").encode()


def run(program, fixture, seed):
    data = stream(seed)
    work = tempfile.mkdtemp(prefix="command-fuzz-")
    try:
        saved = open(fixture, "rb").read()
        with open(os.path.join(work, "spot.rk7"), "wb") as f:
            f.write(saved)
        with open(os.path.join(work, "cut.rk7"), "wb") as f:
            f.write(saved[: random.Random(seed).randrange(len(saved))])
        env = dict(os.environ, OMP_NUM_THREADS="2")
        try:
            proc = subprocess.run([program], input=data, capture_output=True, cwd=work, env=env, timeout=STREAM_SECONDS)
            problem = None
            if proc.returncode != 0:
                problem = "status %d" % proc.returncode
            elif any(report in proc.stderr for report in REPORTS):
                problem = "sanitizer report"
            detail = proc.stderr[-3000:].decode(errors="replace")
        except subprocess.TimeoutExpired:
            problem, detail = "no end within %d s" % STREAM_SECONDS, ""
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if problem:
        name = "command_fuzz_%d.txt" % seed
        with open(name, "wb") as f:
            f.write(data)
        print("FAIL seed %d: %s (stream in %s)\n%s" % (seed, problem, name, detail))
    return problem is None


def main():
    program = os.path.abspath(sys.argv[1])
    fixtures = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
    fixture = os.path.join(fixtures, "river_v10.rk7")
    seconds = float(os.environ.get("CORVANE_FUZZ_SECONDS", "0"))
    end = time.time() + seconds
    run_seed = lambda s: run(program, fixture, s)
    # Three streams at a time: each is a process of its own.
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        results = list(pool.map(run_seed, FOUND_FAULTS + list(range(STREAMS))))
        seed = 1000
        while time.time() < end:
            results += pool.map(run_seed, range(seed, seed + 3))
            seed += 3
    passed = sum(results)
    failed = len(results) - passed
    print("%d passed, %d failed" % (passed, failed))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
