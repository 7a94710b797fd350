#!/usr/bin/env python3
"""Checks the analysis commands' numbers against a reference of their own.

For each scenario the program solves a small spot, prints with show_strategy the strategy
of every decision on the way to a few positions (under every card of its street) and
answers the analysis queries at those positions. The reference shares no code with the
program: it takes the evaluator, the betting lines and the strategy reads of
best_response_check.py and recomputes from the strategies read back:

- show_range and show_probs: a player's range at a position is his starting range times his
  own action probabilities along the path, each read on the board of its street, clamped to
  1. A reach probability sums that range, and the starting range, over the combos that hold
  no card of the position's board (flop, turn, river), so the action shares at a decision add
  up to 1. Printed "%.12g" from the same printed floats multiplied in double precision:
  tolerance 1e-9.
- calc_eq, calc_eq_pp (current board and ranges) and calc_eq_node (both ranges as they stand
  at the position, on the position's board): the share won against the opponent's
  compatible weight, averaged over every runout still to come, and the weight
  runouts x own weight x compatible opponent weight. The program sums showdown results of
  single-precision weights over up to two thousand runouts and scales by float factors, so
  its shares carry errors of a few 1e-7 (3e-7 seen): tolerance 2e-6 on shares and on the
  weighted average, 2e-6 relative on weights; "%.2f" lists half a unit of the last digit
  more. "nan" and "inf" texts must match exactly.
- calc_line_freq and calc_global_freq: the probability, over the deals of an OOP hand, an IP
  hand (weighted by the starting ranges, no card in common) and the cards still to come,
  that both players take the line's actions (for calc_global_freq with the cards that the
  path names dealt), written directly as a mean over deals rather than through the
  program's runout scales. Single-precision reach products summed in double precision
  (5e-8 relative seen): tolerance 5e-7 relative (of at least 1e-3).
- Where the program takes shares through the processor's reciprocal estimate and the check
  reads the ones show_strategy printed (calc_eq_node's ranges, the frequencies), their last
  bits differ: best_response_check.estimate_error derives the bound E on a sum of share
  products; frequencies take E relative more, calc_eq_node's shares and weights 2E (a ratio of
  two such sums).
- show_strategy_pp and calc_ev_pp list the combos in range best first by equity against
  every hand of the tree with weight 1: the listed set must be exactly those combos, their
  reference equities must not rise along the list (up to the share tolerance), on a river
  board equal equities must keep the combo order, and show_strategy_pp's shares ("%.6f")
  must be those of show_strategy.

Usage: analysis_reference_check.py PROGRAM [SCENARIO...] [--break NAME]
  --break NAME spoils one reference computation to show that the check fails: range (the
  share of the next action), probs (blocked combos in the denominator), eq (shares 1e-5
  high), eqnode (the opponent's starting range), freq (no card removal between the hands),
  order (the order reversed).
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import best_response_check as brc  # noqa: E402
from best_response_check import COMBO_ORDER, card, card_text, cards, weighted  # noqa: E402

NAN = float("nan")
BROKEN = set()

RANGE_TOL = 1e-9
SHARE_TOL = 2e-6
RELATIVE_TOL = 2e-6
FREQ_TOL = 5e-7


def combo_name(combo):
    """The program's four-character name: the higher card by rank, then suit, first."""
    hi, lo = sorted(combo, key=lambda c: (c % 13, c // 13), reverse=True)
    return card_text(hi) + card_text(lo)


# ---- positions -----------------------------------------------------------------------------

class Position:
    """A node path walked through the reference's betting tree."""

    def __init__(self, game, path):
        tokens = path.split(":")
        assert tokens[0] == "r"
        steps = [t for t in tokens[1:] if t]
        self.path = path
        self.is_root = not steps
        self.node, self.dealt, self.split = game.root, (), False
        self.decisions = []     # (node, dealt cards at it, index of the child taken)
        for t in steps[1:] if steps and steps[0] == "0" else steps:
            if len(t) == 2 and t[0] in brc.RANKS and t[1] in brc.SUITS:
                self.dealt += (card(t),)
                self.split = False
                continue
            key = -1 if t == "f" else self.node.level if t == "c" else int(t[1:])
            children = self.node.ordered()
            child = self.node.children[key]
            self.decisions.append((self.node, self.dealt, children.index(child)))
            self.split = child.street > self.node.street and bool(child.children)
            self.node = child
        self.board = tuple(game.board) + self.dealt
        self.dead = set(self.board)

    def extended(self, game, label):
        return Position(game, self.path + ":" + label)


def label(node, child):
    return "f" if child.key < 0 else "c" if child.key == node.level else "b%d" % child.key


# ---- reference computations ----------------------------------------------------------------

def range_at(game, position, p, clamp=True):
    """Player p's weight per combo at the position (NaN: no strategy value on the way),
    clamped to 1 unless told otherwise."""
    start = game.start[p]
    out = {}
    for combo in COMBO_ORDER:
        w = start.get(combo, 0.0)
        for node, dealt, k in position.decisions:
            if node.player != p:
                continue
            if set(combo) & (set(game.board) | set(dealt)):
                w = NAN
                break
            rows = game.strategy[(id(node), dealt)]
            if "range" in BROKEN:   # the share of the next action instead
                k = (k + 1) % len(rows)
            w *= rows[k].get(combo, 0.0)
        out[combo] = min(w, 1.0) if clamp and not math.isnan(w) else w
    return out


def reach_probability(game, position, p):
    r = range_at(game, position, p)
    # Combos that meet the position's board are out of both sums, acted on or not.
    live = [c for c, w in r.items() if not math.isnan(w) and not set(c) & position.dead]
    num = sum(r[c] for c in live)
    den = sum(game.start[p].get(c, 0.0) for c in live)
    if "probs" in BROKEN:
        den = sum(game.start[p].values())
    return num / den if den else NAN


def show_range_values(game, position, p):
    r = range_at(game, position, p)
    return [0.0 if math.isnan(r[c]) or set(c) & position.dead else r[c] for c in COMBO_ORDER]


def show_probs_line(game, position):
    p = [reach_probability(game, position, 0), reach_probability(game, position, 1)]
    items = []
    node = position.node
    if not position.is_root and not position.split and node.children:
        a = node.player
        if p[a] > 0:
            for child in node.ordered():
                lab = label(node, child)
                q = reach_probability(game, position.extended(game, lab), a)
                items.append((lab, q / p[a]))
    return p, items


def runout_count(game, board):
    """Ordered runouts still to come for one pair of hands."""
    left = len(game.deck) - len(board) - 4
    return 1 if len(board) == 5 else left if len(board) == 4 else left * (left - 1)


def equities(game, board, own, opponent, defined):
    """Share won and weight of each defined combo against the opponent's weights."""
    dealt = frozenset(board)
    scale = runout_count(game, board)
    opp = [(j, w) for j, w in opponent.items() if w > 0 and not set(j) & dealt]
    share, weight = {}, {}
    for h in defined:
        total, won = 0.0, 0.0
        for j, w in opp:
            if set(h) & set(j):
                continue
            total += w
            won += w * (game._sign(h, j, dealt) if h < j else -game._sign(j, h, dealt))
        share[h] = 0.5 * (1 + won / total) if total > 0 else 0.5
        weight[h] = scale * own.get(h, 0.0) * total
    if "eq" in BROKEN:
        share = {h: min(1.0, s + 1e-5) for h, s in share.items()}
    return share, weight


def node_equities(game, position, p):
    own, opp = (range_at(game, position, q) for q in (p, 1 - p))
    own = {c: 0.0 if math.isnan(w) else w for c, w in own.items()}
    opp = {c: 0.0 if math.isnan(w) else w for c, w in opp.items()}
    if "eqnode" in BROKEN:
        opp = dict(game.start[1 - p])
    defined = [c for c in COMBO_ORDER
               if game.start[p].get(c, 0.0) > 0 and not set(c) & position.dead]
    return equities(game, position.board, own, opp, defined)


def order_equities(game, position):
    """Equity of the actor's combos against every hand of the tree with weight 1."""
    a = position.node.player
    hands = {c: 1.0 for c in COMBO_ORDER
             if (game.start[0].get(c, 0.0) > 0 or game.start[1].get(c, 0.0) > 0)}
    defined = [c for c in COMBO_ORDER
               if game.start[a].get(c, 0.0) > 0 and not set(c) & position.dead]
    share, _ = equities(game, position.board, hands, hands, defined)
    if "order" in BROKEN:
        share = {c: -s for c, s in share.items()}
    return share


def line_frequency(game, position, runouts):
    """Weight of the deals that follow the line, over the given runouts, each dealt with its
    probability for the pair of hands, against the weight of all deals."""
    hands = [[h for h, w in game.start[p].items() if w > 0 and not set(h) & set(game.board)]
             for p in (0, 1)]
    total = sum(game.start[0][h] * game.start[1][j] for h in hands[0] for j in hands[1]
                if not set(h) & set(j))
    followed = 0.0
    for runout in runouts:
        dead = set(runout)
        reach = []
        for p in (0, 1):
            r = {}
            for h in hands[p]:
                if dead & set(h):
                    continue
                w = game.start[p][h]
                for node, dealt, k in position.decisions:
                    if node.player == p:
                        w *= game.strategy[(id(node), runout[:len(dealt)])][k].get(h, 0.0)
                r[h] = w
            reach.append(r)
        for h, wh in reach[0].items():
            if wh:
                # Broken: IP hands that share a card with h count too.
                followed += wh * sum(wj for j, wj in reach[1].items()
                                     if not set(h) & set(j) or "freq" in BROKEN)
    # Each runout is dealt to a pair of hands with the same probability.
    left = len(game.deck) - len(game.board) - 4
    followed /= math.prod(left - i for i in range(len(runouts[0])))
    return followed / total


def all_runouts(game, count):
    out = [()]
    for _ in range(count):
        out = [r + (c,) for r in out for c in game.deck if c not in game.board and c not in r]
    return out


# ---- comparisons ---------------------------------------------------------------------------

class Report:
    def __init__(self):
        self.problems = []
        self.worst = {}
        self.count = 0

    def number(self, what, got, want, tolerance, kind):
        """Compares one printed number; "nan" and "inf" texts must match exactly."""
        self.count += 1
        if isinstance(want, str) or isinstance(got, str):
            if str(got) != str(want):
                self.problems.append("%s: program %s, reference %s" % (what, got, want))
            return
        diff = abs(got - want)
        self.worst[kind] = max(self.worst.get(kind, 0.0), diff / max(1.0, abs(want))
                               if kind == "weight" else diff / max(1e-3, abs(want))
                               if kind == "freq" else diff)
        if not diff <= tolerance:
            self.problems.append("%s: program %.12g, reference %.12g (diff %.2g)" % (
                what, got, want, diff))

    def relative(self, what, got, want, kind="weight"):
        self.number(what, got, want, RELATIVE_TOL * max(1.0, abs(want)), kind)


POSITION = {combo_name(c): i for i, c in enumerate(COMBO_ORDER)}


def text_number(text):
    return text if text in ("nan", "inf") else float(text)


def check_show_range(report, game, position, p, line):
    want = show_range_values(game, position, p)
    got = line.split()
    if len(got) != len(COMBO_ORDER):
        report.problems.append("show_range %s: %d values" % (position.path, len(got)))
        return
    for c, g, w in zip(COMBO_ORDER, got, want):
        report.number("show_range %d %s %s" % (p, position.path, combo_name(c)), float(g), w,
                      RANGE_TOL, "range")


def check_show_probs(report, game, position, line):
    (p0, p1), items = show_probs_line(game, position)
    tokens = line.rstrip("\n").split(" ")
    if tokens[0] != "OOP" or tokens[2] != "IP":
        report.problems.append("show_probs %s: line %r" % (position.path, line))
        return
    report.number("show_probs %s OOP" % position.path, float(tokens[1]), p0, RANGE_TOL, "range")
    report.number("show_probs %s IP" % position.path, float(tokens[3]), p1, RANGE_TOL, "range")
    tail = [t for t in tokens[4:] if t]
    if [t for t in tail[::2]] != [lab for lab, _ in items]:
        report.problems.append("show_probs %s: actions %s, reference %s" % (
            position.path, tail[::2], [lab for lab, _ in items]))
        return
    for (lab, q), g in zip(items, tail[1::2]):
        report.number("show_probs %s %s" % (position.path, lab), float(g), q, RANGE_TOL,
                      "range")


def check_board_equity(report, game, p, lines):
    """calc_eq: shares and weights of p's combos on the current board."""
    own, opp = game.current[p], game.current[1 - p]
    board = game.current_board
    defined = [c for c in COMBO_ORDER if own.get(c, 0.0) > 0 and not set(c) & set(board)]
    share, weight = equities(game, board, own, opp, defined)
    shares, weights = lines[0].split(), lines[1].split()
    for c, gs, gw in zip(COMBO_ORDER, shares, weights):
        what = "calc_eq %d %s" % (p, combo_name(c))
        if c in share:
            report.number(what, text_number(gs), share[c], SHARE_TOL, "share")
            report.relative(what + " weight", float(gw), weight[c])
        else:
            report.number(what, gs, "nan" if set(c) & set(board) else "inf", 0, "share")
            report.number(what + " weight", gw, "0", 0, "share")
    if lines[2] != "END":
        report.problems.append("calc_eq %d: no END" % p)
    return share, weight


def check_board_equity_list(report, game, p, lines):
    """calc_eq_pp: the same numbers as a list, best first."""
    own, opp = game.current[p], game.current[1 - p]
    board = game.current_board
    defined = [c for c in COMBO_ORDER if own.get(c, 0.0) > 0 and not set(c) & set(board)]
    share, weight = equities(game, board, own, opp, defined)
    check_listed(report, "calc_eq_pp %d" % p, share, lines, len(board) == 5)
    by_name = {combo_name(c): c for c in defined}
    for l in lines[:-1]:
        name, rest = l.split(": ")
        e, w = (float(x) for x in rest.split("; "))
        c = by_name.get(name)
        if c is not None:
            report.number("calc_eq_pp %s" % name, e, 100 * share[c], 0.005 + 100 * SHARE_TOL,
                          "listing")
            report.number("calc_eq_pp %s weight" % name, w, weight[c],
                          0.005 + RELATIVE_TOL * weight[c], "listing")


def check_listed(report, what, share, lines, exact=False):
    """The combos of a best-first listing: exactly those with a share, in falling order.
    exact: on a river board both sides' shares are exact quotients of sums of dyadic
    weights, so equal shares must keep the combo order."""
    if not lines or lines[-1] != "END":
        report.problems.append("%s: no END" % what)
        return
    names = [l.split(":")[0] for l in lines[:-1]]
    by_name = {combo_name(c): c for c in share}
    if sorted(names) != sorted(by_name):
        report.problems.append("%s: lists %d combos, reference %d (%s)" % (
            what, len(names), len(by_name), " ".join(sorted(set(names) ^ set(by_name))[:6])))
        return
    report.count += len(names)
    for a, b in zip(names, names[1:]):
        x, y = share[by_name[a]], share[by_name[b]]
        if y > x + SHARE_TOL or (exact and x == y and POSITION[a] > POSITION[b]):
            report.problems.append("%s: %s (%.9f) listed before %s (%.9f)" % (
                what, a, x, b, y))
            return


def check_node_equity(report, game, position, p, lines):
    share, weight = node_equities(game, position, p)
    if len(lines) != 4 or lines[3] != "END":
        report.problems.append("calc_eq_node %s: %d lines" % (position.path, len(lines)))
        return
    shares, weights = lines[0].split(), lines[1].split()
    # The ranges at the position come through shares the program takes through the estimates.
    estimates = 2 * brc.estimate_error(game.root)
    for c, gs, gw in zip(COMBO_ORDER, shares, weights):
        what = "calc_eq_node %d %s %s" % (p, position.path, combo_name(c))
        if c in share:
            report.number(what, text_number(gs), share[c], SHARE_TOL + estimates, "share")
            report.number(what + " weight", float(gw), weight[c],
                          (RELATIVE_TOL + estimates) * max(1.0, abs(weight[c])), "weight")
        else:
            report.number(what, gs, "nan", 0, "share")
            report.number(what + " weight", gw, "0", 0, "share")
    total = sum(weight.values())
    mean = sum(share[c] * weight[c] for c in share) / total if total else NAN
    got = text_number(lines[2]) if lines[2] not in ("-nan",) else "nan"
    if math.isnan(mean):
        report.number("calc_eq_node %d %s mean" % (p, position.path), str(got).lstrip("-"),
                      "nan", 0, "share")
    else:
        report.number("calc_eq_node %d %s mean" % (p, position.path), got, mean,
                      SHARE_TOL + estimates, "share")


def check_strategy_list(report, game, position, lines):
    """show_strategy_pp: the order by equity, and the shares of show_strategy."""
    share = order_equities(game, position)
    check_listed(report, "show_strategy_pp %s" % position.path, share, lines,
                 len(position.board) == 5)
    rows = game.strategy.get((id(position.node), position.dealt))
    by_name = {combo_name(c): c for c in share}
    for l in lines[:-1]:
        name, rest = l.split(":")
        got = [float(x) for x in rest.split()]
        c = by_name.get(name)
        if c is None or rows is None:
            continue
        for k, (g, row) in enumerate(zip(got, rows)):
            report.number("show_strategy_pp %s %s %d" % (position.path, name, k), g,
                          row.get(c, 0.0), 5e-7 + 1e-9, "listing")


def check_frequencies(report, game, position, line_text, global_text):
    level = len(position.dealt)
    runouts = all_runouts(game, level)
    want_line = line_frequency(game, position, runouts)
    want_global = line_frequency(game, position, [position.dealt])
    for what, text, want in (("calc_line_freq", line_text, want_line),
                             ("calc_global_freq", global_text, want_global)):
        report.number("%s %s" % (what, position.path), float(text), want,
                      (FREQ_TOL + brc.estimate_error(game.root)) * max(1e-3, abs(want)), "freq")


# ---- scenarios -----------------------------------------------------------------------------

RIVER = cards("Ks Qd 7h 4c 2s")
# A weight above 1: ranges at positions are clamped to 1, the starting weights are not.
RIVER_OOP = weighted(RIVER, (1.0, "KK QQ AKs KQs JTs T9s"), (0.5, "AKo 44 A5s"), (0.75, "AJo"),
                     (1.5, "QJs"))
RIVER_IP = weighted(RIVER, (1.0, "AA JJ AQs KJs 98s"), (0.25, "KQo A4s"), (0.5, "76s 55"))

TURN = cards("Ks Qs 7h 4h")
FLOP = cards("Ks Kd 7s")

# key, board, pot, lines, OOP range, IP range, iterations, setting commands, positions
SCENARIOS = [
    ("river", RIVER, 100, [[0, 0], [0, 60, 180, 180], [50, 150, 150], [100]],
     RIVER_OOP, RIVER_IP, 100, [],
     ["r", "r:0", "r:0:c", "r:0:b50", "r:0:b50:b150", "r:0:c:b60:b180", "r:0:b100:f",
      "r:0:c:c"]),
    ("turn", TURN, 100, brc.TURN_LINES, brc.TURN_OOP, brc.TURN_IP, 100, [],
     ["r:0", "r:0:c", "r:0:b30:b90", "r:0:c:c", "r:0:c:c:2d", "r:0:c:c:Jh:c", "r:0:c:c:Jh:c:b40",
      "r:0:b30:c:9c:c", "r:0:b30:c:9c:b80", "r:0:b30:c:Ah"]),
    # Clubs and diamonds are interchangeable on this board: a diamond river reads the club
    # node with its combos relabelled.
    ("turn_isomorphism", TURN, 100, brc.TURN_LINES, brc.TURN_OOP, brc.TURN_IP, 100,
     ["set_isomorphism 1 1"],
     ["r:0:c", "r:0:c:c:2d", "r:0:c:c:Jd:c", "r:0:c:c:Jc:c:b40", "r:0:b30:c:9c:b80"]),
    # River averages made, then switched off: ranges and frequencies follow the current river
    # strategy, as show_strategy does.
    ("turn_river_switched_off", TURN, 100, brc.TURN_LINES, brc.TURN_OOP, brc.TURN_IP, 100,
     [brc.SOLVED, "enable_river_strategy 0"],
     ["r:0:c:c:Jh:c", "r:0:c:c:Jh:c:b40", "r:0:b30:c:9c:c", "r:0:b30:c:9c:b80"]),
    # Flop isomorphism: hearts and clubs are dealt once, so a heart turn reads the club node.
    ("flop", FLOP, 100, [[0, 0, 0, 0], [0, 0, 0, 50], [0, 0, 40], [50, 50]],
     weighted(FLOP, (1.0, "AA 76s"), (0.5, "QJs")),
     weighted(FLOP, (1.0, "QQ 98s"), (0.5, "A7s")), 100, [],
     ["r", "r:", "r:0", "r:0:c", "r:0:b50", "r:0:c:c", "r:0:c:c:Th", "r:0:c:c:Tc:c",
      "r:0:c:c:7h:c:b50", "r:0:c:c:As:b40"]),
    # A deck from the six up with river decisions below the flop: the river frequency sums
    # over every (turn, river) deal, on two threads.
    ("flop_river_short_deck", FLOP, 100,
     [[0, 0, 0, 0, 0, 0], [0, 0, 0, 0, 50], [0, 0, 0, 0, 0, 50]],
     weighted(FLOP, (1.0, "AA"), (0.5, "76s")), weighted(FLOP, (1.0, "QQ"), (0.5, "98s")), 100,
     ["set_low_card 6", "set_threads 2"],
     ["r:0", "r:0:c:c:Th:c:c", "r:0:c:c:Th:c:c:8d:c", "r:0:c:c:6s:c:c:Ac:b50"]),
]


class Scenario:
    def __init__(self, spec):
        (self.name, board, pot, lines, oop, ip, iterations, settings,
         self.paths) = spec
        self.game, self.queries, script = brc.prepare(
            (self.name, board, pot, lines, oop, ip, iterations, settings), self.reads)
        game = self.game
        game.start = (oop, ip)
        game.current = (oop, ip)
        game.current_board = tuple(board)
        script = "\n".join(l for l in script.split("\n") if l not in ("calc_results", "echo @results")
                            and not l.startswith("echo $")) + "\n"
        asks = ["calc_eq OOP", "calc_eq IP", "calc_eq_pp OOP"]
        for pos in self.positions:
            asks += ["show_range OOP " + pos.path, "show_range IP " + pos.path,
                     "show_probs " + pos.path, "calc_eq_node OOP " + pos.path,
                     "calc_eq_node IP " + pos.path, "calc_line_freq " + pos.path,
                     "calc_global_freq " + pos.path]
            if pos.node.children and not pos.split and not pos.is_root:
                asks += ["show_strategy_pp " + pos.path, "calc_ev_pp OOP " + pos.path]
        # A range set after the build changes the board equities but no position's range;
        # OOP combos that hold the ace of clubs or diamonds then face no compatible hand.
        self.late_ip = weighted(board, (1.0, "AcAd"))
        last = self.positions[-1].path
        asks += [brc.range_line("IP", self.late_ip), "calc_eq OOP", "show_range IP " + last,
                 "show_probs " + last, "show_range OOP"]
        self.asks = asks
        script += "".join("echo @ask_%d\n%s\n" % (k, a) for k, a in enumerate(asks))
        self.script = script

    def reads(self, game):
        """Every decision on the way to a position under every card of its street (the line
        frequencies sum over them), and each decision position under its own cards."""
        self.positions = [Position(game, p) for p in self.paths]
        wanted = {}
        for pos in self.positions:
            for node, _, _ in pos.decisions:
                for ctx in brc.contexts(game, node):
                    wanted[(id(node), ctx)] = (node, ctx)
            if pos.node.children and not pos.split:
                wanted[(id(pos.node), pos.dealt)] = (pos.node, pos.dealt)
        return list(wanted.values())

    def answers(self, out):
        """The output lines of each ask, keyed by its index."""
        got, current = {}, None
        for l in out:
            if l.startswith("@ask_"):
                current = got.setdefault(int(l[5:]), [])
            elif current is not None:
                current.append(l)
        return got

    def check(self, output):
        report, out = start_check(self, output)
        if out is None:
            return report
        game = self.game
        got = self.answers(out)
        k = 0

        def take():
            nonlocal k
            lines = got.get(k, [])
            k += 1
            return lines

        check_board_equity(report, game, 0, take())
        check_board_equity(report, game, 1, take())
        check_board_equity_list(report, game, 0, take())
        for pos in self.positions:
            for p in (0, 1):
                check_show_range(report, game, pos, p, (take() or [""])[0])
            check_show_probs(report, game, pos, (take() or ["?"])[0])
            for p in (0, 1):
                check_node_equity(report, game, pos, p, take())
            line_text, global_text = (take() or ["nan"])[0], (take() or ["nan"])[0]
            check_frequencies(report, game, pos, line_text, global_text)
            if pos.node.children and not pos.split and not pos.is_root:
                check_strategy_list(report, game, pos, take())
                check_listed(report, "calc_ev_pp %s" % pos.path, order_equities(game, pos),
                             take(), len(pos.board) == 5)
        take()
        game.current = (game.start[0], self.late_ip)
        check_board_equity(report, game, 0, take())
        check_show_range(report, game, self.positions[-1], 1, (take() or [""])[0])
        check_show_probs(report, game, self.positions[-1], (take() or ["?"])[0])
        check_show_range(report, game, Position(game, "r"), 0, (take() or [""])[0])
        return report


def start_check(scenario, output):
    """A report and the program's lines without solver messages, with the strategies read
    back stored in the scenario's game; no lines (None) when the program failed."""
    stdout, status = output
    out = [l for l in stdout.split("\n") if l and not l.startswith("SOLVER:")]
    report = Report()
    errors, ask = [], None
    for l in out:
        if l.startswith("@ask_"):
            ask = scenario.asks[int(l[5:])]
        elif l.startswith("ERROR"):
            errors.append("%s (%s)" % (l, ask))
    if status != 0:
        errors.append("exit status %d" % status)
    if errors:
        report.problems.append("program error: " + errors[0])
        return report, None
    before = out[:next((i for i, l in enumerate(out) if l.startswith("@ask_")), len(out))]
    blocks = brc.strategy_blocks(before)
    if len(blocks) != len(scenario.queries):
        report.problems.append("%d strategy blocks for %d reads" % (
            len(blocks), len(scenario.queries)))
        return report, None
    game = scenario.game
    report.problems += brc.store_strategies(game, scenario.queries, blocks, game.start)
    return report, out


def run_scenarios(program, scenarios):
    """Runs the scenarios' scripts two at a time, checks each output, prints a line per
    scenario; 1 if any failed, else 0."""
    running = [brc.start_program(program, s.script) for s in scenarios[:2]]
    failed = 0
    for k, scenario in enumerate(scenarios):
        output = brc.finish_program(running[k])
        if k + 2 < len(scenarios):
            running.append(brc.start_program(program, scenarios[k + 2].script))
        report = scenario.check(output)
        if report.problems:
            failed += 1
            print("FAIL %s" % scenario.name)
            for problem in report.problems[:20]:
                print("     " + problem)
            if len(report.problems) > 20:
                print("     ... %d problems in all" % len(report.problems))
        else:
            print("ok   %s (%d numbers; largest differences: %s)" % (
                scenario.name, report.count,
                ", ".join("%s %.2g" % kv for kv in sorted(report.worst.items()))))
    return 1 if failed else 0


def main():
    args = sys.argv[1:]
    program = args[0]
    if "--break" in args:
        BROKEN.add(args[args.index("--break") + 1])
    names = [a for a in args[1:] if not a.startswith("--") and a not in BROKEN]
    chosen = [s for s in SCENARIOS if not names or s[0] in names]
    brc.check_evaluator()
    sys.exit(run_scenarios(program, [Scenario(s) for s in chosen]))


if __name__ == "__main__":
    main()
