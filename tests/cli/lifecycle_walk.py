#!/usr/bin/env python3
"""Seeded walks over a tree's life: solve, forget, rebuild, re-solve, query, change a setting,
solve again, in random order on small trees, with the results checked after every step.

After each step the walk asks calc_results and checks that the EVs add up to the pot, that
each player's MES is at least its EV, and that re-solving part of a solved tree
(solve_all_splits, solve_partial, a query's re-solve) leaves the exploitability at most 1.5
times what it was plus 0.2% of the pot, unless the game changed since the last solve. A
solve_all_splits that solves a forgotten street after its rebuild starts that street from
empty storages and runs as many iterations as the tree has counted: it is held to the same
bound against the exploitability those counted iterations gave a fresh solve (the last go
while the tree had seen nothing else since its storages were made), not against the split
records, which may carry re-solves that the counter does not count. A go while rebuilt streets
are still empty teaches the streets above them against untrained nodes, which no solve below
the splits undoes: from then on such a solve is held to the looser of that yardstick and the
tree as the step found it. The program must answer every step and never end.
On the game with flop and turn bets a step may forget the rivers, rebuild them and solve
the turns over them at once: the rebuilt rivers start empty, and a river node the turn solve
leaves untrained below a line the strategies seldom take shows in the exploitability.
A short fixed series runs by default; CORVANE_WALK_SECONDS=N keeps drawing walks of both
kinds for N seconds. CORVANE_WALK_LOCKS=1 adds node locks, combo locks and set strategy to
the steps (changes of the game; off by default). A failure prints the seed and the command
sequence.
Usage: lifecycle_walk.py PROGRAM [SEED...]; a seed "bets:N" walks the game with flop and turn
bets.
"""
import concurrent.futures
import os
import queue
import random
import subprocess
import sys
import threading
import time

from command_fuzz import small_range

WALKS = 1
STEPS_PER_WALK = 14
# Walks that once found a fault (the seeds belong to this generator: change it, pick anew).
FOUND_FAULTS = [5, 6]
# Walks whose last step solves a rebuilt street after re-solves that the counter does not count
# (from 0.127 and 0.171 at the forget to 0.432 and 0.544, against fresh solves' 0.567 and 0.605).
REBUILT_STREET_SOLVES = [1156, 1373]
# Walks on the game with flop and turn bets (seeds of their own) whose turn solve over rebuilt
# rivers once left river nodes untrained (from 0.060 and 0.006 to 19.225 and 2.139), and one
# whose turn solve came after a go over empty rebuilt rivers, once held to a fresh solve's
# figure that no solve below the flop could reach (0.004 to 0.258, from 1.226 before the step).
TURN_SOLVES_OVER_REBUILT_RIVERS = [0, 2, 1060]
STEP_SECONDS = 60
POT = 100.0
# calc_results prints three decimals: sums and comparisons carry two roundings.
PRINT_SLACK = 0.0025
# A tree counts as solved after this many iterations since its storages were made.
SOLVED_ITERATIONS = 20
# The line of a go that ran all its steps (the solver's lines reach the output before
# wait_for_solver returns).
STEPS_DONE = "SOLVER: stopped (required number of steps done)"
RANKS = "6789TJQKA"
LEVELS = ("1", "0.5", "0.25")
SUITS = "cdhs"


def deck(board):
    return [r + s for r in RANKS for s in SUITS if r + s not in board]


class Game:
    """A small tree: its setup lines and random node paths into it."""

    def __init__(self, r, kind):
        self.kind = kind
        if kind == "flop":
            self.board = ["Ks", "9s", "6s"]
            self.lines = ["0 0 0 0 0 0", "0 0 0 0 0 50 50", "0 0 0 0 50 50", "0 0 0 0 50 100 100"]
            self.streets = ["turns", "rivers"]
        elif kind == "bets":
            # After the flop bet, or the check, bet and call, the river bet goes to 100.
            self.board = ["Ks", "9s", "6s"]
            self.lines = ["0 0 0 0 0 0", "0 0 0 0 0 50 50", "0 0 0 0 50 50", "0 50 50 50 50 50 50",
                          "0 50 50 50 50 50 100 100", "0 50 50 50 50 100 100", "50 50 50 50 50 50",
                          "50 50 50 50 100 100"]
            self.streets = ["turns", "rivers"]
        else:
            self.board = ["Ks", "9s", "6s", "8d"]
            self.lines = ["0 0 0 0", "0 50 50 50 50", "50 50 50 50", "0 50 100 100"]
            self.streets = ["rivers"]
        self.setup = ["set_low_card 6", "set_info_freq 1000000", "set_pot 0 0 %g" % POT,
                      "set_recalc_accuracy 0.005 0.005 0.005", "set_board " + " ".join(self.board),
                      "set_range OOP " + small_range(r, 0.35, LEVELS), "set_range IP " + small_range(r, 0.35, LEVELS)]
        self.setup += ["add_line " + line for line in self.lines] + ["build_tree"]

    def decision_path(self, r):
        cards = r.sample(deck(self.board), 2)
        if self.kind == "bets":
            flop, bet = r.choice([(["c", "c"], "b50"), (["c", "b50", "c"], "b100"), (["b50", "c"], "b100")])
            river = ["c", "c", cards[1]] + r.choice([[], [bet]])
            return ":".join(["r", "0"] + flop + [cards[0]] + r.choice([river, []]))
        river = r.choice([[], ["b50"]])
        if self.kind == "flop":
            return ":".join(["r", "0", "c", "c", cards[0]] + r.choice([["c", "c", cards[1]] + river, []]))
        return ":".join(["r", "0"] + r.choice([["c", "c"], ["c", "b50", "c"], ["b50", "c"]]) + [cards[0]] + river)


# Steps: (weight, kind, maker, effect). The weight is a function of the walk's picture of the
# tree (state "forgotten": None, "forgotten" or "rebuilt"; "street": the forgotten street's
# number), so that walks reach the later stages of a tree's life; `effect`, given the step's
# commands and output, moves that picture on as the program did. Kinds: "solve" runs the solver,
# "resolve" re-solves part of the tree (the exploitability rule applies), "query" reads (and
# may re-solve), "reset" discards the solve, "game" changes the game, "plain" anything else.
def steps(with_locks, game):
    def go(r, g):
        return ["go %d steps" % r.choice([1, 5, 20, 60]), "wait_for_solver"]

    def forgotten(*stages):
        return lambda state: state["forgotten"] in stages

    def weight(high, low, when):
        return lambda state: high if when(state) else low

    def moves_to(stage):
        def effect(state, commands, out):
            state["forgotten"] = stage
            if stage is None:
                state["street"] = None
        return effect

    # A go refused for an incomplete tree leaves it forgotten; one that ran ends that state.
    def after_go(state, commands, out):
        if not refused(out, commands):
            moves_to(None)(state, commands, out)

    # Forgetting the rivers while the turns are forgotten changes nothing.
    def after_forget(state, commands, out):
        street = street_number(commands)
        if not refused(out, commands) and (state["street"] is None or street <= state["street"]):
            state["forgotten"] = "forgotten"
            state["street"] = street

    def after_rebuild(state, commands, out):
        if state["forgotten"] == "forgotten":
            state["forgotten"] = "rebuilt"

    # Solving the forgotten street or one before it ends the forgotten state.
    def after_splits(state, commands, out):
        if solves_rebuilt_street(state, commands) and not refused(out, commands):
            moves_to(None)(state, commands, out)

    def after_turns_over_rebuilt_rivers(state, commands, out):
        for command, effect in zip(commands, (after_forget, after_rebuild, after_splits)):
            effect(state, [command], out)

    table = [
        (weight(2, 4, forgotten("rebuilt")), "solve", go, after_go),
        (weight(4, 1, forgotten(None)), "plain", lambda r, g: ["forget " + r.choice(g.streets)], after_forget),
        (weight(5, 1, forgotten("forgotten")), "plain",
         lambda r, g: [r.choice(["rebuild_all", "rebuild_forgotten_streets"])], after_rebuild),
        (weight(4, 3, forgotten(None)), "resolve", lambda r, g: ["solve_all_splits " + r.choice(g.streets)], after_splits),
        (weight(2, 1, forgotten("forgotten", "rebuilt")), "resolve",
         lambda r, g: ["solve_partial " + g.decision_path(r)], None),
        (weight(4, 1, forgotten("forgotten", "rebuilt")), "query",
         lambda r, g: [r.choice(["show_strategy ", "calc_ev OOP ", "calc_ev IP ", "calc_line_freq ",
                                 "show_range IP "]) + g.decision_path(r)], None),
        (weight(1, 1, forgotten()), "reset",
         lambda r, g: ["set_compression " + r.choice(["-1", "0", "1", "2", "3", "4", "5"])], moves_to(None)),
        (weight(1, 1, forgotten()), "plain", lambda r, g: ["set_threads " + r.choice(["1", "2"])], None),
        (weight(1, 1, forgotten()), "plain", lambda r, g: ["set_simd_level " + r.choice(["1", "4", "8"])], None),
        (weight(1, 1, forgotten()), "plain", lambda r, g: ["enable_river_strategy " + r.choice(["0", "1"])], None),
    ]
    if with_locks:
        row = lambda r: " ".join(r.choice(["0", "1", "0.5"]) for _ in range(1326))
        table += [
            (weight(1, 1, forgotten()), "game",
             lambda r, g: [r.choice(["lock_node ", "unlock_node "]) + g.decision_path(r)], None),
            (weight(1, 1, forgotten()), "game",
             lambda r, g: ["set_strategy %s 0 %s" % (g.decision_path(r), row(r))], None),
            (weight(1, 1, forgotten()), "game",
             lambda r, g: ["combo_lock_node %s %s" % (g.decision_path(r), row(r))], None),
        ]
    # Last, so that the other games' walks draw as they did.
    table.append((weight(3, 0, lambda state: game.kind == "bets" and state["forgotten"] is None), "resolve",
                  lambda r, g: TURNS_OVER_REBUILT_RIVERS, after_turns_over_rebuilt_rivers))
    return table


TURNS_OVER_REBUILT_RIVERS = ["forget rivers", "rebuild_forgotten_streets", "solve_all_splits turns"]


def street_number(commands):
    return {"turns": 2, "rivers": 3}[commands[0].split()[1]]


def refused(out, commands):
    return any(line.startswith("ERROR: " + commands[0].split()[0] + " ") for line in out)


def solves_rebuilt_street(state, commands):
    """Whether the step is a solve_all_splits of a rebuilt street (or one before it), or
    rebuilds the rivers and solves the turns over them."""
    if commands == TURNS_OVER_REBUILT_RIVERS:
        return True
    return commands[0].startswith("solve_all_splits ") and state["forgotten"] == "rebuilt" \
        and street_number(commands) <= state["street"]


class Program:
    """The program as a child, one step at a time: a step ends at the echo of its marker."""

    def __init__(self, path):
        env = dict(os.environ, OMP_NUM_THREADS="2")
        self.proc = subprocess.Popen([path, "-k"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env, text=True, bufsize=1)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.marker = 0

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def run(self, commands):
        """The step's output, or raises RuntimeError when the program ends or hangs."""
        self.marker += 1
        mark = "@@step%d" % self.marker
        try:
            self.proc.stdin.write("\n".join(commands + ["echo " + mark]) + "\n")
            self.proc.stdin.flush()
        except (BrokenPipeError, OSError):
            pass
        out = []
        end = time.time() + STEP_SECONDS
        while True:
            try:
                line = self.lines.get(timeout=max(0.1, end - time.time()))
            except queue.Empty:
                raise RuntimeError("no answer within %d s" % STEP_SECONDS)
            if line is None:
                raise RuntimeError("the process ended (status %s)" % self.proc.wait())
            if line == mark:
                return out
            out.append(line)

    def close(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(timeout=STEP_SECONDS)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def parse_results(out):
    """The last calc_results block as a dict, or None."""
    names = {"EV OOP": "ev0", "EV IP": "ev1", "OOP's MES": "mes0", "IP's MES": "mes1", "Exploitable for": "expl"}
    found = {}
    for line in out:
        key, _, value = line.partition(": ")
        if key in names:
            found[names[key]] = float(value)
    return found if len(found) == len(names) else None


def check(results, before, kind, state):
    """The rule broken by the step, or None."""
    if results is None:
        return "calc_results printed no results"
    if abs(results["ev0"] + results["ev1"] - POT) > PRINT_SLACK:
        return "EVs %.3f + %.3f do not add up to the pot %g" % (results["ev0"], results["ev1"], POT)
    for p in "01":
        if results["mes" + p] < results["ev" + p] - PRINT_SLACK:
            return "MES of player %s %.3f below its EV %.3f" % (p, results["mes" + p], results["ev" + p])
    if kind in ("resolve", "query") and before is not None and state["iterations"] >= SOLVED_ITERATIONS \
            and not state["game_changed"]:
        limit = 1.5 * before["expl"] + 0.002 * POT + PRINT_SLACK
        if results["expl"] > limit:
            return "re-solve raised the exploitability from %.3f to %.3f (limit %.3f)" % (
                before["expl"], results["expl"], limit)
    return None


def walk(program, seed, with_locks):
    """(True, None) or (False, report). `seed`: "N", or "bets:N" for the game with flop and turn
    bets."""
    bets = seed.startswith("bets:")
    r = random.Random(int(seed[len("bets:"):] if bets else seed))
    game = Game(r, "bets" if bets else r.choice(["flop", "turn"]))
    table = steps(with_locks, game)
    sent = ["set_threads " + r.choice(["1", "2"])] + game.setup + ["go %d steps" % r.choice([40, 100]),
                                                                    "wait_for_solver"]
    # "fresh": the storages have seen only go's iterations since they were made; "fresh_expl":
    # the exploitability after the last such go, the yardstick of a rebuilt street's solve;
    # "empty_go": a go ran while rebuilt streets were empty since the storages were made.
    state = {"iterations": 0, "game_changed": False, "forgotten": None, "street": None, "fresh": True,
             "fresh_expl": None, "empty_go": False}
    proc = Program(program)
    problem = None
    try:
        out = proc.run(sent[:] + ["calc_results"])
        before = parse_results(out)
        if STEPS_DONE in out:
            state["iterations"] = int(sent[-2].split()[1])
            state["fresh_expl"] = before["expl"] if before else None
        sent.append("calc_results")
        problem = check(before, None, "plain", state)
        for _ in range(STEPS_PER_WALK):
            if problem:
                break
            _, kind, maker, effect = r.choices(table, [weight(state) for weight, _, _, _ in table])[0]
            commands = maker(r, game)
            baseline = before
            if solves_rebuilt_street(state, commands):
                baseline = {"expl": state["fresh_expl"]} if state["fresh_expl"] is not None else None
                # What that go taught the flop stays: a fresh solve's figure may be out of
                # reach, the tree before the step is not.
                if baseline and before and state["empty_go"]:
                    baseline = {"expl": max(baseline["expl"], before["expl"])}
            empty_go = kind == "solve" and state["forgotten"] == "rebuilt" and state["iterations"] > 0
            sent += commands + ["calc_results"]
            out = proc.run(commands + ["calc_results"])
            results = parse_results(out)
            if effect:
                effect(state, commands, out)
            # A refused go ("incomplete tree") solved nothing.
            if kind == "solve" and STEPS_DONE in out:
                state["empty_go"] = state["empty_go"] or empty_go
                state["iterations"] += int(commands[0].split()[1])
                state["game_changed"] = False
                if state["fresh"]:
                    state["fresh_expl"] = results["expl"] if results else None
            elif kind == "reset":
                state.update(iterations=0, fresh=True, fresh_expl=None, empty_go=False)
            elif kind == "game":
                state.update(game_changed=True, fresh=False, fresh_expl=None)
            elif kind in ("resolve", "query") or (commands[0].startswith("forget ") and state["iterations"] > 0):
                state["fresh"] = False
            problem = check(results, baseline, kind, state)
            before = results
    except RuntimeError as error:
        problem = str(error)
    finally:
        proc.close()
    if problem is None:
        return True, None
    shown = [line if len(line) < 200 else line[:60] + " ... (%d characters)" % len(line) for line in sent]
    return False, "FAIL seed %s: %s\ncommands:\n  %s" % (seed, problem, "\n  ".join(shown))


def main():
    program = os.path.abspath(sys.argv[1])
    seeds = sys.argv[2:] or [str(s) for s in FOUND_FAULTS + REBUILT_STREET_SOLVES + list(range(WALKS))] + \
        ["bets:%d" % s for s in TURN_SOLVES_OVER_REBUILT_RIVERS]
    seconds = float(os.environ.get("CORVANE_WALK_SECONDS", "0"))
    with_locks = os.environ.get("CORVANE_WALK_LOCKS", "0") == "1"
    end = time.time() + seconds
    results = []

    def record(outcome):
        ok, report = outcome
        if report:
            print(report, flush=True)
        results.append(ok)

    # Two walks at a time: each is a process of its own with up to two solver threads.
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        for outcome in pool.map(lambda s: walk(program, s, with_locks), seeds):
            record(outcome)
        seed = 1000
        while time.time() < end:
            for outcome in pool.map(lambda s: walk(program, s, with_locks), [str(seed), "bets:%d" % seed]):
                record(outcome)
            seed += 1
    passed = sum(results)
    print("%d passed, %d failed" % (passed, len(results) - passed))
    sys.exit(0 if passed == len(results) else 1)


if __name__ == "__main__":
    main()
