#!/usr/bin/env python3
"""Checks calc_results against a best-response reference of its own.

For each scenario the program solves a small spot for a fixed number of iterations (well
short of convergence), prints every decision node's per-combo strategy with show_strategy
(for every dealt card where the node lies on a later street than the root) and its results
with calc_results. The reference below knows nothing of the program's code: it has its own
seven-card evaluator, deals the cards still to come, applies card removal between the two
hands, pays the pot by the line rules (amounts are hand totals; a player who folds loses
what he has put in, the other wins the pot and that; a showdown pays the pot and the
opponent's total to the better hand and splits the pot on a tie), and computes under the
printed strategies each player's EV and best-response value, counted as calc_results counts
them: what the player takes from the pot less what he puts in, so the two EVs add up to the
pot.

Compared: EV OOP, EV IP, OOP's MES, IP's MES and the exploitability ((MES OOP + MES IP) -
(EV OOP + EV IP)) / 2, read from the result variables (six decimals). Also checked: each
node's strategy rows sum to 1 for the acting player's combos that are in range and not on
the board, and are 0 for combos out of range.

Tolerance: (5e-7 + 2 x estimate_error) x (pot + largest line amount) + 1e-6 chips, the
estimates' part derived at estimate_error: shares the program takes through the processor's
reciprocal estimate differ in their last bits from those show_strategy printed. The program
keeps strategies, reach and values in single precision (about 6e-8 relative per operation), sums a few dozen
terms per value and, where turn and river are dealt, some two thousand boards, so its EVs
carry errors of a few 1e-7 of the largest stake, varying with the threads' order of
summation; the printed six decimals add 5e-7. The agreement seen is within 2e-5, at least
six times below the bound; a wrong pay-off, a missed card removal or a strategy read from
the wrong board moves the figures by far more (the strategy of a neighbouring river card:
2.4 chips).
Strategies are read after more than averaging delay + 2 iterations (the averaged strategy)
or before the delay (the current one): at exactly delay + 2 the query still shows the
current strategy while the results already use the average, by design of the queries.
Some scenarios switch the river average strategies off once the solve has ended: the river
averages made until then stay, and both the results and show_strategy must read the current
river strategy then.
Usage: best_response_check.py PROGRAM [--all]
"""
import functools
import itertools
import operator
import subprocess
import sys
import tempfile

RANKS = "23456789TJQKA"
SUITS = "cdhs"


def card(text):
    return SUITS.index(text[1].lower()) * 13 + RANKS.index(text[0].upper())


def card_text(c):
    return RANKS[c % 13] + SUITS[c // 13]


def cards(text):
    return [card(t) for t in text.split()]


# The external combo order: card code rank*4 + suit, pairs by the higher code, then the lower.
def _combo_order():
    order = []
    for hi in range(1, 52):
        for lo in range(hi):
            a, b = (lo % 4) * 13 + lo // 4, (hi % 4) * 13 + hi // 4
            order.append((min(a, b), max(a, b)))
    return order


COMBO_ORDER = _combo_order()


# ---- seven-card evaluator ----------------------------------------------------------------

def _straight_high(ranks, low):
    # The ace also plays below the lowest rank in play (A2345; A6789 in a deck from the six).
    present = set(ranks)
    if 12 in present:
        present.add(low - 1)
    for top in range(12, low + 2, -1):
        if all(r in present for r in range(top - 4, top + 1)):
            return top
    return None


def hand_value(hand, low=0):
    """A comparable value of the best five of five to seven cards: (category, ranks...);
    low is the lowest rank in play (0 the deuce)."""
    ranks = sorted((c % 13 for c in hand), reverse=True)
    by_suit = {}
    for c in hand:
        by_suit.setdefault(c // 13, []).append(c % 13)
    flush = next((sorted(v, reverse=True) for v in by_suit.values() if len(v) >= 5), None)
    if flush:
        top = _straight_high(flush, low)
        if top is not None:
            return (8, top)
    counts = {}
    for r in ranks:
        counts[r] = counts.get(r, 0) + 1
    groups = sorted(counts.items(), key=lambda kv: (kv[1], kv[0]), reverse=True)
    (r0, n0), (r1, n1) = groups[0], groups[1]
    if n0 == 4:
        return (7, r0, max(r for r in ranks if r != r0))
    if n0 == 3 and n1 >= 2:
        return (6, r0, r1)
    if flush:
        return (5,) + tuple(flush[:5])
    top = _straight_high(ranks, low)
    if top is not None:
        return (4, top)
    if n0 == 3:
        return (3, r0) + tuple([r for r in ranks if r != r0][:2])
    if n0 == 2 and n1 == 2:
        return (2, r0, r1, max(r for r in ranks if r not in (r0, r1)))
    if n0 == 2:
        return (1, r0) + tuple([r for r in ranks if r != r0][:3])
    return (0,) + tuple(ranks[:5])


# Known hands, strongest first within each group; equal neighbours marked "=". Each group
# comes with the lowest rank in play.
EVALUATOR_CHECKS = [
    (0, ["As Ks Qs Js Ts 2c 3d", "9h 8h 7h 6h 5h Ah Kh", "5d 4d 3d 2d Ad Kc Kh",
     "Kc Kd Kh Ks 2c 3c 4d", "Qc Qd Qh Qs Ac 2d 3h", "Ac Ad Ah Kc Kd Kh 2s",
     "Ac Ad Ah Qc Qd Qh Ks", "2c 2d 2h Ac Ad 3c 4c", "Ah Jh 9h 7h 4h 3h 2h",
     "Ah Jh 9h 7h 3h Kd Ks", "Tc 9d 8h 7s 6c 5d Ad", "6c 5d 4h 3s 2c Kd Kh",
     "5c 4d 3h 2s Ac Kd Qh", "Ac Ad Ah Kc Qd 2s 3h", "Ac Ad Kc Kd Qc Qd Jh",
     "=Ac Ad Kc Kd Qc 2d 3h", "Ac Ad Kc Kd Jc Jd 2h", "Ac Ad Kc Qd Jh 2s 3c",
     "Ac Kd Qh Js 9c 8d 7h", "=Ac Kd Qh Js 9c 2d 3h", "Ac Kd Qh Js 8c 7d 6h"]),
    # The board plays: both hands tie; a pair kicker beyond the fifth card does not count.
    (0, ["Ac Kd Qh Js 9c 2d 3h", "=Ac Kd Qh Js 9c 4d 5h"]),
    (0, ["Ac Ad Kh Qs Jc 2d 3h", "=Ac Ad Kh Qs Jc 4d 5h"]),
    # From the six up the ace closes the lowest straight A6789, and no more A2345.
    (4, ["Ah 6h 7h 8h 9h Kd Kc", "Ah 6h 7h Kh Qh 8s 9c", "6c 7d 8h 9s Ts Ad Kd",
         "As 6c 7d 8h 9s Kd Kh", "Kc Kd Kh As 6c 7d 8h"]),
    (0, ["As 2c 3d 4h 5s Kd Kh", "Kc Kd Kh As 6c 7d 8h", "As 6c 7d 8h 9s Kd Kh"]),
]


def check_evaluator():
    for low, group in EVALUATOR_CHECKS:
        previous = None
        for entry in group:
            equal = entry.startswith("=")
            value = hand_value(cards(entry.lstrip("=")), low)
            if previous is not None and (value != previous if equal else not value < previous):
                raise AssertionError("evaluator: %s against its neighbour" % entry)
            previous = value


VALUES = {}   # (hand, five-card board mask, low rank) -> hand value, shared by the scenarios


# ---- betting lines -------------------------------------------------------------------------

class Node:
    def __init__(self, key, steps):
        self.key = key              # amount of the action that leads here; -1 fold
        self.children = {}
        self.player = 0             # to act at a decision; at a fold leaf the folder
        self.street = 0             # 0 on the root street, one more per finished street
        self.level = 0              # the bet to match
        self.invested = [0, 0]
        self.steps = steps          # path steps from r:0, "*" where a card goes
        self.check_made = False
        self.bets = 0

    def ordered(self):
        return [self.children[k] for k in sorted(self.children, reverse=True)]


def _child(node, key, step):
    child = node.children.get(key)
    created = child is None
    if created:
        child = node.children[key] = Node(key, node.steps + [step])
    return child, created


def add_line(root, amounts):
    node = root
    for value in amounts:
        a = int(value)
        step = "b%d" % a if a > node.level else "c"
        child, created = _child(node, a, step)
        child.invested = list(node.invested)
        child.invested[node.player] = a
        child.level, child.street = a, node.street
        if a > node.level:
            child.player, child.bets, child.check_made = 1 - node.player, node.bets + 1, False
        elif node.bets == 0 and not node.check_made:
            child.player, child.bets, child.check_made = 1 - node.player, 0, True
        else:
            child.player, child.bets, child.check_made = 0, 0, False
            child.street = node.street + 1
            child.steps = node.steps + ["c", "*"]
        if created and (child.bets > 0 or child.check_made):
            close, _ = _child(child, a, "c")
            close.invested, close.level, close.street = [a, a], a, child.street
            if child.bets > 0:
                fold, _ = _child(child, -1, "f")
                fold.player, fold.street = child.player, child.street
                fold.invested = list(child.invested)
        node = child


def decision_nodes(root):
    stack = [root]
    while stack:
        node = stack.pop()
        if node.children:
            yield node
            stack.extend(node.ordered())


# Shares taken through the reciprocal estimate: the program's own reading of a share and the one
# show_strategy printed (the same row through another kernel, or through 1 less the other
# shares) are each within 6.25 x 2^-24 of the quotient on any processor (run_cases.py derives
# it).
SHARE_ESTIMATE = 12.5 * 2.0**-24


def estimate_error(root):
    """The bound, relative to the total weight, on how far a sum of products of shares along the
    tree (a value, a reach, a line frequency) moves when every share moves by SHARE_ESTIMATE: at
    each of the D decisions of the longest line the k shares of its actions move by at most k x
    SHARE_ESTIMATE together, D k SHARE_ESTIMATE in all (1.3e-5 for six decisions of three
    actions)."""
    def depth(node):
        return 1 + max(depth(c) for c in node.children.values()) if node.children else 0
    actions = max(len(n.children) for n in decision_nodes(root))
    return depth(root) * actions * SHARE_ESTIMATE


# ---- reference evaluation ------------------------------------------------------------------

class Game:
    def __init__(self, board, pot, ranges, root, low):
        self.board = tuple(board)
        self.low = low
        self.deck = [c for c in range(52) if c % 13 >= low]
        self.pot = pot
        self.root = root
        self.root_street = len(board) - 2       # 1 flop, 2 turn, 3 river
        dead = set(board)
        self.hands = []
        self.weights = []
        for player in (0, 1):
            hs = [h for h, w in ranges[player].items() if w > 0 and not (set(h) & dead)]
            self.hands.append(hs)
            self.weights.append([ranges[player][h] for h in hs])
        self.strategy = {}   # (node id, dealt cards) -> per child {combo: probability}
        # Per player and hand: (index, hand) of the opponent's hands sharing no card with it.
        self.compatible = [[[(k, j) for k, j in enumerate(self.hands[1 - p]) if not set(h) & set(j)]
                            for h in self.hands[p]] for p in (0, 1)]

    @functools.lru_cache(maxsize=None)
    def _sign(self, h, j, board):
        """Mean of +1 win, -1 loss, 0 tie for h against j over every completion of the board."""
        used = board | set(h) | set(j)
        rest = [c for c in self.deck if c not in used]
        base, known = sum(1 << c for c in board), tuple(board)
        total, count = 0, 0
        for extra in itertools.combinations(rest, 5 - len(board)):
            mask = base
            for c in extra:
                mask |= 1 << c
            a = VALUES.get((h, mask, self.low))
            if a is None:
                a = VALUES[(h, mask, self.low)] = hand_value(h + known + extra, self.low)
            b = VALUES.get((j, mask, self.low))
            if b is None:
                b = VALUES[(j, mask, self.low)] = hand_value(j + known + extra, self.low)
            total += (a > b) - (a < b)
            count += 1
        return total / count

    def values(self, node, board, reach, p):
        """Counterfactual values and best-response values of p's hands (opponent reach in)."""
        o = 1 - p
        mine, theirs = self.hands[p], self.hands[o]
        n = len(mine)
        if node.children and len(board) < 2 + self.root_street + node.street:
            ev, br = [0.0] * n, [0.0] * n
            used = set(board)
            deal = [c for c in self.deck if c not in used]
            for c in deal:
                sub = [0.0 if c in j else r for j, r in zip(theirs, reach)]
                cev, cbr = self.values(node, board + (c,), sub, p)
                for i, h in enumerate(mine):
                    if c not in h:
                        ev[i] += cev[i]
                        br[i] += cbr[i]
            share = 1.0 / (len(deal) - 4)   # the cards that neither hand holds
            ev = [v * share for v in ev]
            return ev, [v * share for v in br]
        if not node.children:
            # Opponent hands that meet the board have no reach here (the deal zeroed them).
            ev = [0.0] * n
            dealt = frozenset(board)
            for i, h in enumerate(mine):
                if dealt.intersection(h):
                    continue
                live = [(j, reach[k]) for k, j in self.compatible[p][i] if reach[k] != 0.0]
                if node.key < 0:
                    folded = node.invested[node.player]
                    won = -folded if node.player == p else self.pot + folded
                    ev[i] = won * sum(r for _, r in live)
                    continue
                half, stake = self.pot / 2, self.pot / 2 + node.invested[0]
                ev[i] = sum(r * (half + stake * (self._sign(h, j, dealt) if h < j
                                                 else -self._sign(j, h, dealt)))
                            for j, r in live)
            return ev, list(ev)
        rows = self.strategy[(id(node), board[len(self.board):])]
        children = node.ordered()
        if node.player == p:
            ev, br = [0.0] * n, [None] * n
            for child, row in zip(children, rows):
                cev, cbr = self.values(child, board, reach, p)
                for i, h in enumerate(mine):
                    ev[i] += row.get(h, 0.0) * cev[i]
                    br[i] = cbr[i] if br[i] is None else max(br[i], cbr[i])
            return ev, br
        ev, br = [0.0] * n, [0.0] * n
        for child, row in zip(children, rows):
            sub = [r * row.get(j, 0.0) for j, r in zip(theirs, reach)]
            cev, cbr = self.values(child, board, sub, p)
            ev = [a + b for a, b in zip(ev, cev)]
            br = [a + b for a, b in zip(br, cbr)]
        return ev, br

    def results(self):
        pairs = 0.0
        for h, wh in zip(self.hands[0], self.weights[0]):
            for j, wj in zip(self.hands[1], self.weights[1]):
                if not set(h) & set(j):
                    pairs += wh * wj
        out = {}
        for p, name in ((0, "oop"), (1, "ip")):
            ev, br = self.values(self.root, self.board, list(self.weights[1 - p]), p)
            out["ev_" + name] = sum(w * v for w, v in zip(self.weights[p], ev)) / pairs
            out["mes_" + name] = sum(w * v for w, v in zip(self.weights[p], br)) / pairs
        out["exploitability"] = ((out["mes_oop"] + out["mes_ip"])
                                 - (out["ev_oop"] + out["ev_ip"])) / 2
        return out


# ---- scenarios -----------------------------------------------------------------------------

def hand_set(spec, board):
    """Combos named as "AsKh" or by class ("AA", "KQs", "T9o", "AK" for all sixteen), minus
    those on the board."""
    dead = set(board)
    out = set()
    for item in spec.split():
        if len(item) == 4:
            out.add(tuple(sorted((card(item[:2]), card(item[2:])))))
            continue
        r1, r2, kind = RANKS.index(item[0]), RANKS.index(item[1]), item[2:]
        for s1 in range(4):
            for s2 in range(4):
                if (r1 == r2 and s1 >= s2) or (kind == "s" and s1 != s2) or (
                        kind == "o" and s1 == s2):
                    continue
                out.add(tuple(sorted((s1 * 13 + r1, s2 * 13 + r2))))
    return sorted(c for c in out if not set(c) & dead)


def weighted(board, *groups):
    rng = {}
    for weight, spec in groups:
        for combo in hand_set(spec, board):
            rng[combo] = weight
    return rng


# In a scenario's setting commands: those after it run once the solve has ended.
SOLVED = "@solved"

RIVER = cards("Ks Qd 7h 4c 2s")
SHARED = cards("Ah 9d 6c 3s 2h")
TURN = cards("Ks Qs 7h 4h")
FLOP = cards("Ks Kd 7s")
SHORT = cards("As 9d 8h 7c")
TURN_LINES = [[0, 0, 0, 0], [0, 0, 0, 40, 120, 120], [30, 30, 30, 30], [30, 30, 80], [30, 90, 90]]
TURN_OOP = weighted(TURN, (1.0, "AA JTs 65s"), (0.5, "33"))
TURN_IP = weighted(TURN, (1.0, "KK QQ 98s"), (0.75, "JJ AKs"))

SCENARIOS = [
    # name, board, pot, lines, OOP range, IP range, iterations, setting commands;
    # 100 iterations read the averaged strategy, 40 and 70 the current one (delay 60).
    ("river: three openings, raises and re-raise", RIVER, 100,
     [[0, 0], [0, 60, 180, 180], [50, 150, 150], [100], [50, 150, 400]],
     weighted(RIVER, (1.0, "KK QQ 77 AKs KQs QJs JTs T9s 65s"), (0.5, "AKo AQo KJo 44 22 A5s"),
              (0.75, "AJo KTo")),
     weighted(RIVER, (1.0, "AA JJ TT 99 AQs KJs QTs 98s 87s"), (0.25, "KQo QJo A4s 53s"),
              (0.5, "76s 55 33 Q9s")),
     100, []),
    ("river: river strategy switched off after averaging", RIVER, 100,
     [[0, 0], [0, 60, 180, 180], [50, 150, 150], [100], [50, 150, 400]],
     weighted(RIVER, (1.0, "KK QQ 77 AKs KQs QJs JTs T9s 65s"), (0.5, "AKo AQo KJo 44 22 A5s")),
     weighted(RIVER, (1.0, "AA JJ TT 99 AQs KJs QTs 98s 87s"), (0.5, "76s 55 33 Q9s")),
     100, [SOLVED, "enable_river_strategy 0"]),
    # Both ranges are built from aces, kings, sixes and nines, so blockers decide a lot.
    ("river: ranges sharing their cards", SHARED, 60,
     [[0, 0], [0, 75], [40, 120, 120], [40, 120, 300]],
     weighted(SHARED, (1.0, "AKs AK KK A9o 99 K6s 66"), (0.5, "AQo KQo 96s 54s")),
     weighted(SHARED, (1.0, "AKo KQs K9s A6s 69s"), (0.5, "KK QQ A5s 87s"), (0.75, "AQs Q9s")),
     40, []),
    ("turn: river cards dealt", TURN, 100, TURN_LINES, TURN_OOP, TURN_IP, 70, []),
    # The river average strategies switched off once averaging has begun: the averages made
    # meanwhile stay, but results and strategies both read the current river strategy.
    ("turn: river strategy switched off after averaging", TURN, 100, TURN_LINES, TURN_OOP, TURN_IP,
     100, [SOLVED, "enable_river_strategy 0"]),
    ("turn: river strategy switched off after averaging, isomorphism", TURN, 100, TURN_LINES,
     TURN_OOP, TURN_IP, 100, ["set_isomorphism 1 1", SOLVED, "enable_river_strategy 0"]),
    # Clubs and diamonds are interchangeable on this board; whole classes keep the ranges
    # symmetric, which the build asks of an isomorphic tree.
    ("turn: river cards dealt, isomorphism", TURN, 100, TURN_LINES, TURN_OOP, TURN_IP, 70,
     ["set_isomorphism 1 1"]),
    # Every decision on the flop: showdowns deal turn and river (isomorphism is on for flops).
    ("flop: turn and river dealt at showdown", FLOP, 100, [[0, 0], [0, 100], [50, 150]],
     weighted(FLOP, (1.0, "AA 76s"), (0.5, "QJs")),
     weighted(FLOP, (1.0, "QQ 98s"), (0.5, "A7s")),
     80, []),
    # Turn decisions under flop isomorphism: hearts and clubs are dealt once, so a query on a
    # heart turn reads the club node with its combos relabelled.
    ("flop: turn cards dealt, isomorphism", FLOP, 100,
     [[0, 0, 0, 0], [0, 0, 0, 50], [0, 0, 40], [50, 50]],
     weighted(FLOP, (1.0, "AA 76s"), (0.5, "QJs")),
     weighted(FLOP, (1.0, "QQ 98s"), (0.5, "A7s")),
     100, []),
    # A deck from the six up: 32 river cards, and A6789 is the lowest straight.
    ("turn: deck from the six", SHORT, 100,
     [[0, 0, 0, 0], [0, 0, 0, 60], [40, 40, 40, 40], [40, 40, 120], [40, 120, 120]],
     weighted(SHORT, (1.0, "66 KK JTs"), (0.5, "A9o")),
     weighted(SHORT, (1.0, "88 T6s AKo"), (0.75, "QJs")),
     100, ["set_low_card 6"]),
]

# Flop spots with river decisions, one per river storage form (float; 16-bit average; block
# coded and entropy coded streams): some seven thousand strategy reads each, so they run only
# with --all.
SLOW_SCENARIOS = [
    ("flop to river, compression %s" % level, FLOP, 100, [[0, 0, 0, 0, 0, 0], [0, 0, 0, 0, 50]],
     weighted(FLOP, (1.0, "AA")), weighted(FLOP, (1.0, "QQ"), (0.5, "98s")),
     100, ["set_compression " + level])
    for level in ("none", "fast", "medium", "max")]


def range_line(player, rng):
    return "set_range %s %s" % (player, " ".join(
        "%.17g" % rng.get(combo, 0.0) for combo in COMBO_ORDER))


def contexts(game, node):
    """The dealt cards under which a decision node's strategy is read."""
    out = [()]
    for _ in range(node.street):
        out = [ctx + (c,) for ctx in out for c in game.deck
               if c not in game.board and c not in ctx]
    return out


def node_path(node, ctx):
    dealt = iter(ctx)
    return ":".join(["r", "0"] + [card_text(next(dealt)) if s == "*" else s for s in node.steps])


NAMES = ["ev_oop", "ev_ip", "mes_oop", "mes_ip", "exploitability", "iterations"]


def prepare(scenario, reads=None):
    """The reference game, the strategy reads and the program's script of a scenario; reads,
    when given, chooses the reads from the game (every decision under every card else)."""
    name, board, pot, lines, oop, ip, iterations, settings = scenario
    root = Node(0, [])
    for line in lines:
        add_line(root, line)
    low = next((int(c.split()[1]) - 2 for c in settings if c.startswith("set_low_card")), 0)
    game = Game(board, pot, (oop, ip), root, low)
    queries = reads(game) if reads else [(node, ctx) for node in decision_nodes(root)
                                         for ctx in contexts(game, node)]
    after = settings.index(SOLVED) if SOLVED in settings else len(settings)
    script = ["set_threads 1", "set_info_freq 1000000"] + settings[:after] + ["set_pot 0 0 %d" % pot,
              "set_board " + " ".join(card_text(c) for c in board),
              range_line("OOP", oop), range_line("IP", ip)]
    script += ["add_line " + " ".join(str(a) for a in line) for line in lines]
    script += ["build_tree", "go %d steps" % iterations, "wait_for_solver"] + settings[after + 1:]
    script += ["calc_results"]
    script += ["echo @results"] + ["echo $solver_" + n for n in NAMES]
    for node, ctx in queries:
        script += ["echo @node", "show_strategy " + node_path(node, ctx)]
    return game, queries, "\n".join(script) + "\n"


def start_program(program, script):
    """Starts the program on the script; its output goes to a temporary file."""
    source, sink = tempfile.TemporaryFile(), tempfile.TemporaryFile()
    source.write(script.encode())
    source.seek(0)
    proc = subprocess.Popen([program, "-k"], stdin=source, stdout=sink)
    return proc, source, sink


def finish_program(started):
    proc, source, sink = started
    status = proc.wait(timeout=600)
    sink.seek(0)
    stdout = sink.read().decode()
    source.close()
    sink.close()
    return stdout, status


def strategy_blocks(out):
    """The show_strategy answers that follow the "@node" marks of the output lines."""
    blocks, current = [], None
    for l in out:
        if l == "@node":
            current = []
        elif l == "END" and current is not None:
            blocks.append(current)
            current = None
        elif current is not None:
            current.append(l.split())
    return blocks


def store_strategies(game, queries, blocks, ranges):
    """Keeps each block's rows as the strategy of its query; problems of the rows found."""
    problems = []
    inside = [[i for i, c in enumerate(COMBO_ORDER) if rng.get(c, 0.0) > 0] for rng in ranges]
    outside = [operator.itemgetter(*[i for i, c in enumerate(COMBO_ORDER) if rng.get(c, 0.0) <= 0])
               for rng in ranges]
    for (node, ctx), block in zip(queries, blocks):
        path = node_path(node, ctx)
        dead = set(game.board) | set(ctx)
        rows = [{} for _ in block]
        for position in inside[node.player]:
            combo = COMBO_ORDER[position]
            shares = [float(row[position]) for row in block]
            if not set(combo) & dead and abs(sum(shares) - 1) > 1e-5:
                problems.append("%s %s: shares sum to %.9g" % (
                    path, card_text(combo[1]) + card_text(combo[0]), sum(shares)))
            for row, share in zip(rows, shares):
                row[combo] = share
        if any(set(outside[node.player](row)) != {"0"} for row in block):
            problems.append("%s: a combo out of range has a share" % path)
        game.strategy[(id(node), ctx)] = rows
    return problems


def check(scenario, game, queries, output):
    """Problems found, the largest difference of the five results, the number of reads."""
    name, board, pot, lines, oop, ip, iterations, settings = scenario
    names = NAMES
    stdout, status = output
    out = [l for l in stdout.split("\n") if l and not l.startswith("SOLVER:")]
    errors = [l for l in out if l.startswith("ERROR")]
    if status != 0:
        errors.append("exit status %d" % status)
    if errors:
        return ["program error: " + errors[0]], None, len(queries)
    at = out.index("@results") + 1 if "@results" in out else len(out)
    got = dict(zip(names, (float(v) for v in out[at:at + len(names)])))
    blocks = strategy_blocks(out)
    problems = []
    if got.get("iterations") != iterations:
        problems.append("iterations %s, want %d" % (got.get("iterations"), iterations))
    if len(blocks) != len(queries):
        return problems + ["%d strategy blocks for %d queries" % (len(blocks), len(queries))], \
            None, len(queries)
    problems += store_strategies(game, queries, blocks, (oop, ip))
    want = game.results()
    largest = max(max(line) for line in lines)
    # An EV is a ratio of two such sums, pay-offs up to the stake: twice the estimates' error.
    tolerance = (5e-7 + 2 * estimate_error(game.root)) * (pot + largest) + 1e-6
    worst = 0.0
    for key in names[:5]:
        diff = abs(got[key] - want[key])
        worst = max(worst, diff)
        if diff > tolerance:
            problems.append("%s: program %.6f, reference %.6f (diff %.2g, tolerance %.2g)" % (
                key, got[key], want[key], diff, tolerance))
    return problems, worst, len(queries)


def main():
    program = sys.argv[1]
    scenarios = SCENARIOS + (SLOW_SCENARIOS if "--all" in sys.argv[2:] else [])
    check_evaluator()
    failed = 0
    prepared = [prepare(scenario) for scenario in scenarios]
    # Two programs run at a time while the reference works on the scenarios before them.
    running = [start_program(program, script) for _, _, script in prepared[:2]]
    for k, (scenario, (game, queries, _)) in enumerate(zip(scenarios, prepared)):
        output = finish_program(running[k])
        if k + 2 < len(prepared):
            running.append(start_program(program, prepared[k + 2][2]))
        problems, worst, count = check(scenario, game, queries, output)
        if problems:
            failed += 1
            print("FAIL %s" % scenario[0])
            for p in problems[:20]:
                print("     " + p)
        else:
            print("ok   %s (%d strategy reads, largest difference %.2g)" % (
                scenario[0], count, worst))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
