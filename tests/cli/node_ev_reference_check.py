#!/usr/bin/env python3
"""Checks calc_ev and calc_ev_pp against a reference of their own.

For each scenario the program solves (or only builds) a small spot, prints with
show_strategy the strategy of every decision on the way to a few positions and of every
decision below them (under every card still to come), and answers calc_ev and calc_ev_pp
for both players at those positions. The reference shares no code with the program: it
takes the evaluator, betting lines, strategy reads and pay-offs of best_response_check.py
and the positions and ranges of analysis_reference_check.py, and recomputes from the
strategies read back, for player p at a position with the board B (the tree's board and the
cards that the path names):

- the reach of each hand of either player at the position: its starting weight (not clamped:
  a weight of 1.5 stays 1.5) times the player's own action shares along the path, each read
  on the board of its street; hands that meet B have none;
- S(h) = the opponent's reach summed over his hands that share no card with h;
- value(h) = what h wins against the opponent's reach below the position, under both
  players' strategies, the cards still to come dealt evenly over the cards that neither
  hand holds (as the result check counts it: what the player takes from the pot less what
  he puts in, so a fold-less check-down of an even spot is worth half the pot);
- the printed EV is value(h) / S(h); a hand with S(h) = 0 prints half the pot (its EV 0
  plus the offset); the printed weight is runouts x own reach(h) x S(h), runouts being the
  number of (turn, river) orders left for a pair of hands on B (45 x 44, 44 or 1 with the
  deuce);
- combos that meet B or are out of the player's starting range print "nan" and "0";
- calc_ev_pp lists the same numbers with "%.2f" in the order that
  analysis_reference_check.py checks (only the numbers are compared here).

Which strategy is read: up to the averaging delay the current one with the uniform
default, after the delay + 2 iterations the average (river nodes made with the river
average switched off: the current one); the queries and show_strategy then agree. At
exactly delay + 1 and delay + 2 the queries already use the average while show_strategy
still prints the current strategy, by design of the queries, so no scenario stops there.

Tolerance. The program keeps reach, strategies and values in single precision (relative
rounding 6e-8 per operation): an EV is a sum of a few hundred products per hand on the river,
and, below a dealt card, sums over up to 45 x 44 boards scaled by float factors, each then
divided by S(h). Its error is a few 1e-7 of the largest stake (half the pot plus the largest
line amount), a few units of the last place of the float EV; the printed nine digits add
5e-9 relative. Bound: 1e-6 x (pot / 2 + largest amount) on EVs, 1e-6 relative (of at least
1e-9) on weights; "%.2f" adds half a unit of the last digit. On top of that the shares the
program takes through the processor's reciprocal estimate differ in their last bits from those
show_strategy printed (best_response_check.estimate_error derives the bound E on a sum of share
products): EVs, ratios of two such sums, take 2E of the stake more, weights 2E relative more
(1.5e-5 of the stake on the flop spots, whose lines have five decisions of two actions; 2.7e-5
on the turn spots, six of three). Another processor's table once put a flop EV 1.5e-4 chips
(1.5e-6 of the stake) from the reference. The agreement seen here is within 2.6e-7 of the
stake on EVs (5.2e-5 chips on the flop spot, two float units of a 250 EV on the
river) and 8e-8 relative on weights, four and more times below the bounds. A wrong share, a
missed card removal in S(h), a strategy of the wrong board or a wrong runout factor move
the figures by far more (--break shows it), and so did the combos of a turn card dealt as
the representative of interchangeable suits when their reach came from the wrong suit
(1.4e-3 on a weight of 18).

Usage: node_ev_reference_check.py PROGRAM [SCENARIO...] [--break NAME]
  --break NAME spoils one reference computation: reach (the own reach left out of the
  weight's product of shares: the starting weight only), removal (S(h) over every opponent
  hand, blockers too), runouts (the weight's runout factor left out), strategy (the
  share of the next action at every decision on the path), lock (combos without a hand
  locked too), given (set strategies read as uniform).
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import analysis_reference_check as arc  # noqa: E402
import best_response_check as brc  # noqa: E402
from analysis_reference_check import Position, combo_name  # noqa: E402
from best_response_check import COMBO_ORDER, cards, weighted  # noqa: E402

NAN = float("nan")
BROKEN = set()
EV_TOL = 1e-6
WEIGHT_TOL = 1e-6


# ---- reference -----------------------------------------------------------------------------

def reach_at(game, position, p):
    """Player p's reach per hand of game.hands[p] at the position (0 on the position's board)."""
    r = arc.range_at(game, position, p, clamp=False)
    return [0.0 if set(h) & position.dead or math.isnan(r[h]) else r[h] for h in game.hands[p]]


def node_ev(game, position, p):
    """Printed EV and weight of each combo in ComboOrder: numbers, or the texts "nan"/"0"."""
    o = 1 - p
    own, opp = reach_at(game, position, p), reach_at(game, position, o)
    values, _ = game.values(position.node, position.board, opp, p)
    runouts = 1 if "runouts" in BROKEN else arc.runout_count(game, position.board)
    by_combo = {}
    for i, h in enumerate(game.hands[p]):
        if set(h) & position.dead:
            continue
        s = sum(r for j, r in zip(game.hands[o], opp)
                if "removal" in BROKEN or not set(h) & set(j))
        w = game.start[p][h] if "reach" in BROKEN else own[i]
        by_combo[h] = (values[i] / s if s > 0 else game.pot / 2, runouts * w * s)
    return [by_combo.get(c, ("nan", "0")) for c in COMBO_ORDER]


# ---- scenarios -----------------------------------------------------------------------------

RIVER = cards("Ks Qd 7h 4c 2s")
TURN = cards("Ks Qs 7h 4h")
FLOP = cards("Ks Kd 7s")
# Every IP hand holds the ace of clubs: OOP's hands with it face no compatible weight.
BLOCKED_IP = weighted(RIVER, (1.0, "AcAd AcAh AcJc AcTc"), (0.5, "Ac9c"))
BLOCKED_OOP = weighted(RIVER, (1.0, "KK QQ JTs AcKc"), (0.5, "Ac5c 22"), (1.5, "AdKd"))


def fifty_fifty(board, rng):
    """set_strategy values: half for every combo of the range."""
    return [0.5 if rng.get(c, 0.0) > 0 else 0.0 for c in COMBO_ORDER]


def leaning(board, rng, share):
    """set_strategy values that differ per combo: share for pairs, 1 - share otherwise."""
    return [(share if c[0] % 13 == c[1] % 13 else 1 - share) if rng.get(c, 0.0) > 0 else 0.0
            for c in COMBO_ORDER]


def set_strategy(path, child, values):
    return "set_strategy %s %d %s" % (path, child, " ".join("%.9g" % v for v in values))


def combo_lock(path, values):
    return "combo_lock_node %s %s" % (path, " ".join("%.9g" % v for v in values))


def pairs(board, rng=None):
    """1 for every pair, 0 otherwise (a pair in neither range has no hand to lock)."""
    return [1.0 if c[0] % 13 == c[1] % 13 else 0.0 for c in COMBO_ORDER]


TURN_PATHS = ["r", "r:0", "r:0:c", "r:0:b30:b90", "r:0:c:c", "r:0:c:c:2d", "r:0:c:c:Jh:c",
              "r:0:c:c:Jh:c:b40", "r:0:b30:c:9c:b80", "r:0:b30:c:Ah", "r:0:c:c:Jh:c:c",
              "r:0:b30:b90:f", "r:0:b30:c"]

# key, board, pot, lines, OOP range, IP range, iterations, settings before the build,
# commands after the solve (before the reads), positions
SCENARIOS = [
    ("river", RIVER, 100, [[0, 0], [0, 60, 180, 180], [50, 150, 150], [100]],
     arc.RIVER_OOP, arc.RIVER_IP, 100, [], [],
     ["r", "r:", "r:0", "r:0:c", "r:0:b50", "r:0:b50:b150", "r:0:c:b60", "r:0:c:b60:b180",
      "r:0:b100:f", "r:0:c:c", "r:0:b50:b150:c", "r:0:c:b60:b180:f"]),
    # Unconverged (current strategies), and OOP hands with no compatible IP hand.
    ("river_blocked", RIVER, 60, [[0, 0], [0, 40, 120], [40, 100]],
     BLOCKED_OOP, BLOCKED_IP, 40, [], [],
     ["r:0", "r:0:c", "r:0:c:b40", "r:0:b40", "r:0:c:b40:b120:c"]),
    ("turn", TURN, 100, brc.TURN_LINES, brc.TURN_OOP, brc.TURN_IP, 100, [], [], TURN_PATHS),
    # Clubs and diamonds are interchangeable: a diamond river reads the club node relabelled.
    ("turn_isomorphism", TURN, 100, brc.TURN_LINES, brc.TURN_OOP, brc.TURN_IP, 100,
     ["set_isomorphism 1 1"], [],
     ["r:0", "r:0:c:c", "r:0:c:c:2d", "r:0:c:c:Jd:c", "r:0:c:c:Jc:c:b40", "r:0:b30:c:9d:b80",
      "r:0:b30:c:Ad:c"]),
    # River nodes made without an average: the current strategy there, the average above.
    ("turn_river_current", TURN, 100, brc.TURN_LINES, brc.TURN_OOP, brc.TURN_IP, 100,
     ["enable_river_strategy 0"], [], ["r:0", "r:0:c:c", "r:0:c:c:Jh:c", "r:0:b30:c:9c:b80"]),
    # River averages made, then switched off: the current river strategy everywhere again.
    ("turn_river_switched_off", TURN, 100, brc.TURN_LINES, brc.TURN_OOP, brc.TURN_IP, 100, [],
     ["enable_river_strategy 0"], ["r:0", "r:0:c:c", "r:0:c:c:Jh:c", "r:0:b30:c:9c:b80"]),
    # Strategies given by hand before any solve; the first query fills the results cache,
    # so the later ones must see that the strategies have changed since.
    ("turn_set_strategy", TURN, 100, brc.TURN_LINES, brc.TURN_OOP, brc.TURN_IP, 0, [],
     ["calc_ev OOP r:0", "calc_ev IP r:0:c:c:Jh:c",
      set_strategy("r:0", 0, leaning(TURN, brc.TURN_OOP, 0.25)),
      set_strategy("r:0", 1, leaning(TURN, brc.TURN_OOP, 0.75)),
      set_strategy("r:0:c:c:Jh:c", 0, fifty_fifty(TURN, brc.TURN_IP)),
      set_strategy("r:0:c:c:Jh:c", 1, fifty_fifty(TURN, brc.TURN_IP)),
      set_strategy("r:0:b30", 2, leaning(TURN, brc.TURN_IP, 0.2))],
     ["r:0", "r:0:b30", "r:0:c:c", "r:0:c:c:Jh", "r:0:c:c:Jh:c"]),
    # A node locked to a given strategy through a solve.
    ("turn_locked", TURN, 100, brc.TURN_LINES, brc.TURN_OOP, brc.TURN_IP, 100, [],
     ["PRE", set_strategy("r:0", 0, leaning(TURN, brc.TURN_OOP, 0.3)),
      set_strategy("r:0", 1, leaning(TURN, brc.TURN_OOP, 0.7)), "lock_node r:0",
      combo_lock("r:0:c:c:Jh:c", pairs(TURN))],
     ["r:0", "r:0:b30", "r:0:c", "r:0:c:c:Jh"]),
    # Forgotten rivers: each river position's subgame is re-solved by its first query, and
    # both the reads and the EVs see the re-solved strategies.
    ("turn_forgotten", TURN, 100, brc.TURN_LINES, brc.TURN_OOP, brc.TURN_IP, 100, [],
     ["forget rivers"],
     ["r:0:c:c:Jh", "r:0:c:c:Jh:c", "r:0:b30:c:9c:b80", "r:0:c:c:2d:c:b40", "r:0:c:c:Jh:c:c"]),
    # Flop isomorphism: hearts and clubs are dealt once, so a heart turn reads the club node.
    ("flop", FLOP, 100, [[0, 0, 0, 0], [0, 0, 0, 50], [0, 0, 40], [50, 50]],
     weighted(FLOP, (1.0, "AA 76s"), (0.5, "QJs")),
     weighted(FLOP, (1.0, "QQ 98s"), (0.5, "A7s")), 100, [], [],
     ["r", "r:0", "r:0:c", "r:0:b50", "r:0:b50:c", "r:0:b50:f", "r:0:c:c", "r:0:c:c:Th",
      "r:0:c:c:Tc:c", "r:0:c:c:7h:c:b50", "r:0:c:c:As:b40", "r:0:c:c:Th:c:b50:f"]),
    # Forgotten turns: a turn position's subgame is re-solved by its first query.
    ("flop_forgotten", FLOP, 100, [[0, 0, 0, 0], [0, 0, 0, 50], [0, 0, 40], [50, 50]],
     weighted(FLOP, (1.0, "AA 76s"), (0.5, "QJs")),
     weighted(FLOP, (1.0, "QQ 98s"), (0.5, "A7s")), 100, [], ["forget turns"],
     ["r:0:c:c:Th", "r:0:c:c:Tc:c", "r:0:c:c:7h:c:b50", "r:0:c:c:As:b40"]),
    # A deck from the six up: 29 turn and 28 river cards weigh the flop's hands.
    ("flop_short_deck", FLOP, 100, [[0, 0, 0, 0], [0, 0, 0, 50], [0, 0, 40], [50, 50]],
     weighted(FLOP, (1.0, "AA 76s"), (0.5, "QJs")),
     weighted(FLOP, (1.0, "QQ 98s"), (0.5, "A7s")), 70, ["set_low_card 6"], [],
     ["r", "r:0:c:c", "r:0:b50:c", "r:0:c:c:6h:c"]),
    # River decisions below the flop, a deck from the six up, two threads: the river split on
    # the turn board and positions after both dealt cards.
    ("flop_river", FLOP, 100, [[0, 0, 0, 0, 0, 0], [0, 0, 0, 0, 50], [0, 0, 0, 50]],
     weighted(FLOP, (1.0, "AA"), (0.5, "76s")), weighted(FLOP, (1.0, "QQ"), (0.5, "98s")), 100,
     ["set_low_card 6", "set_threads 2"], [],
     ["r:0:c:c:Th", "r:0:c:c:Th:c", "r:0:c:c:Th:c:c", "r:0:c:c:6s:c:c:8d",
      "r:0:c:c:Th:c:c:Ac:c", "r:0:c:c:6s:c:c:Ah:b50", "r:0:c:c:Th:c:b50"]),
]


def extend(game, dealt, count):
    """Every tuple of count cards that begins with dealt."""
    out = [tuple(dealt[:count])]
    while len(out[0]) < count:
        out = [ctx + (c,) for ctx in out for c in game.deck
               if c not in game.board and c not in ctx]
    return out


class Scenario:
    def __init__(self, spec):
        (self.name, board, pot, self.lines, oop, ip, iterations, settings, self.after,
         self.paths) = spec
        lines = self.lines
        self.iterations = iterations
        self.game, self.queries, script = brc.prepare(
            (self.name, board, pot, lines, oop, ip, iterations, settings), self.reads)
        self.game.start = (oop, ip)
        self.game.pot = pot
        after = [c for c in self.after if c != "PRE"]
        # "PRE" puts the commands before the solve.
        before = after if "PRE" in self.after else []
        after = [] if before else after
        kept = []
        for l in script.split("\n"):
            if l in ("calc_results", "echo @results") or l.startswith("echo $"):
                continue
            if iterations == 0 and (l.startswith("go ") or l == "wait_for_solver"):
                continue
            if l.startswith("go "):
                kept += before
            kept.append(l)
            if l == ("build_tree" if iterations == 0 else "wait_for_solver"):
                kept += after
        self.asks = []
        for pos in self.positions:
            for player in ("OOP", "IP"):
                self.asks += ["calc_ev %s %s" % (player, pos.path),
                              "calc_ev_pp %s %s" % (player, pos.path)]
        self.asks.append("calc_ev_line IP " + self.paths[0])
        # The lock masks that the commands leave, node by node.
        self.masks = {}
        for c in self.after:
            words = c.split(" ", 2)
            if words[0] in ("lock_node", "unlock_node"):
                self.masks[words[1]] = None
            elif words[0] == "combo_lock_node":
                self.masks[words[1]] = [float(v) != 0 for v in words[2].split()]
        self.asks += ["show_locked_combos " + path for path in self.masks]
        kept += ["echo @ask_%d\n%s" % (k, a) for k, a in enumerate(self.asks)]
        self.script = "\n".join(kept) + "\n"

    def reads(self, game):
        """The decisions on the way to each position, at their own cards, and every decision
        below it under every card still to come."""
        self.positions = [Position(game, p) for p in self.paths]
        wanted = {}
        for pos in self.positions:
            for node, dealt, _ in pos.decisions:
                wanted[(id(node), dealt)] = (node, dealt)
            for node in brc.decision_nodes(pos.node):
                for ctx in extend(game, pos.dealt, node.street):
                    wanted[(id(node), ctx)] = (node, ctx)
        return list(wanted.values())

    def check(self, output):
        report, out = arc.start_check(self, output)
        if out is None:
            return report
        game = self.game
        got = arc.Scenario.answers(self, out)
        largest = max(max(line) for line in self.lines)
        # The estimates' part: an EV is a ratio of two sums of share products (value and S(h)).
        estimates = brc.estimate_error(game.root)
        ev_tol = (EV_TOL + 2 * estimates) * (game.pot / 2 + largest)
        # A weight multiplies the own reach and S(h), each such a sum or product.
        weight_tol = WEIGHT_TOL + 2 * estimates
        k = 0
        for pos in self.positions:
            for p in (0, 1):
                want = node_ev(game, pos, p)
                check_ev(report, pos, p, want, got.get(k, []), ev_tol, weight_tol)
                check_ev_list(report, pos, p, want, got.get(k + 1, []), ev_tol, weight_tol)
                k += 2
        check_ev_line(report, got.get(k, []))
        k += 1
        for path, mask in self.masks.items():
            check_locked(report, game, Position(game, path), mask, got.get(k, []))
            k += 1
        if self.iterations == 0:
            check_given_strategies(report, game, self.queries, self.after)
        return report


def check_ev_line(report, lines):
    if lines != [" ".join(["0"] * 1326), " ".join(["1"] * 1326), "END"]:
        report.problems.append("calc_ev_line: %d lines, not 1326 zeros, 1326 ones, END" % len(lines))
    report.count += 2652


def check_locked(report, game, pos, mask, lines):
    """show_locked_combos: 1 where a combo lock named a hand of the position's board."""
    if len(lines) != 1 or len(lines[0].split()) != len(COMBO_ORDER):
        report.problems.append("show_locked_combos %s: %d lines" % (pos.path, len(lines)))
        return
    for k, (c, got) in enumerate(zip(COMBO_ORDER, lines[0].split())):
        hand = not set(c) & pos.dead and (
            "lock" in BROKEN or any(game.start[p].get(c, 0.0) > 0 for p in (0, 1)))
        want = "1" if mask is not None and mask[k] and hand else "0"
        report.number("show_locked_combos %s %s" % (pos.path, combo_name(c)), got, want, 0,
                      "lock")


def check_given_strategies(report, game, queries, commands):
    """Before any solve: the shares that set_strategy gave (regret matching over 1000 times
    each value), 1/n at every other node, for the actor's combos in range off the board."""
    given = {}
    for c in commands:
        words = c.split()
        if words[0] == "set_strategy":
            given.setdefault(words[1], {})[int(words[2])] = [float(v) for v in words[3:]]
    for node, ctx in queries:
        path = brc.node_path(node, ctx)
        rows = game.strategy[(id(node), ctx)]
        n = len(rows)
        dead = set(game.board) | set(ctx)
        for k, c in enumerate(COMBO_ORDER):
            if game.start[node.player].get(c, 0.0) <= 0 or set(c) & dead:
                continue
            regrets = [max(0.0, 1000 * given.get(path, {}).get(a, [0.0] * 1326)[k])
                       for a in range(n)]
            total = 0 if "given" in BROKEN else sum(regrets)
            for a, row in enumerate(rows):
                want = regrets[a] / total if total > 0 else 1.0 / n
                report.number("show_strategy %s %d %s" % (path, a, combo_name(c)),
                              row.get(c, 0.0), want, 1e-6, "strategy")


def check_ev(report, pos, p, want, lines, ev_tol, weight_tol):
    what = "calc_ev %d %s" % (p, pos.path)
    if len(lines) != 3 or lines[2] != "END":
        report.problems.append("%s: %d lines" % (what, len(lines)))
        return
    evs, weights = lines[0].split(), lines[1].split()
    if len(evs) != len(COMBO_ORDER) or len(weights) != len(COMBO_ORDER):
        report.problems.append("%s: %d and %d values" % (what, len(evs), len(weights)))
        return
    for c, (ev, w), ge, gw in zip(COMBO_ORDER, want, evs, weights):
        name = "%s %s" % (what, combo_name(c))
        if isinstance(ev, str):
            report.number(name, ge, ev, 0, "ev")
            report.number(name + " weight", gw, w, 0, "ev")
            continue
        report.number(name, float(ge), ev, ev_tol, "ev")
        report.number(name + " weight", float(gw), w,
                      weight_tol * max(1e-9, abs(w)), "weight")


def check_ev_list(report, pos, p, want, lines, ev_tol, weight_tol):
    """calc_ev_pp: every listed combo's numbers ("%.2f"); the order is checked elsewhere."""
    what = "calc_ev_pp %d %s" % (p, pos.path)
    if not lines or lines[-1] != "END":
        report.problems.append("%s: no END" % what)
        return
    by_name = {combo_name(c): v for c, v in zip(COMBO_ORDER, want)}
    for l in lines[:-1]:
        name, rest = l.split(": ")
        ev, w = rest.split("; ")
        want_ev, want_w = by_name[name]
        if isinstance(want_ev, str):
            report.number("%s %s" % (what, name), ev, "nan", 0, "listing")
            report.number("%s %s weight" % (what, name), w, "nan", 0, "listing")
            continue
        report.number("%s %s" % (what, name), float(ev), want_ev, 0.005 + ev_tol, "listing")
        report.number("%s %s weight" % (what, name), float(w), want_w,
                      0.005 + weight_tol * abs(want_w), "listing")


def main():
    args = sys.argv[1:]
    program = args[0]
    if "--break" in args:
        BROKEN.add(args[args.index("--break") + 1])
        if "strategy" in BROKEN:    # the share of the next action at every decision
            arc.BROKEN.add("range")
    names = [a for a in args[1:] if not a.startswith("--") and a not in BROKEN]
    chosen = [s for s in SCENARIOS if not names or s[0] in names]
    brc.check_evaluator()
    sys.exit(arc.run_scenarios(program, [Scenario(s) for s in chosen]))


if __name__ == "__main__":
    main()
