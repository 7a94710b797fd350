#!/usr/bin/env python3
"""Checks eval_hand, show_categories and show_category_names against a reference of its own.

The reference below shares no code with the program. It has its own hand values (the 32-bit
layout the program prints: category << 24 and five 4-bit rank fields, for three to seven
cards), its own description words, and its own made-hand and draw rules for every combo on
a board. The program is driven through standard input; every output line is compared.

eval_hand: every two-card combo added to each board of a set (5, 6 and 7 cards), under the
lowest cards 2..6 and several category orders. Under the natural order a hand is worth its
plain value, raised to the lowest straight (the ace below the lowest rank in play) or the
lowest straight flush where that ranks higher. Under another order a hand is worth its best
five cards under that order. A straight whose value names the lowest straight (top rank
field 3) is worded ace-to-five when its own cards are ace to five (cards below the lowest
rank are accepted), else from the lowest rank up.

show_categories: made-hand and draw codes of all 1326 combos on each board. With a raised
lowest card the classifier plays the short deck: the lowest straight counts under the
natural order, combos holding a card below the lowest rank get no category (board cards
below it are accepted as given), and outs come only from cards in play.

Usage: hand_class_check.py PROGRAM [--all]   (--all: the long series, minutes)
"""
import functools
import itertools
import os
import random
import subprocess
import sys

sys.dont_write_bytecode = True  # the import below leaves no cache in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from best_response_check import COMBO_ORDER, card_text, cards, hand_value  # noqa: E402

ACE = 12
NAMES = ["highcard", "pair", "twopair", "trips", "straight", "flush", "fullhouse", "quads",
         "straightflush"]
PLURAL = ["deuces", "treys", "fours", "fives", "sixes", "sevens", "eights", "nines", "tens",
          "jacks", "queens", "kings", "aces"]
SINGULAR = ["deuce", "trey", "four", "five", "six", "seven", "eight", "nine", "ten", "jack",
            "queen", "king", "ace"]
MADE_NAMES = ["nothing", "king_high", "ace_high", "low_pair", "third_pair", "second_pair",
              "underpair", "top_pair", "top_pair_tp", "overpair", "two_pair", "trips", "set",
              "straight", "flush", "fullhouse", "top_fullhouse", "quads", "straight_flush"]
DRAW_NAMES = ["no_draw", "4out_straight_draw", "8out_straight_draw", "flush_draw", "combo_draw"]


# ---- hand values ---------------------------------------------------------------------------

def pack(category, fields):
    value = category << 24
    for shift, rank in zip((16, 12, 8, 4, 0), fields):
        value |= rank << shift
    return value


@functools.lru_cache(maxsize=None)
def straight_top(mask):
    """Top rank of the highest straight among the ranks of the mask (the ace also below the
    deuce: ace-to-five has top 3), or None."""
    for top in range(ACE, 2, -1):
        need = [r if r >= 0 else ACE for r in range(top - 4, top + 1)]
        if all(mask >> r & 1 for r in need):
            return top
    return None


def plain_value(hand):
    """The value of three to seven distinct cards under the natural order, full deck."""
    flush = None
    if len(hand) >= 5:
        by_suit = [0, 0, 0, 0]
        for c in hand:
            by_suit[c // 13] += 1
        for s in range(4):
            if by_suit[s] >= 5:
                flush = sum(1 << (c % 13) for c in hand if c // 13 == s)
    return _value_of(tuple(sorted(c % 13 for c in hand)), flush)


@functools.lru_cache(maxsize=None)
def _value_of(ranks, flush):
    # ranks: the rank of every card, ascending; flush: the ranks of a suit holding five or more.
    n = len(ranks)
    counts = [0] * 13
    for r in ranks:
        counts[r] += 1
    ranks_desc = [r for r in range(ACE, -1, -1) if counts[r]]
    if flush is not None:
        top = straight_top(flush)
        if top is not None:
            return pack(8, [top])
    quads = [r for r in ranks_desc if counts[r] == 4]
    trips = [r for r in ranks_desc if counts[r] == 3]
    pairs = [r for r in ranks_desc if counts[r] == 2]
    if quads:
        q = quads[0]
        return pack(7, [q] + [r for r in ranks_desc if r != q][:1])
    if trips and (len(trips) > 1 or pairs) and n >= 5:
        t = trips[0]
        p = max([r for r in trips[1:]] + pairs)
        return pack(6, [t, p])
    if flush is not None:
        return pack(5, [r for r in range(ACE, -1, -1) if flush >> r & 1][:5])
    if len(ranks_desc) >= 5:
        top = straight_top(sum(1 << r for r in ranks_desc))
        if top is not None:
            return pack(4, [top])
    if trips:
        t = trips[0]
        return pack(3, [t] + [r for r in ranks_desc if r != t][:2])
    if len(pairs) >= 2:
        h, l = pairs[0], pairs[1]
        return pack(2, [h, l] + [r for r in ranks_desc if r not in (h, l)][:1])
    if pairs:
        p = pairs[0]
        return pack(1, [p] + [r for r in ranks_desc if r != p][:3])
    return pack(0, ranks_desc[:5])


def rank_mask(hand):
    mask = 0
    for c in hand:
        mask |= 1 << (c % 13)
    return mask


def category(value):
    return value >> 24


def lowest_straight_held(mask, low):
    return low > 0 and all(mask >> r & 1 for r in [ACE] + list(range(low, low + 4)))


def natural_value(hand, low):
    """The plain value, or the lowest straight (flush) of a raised lowest card where that
    ranks higher under the natural order."""
    value = plain_value(hand)
    if low == 0:
        return value
    ranks = 0
    suit_masks = [0] * 4
    for c in hand:
        ranks |= 1 << (c % 13)
        suit_masks[c // 13] |= 1 << (c % 13)
    if any(bin(m).count("1") >= 5 and lowest_straight_held(m, low) for m in suit_masks):
        return max(value, pack(8, [3]))
    if lowest_straight_held(ranks, low):
        return max(value, pack(4, [3]))
    return value


def five_card_options(five, low):
    """The values a five-card hand can be taken as: its plain value and, in a short deck,
    the lowest straight or straight flush it holds."""
    options = {plain_value(five)}
    if low > 0:
        if lowest_straight_held(rank_mask(five), low):
            suited = len({c // 13 for c in five}) == 1
            options.add(pack(8 if suited else 4, [3]))
    return options


def ordered_value(hand, low, order):
    """eval_hand's value: order lists the natural categories weakest first."""
    if order == list(range(9)):
        return natural_value(hand, low)
    position = {cat: i for i, cat in enumerate(order)}
    best = 0
    for five in itertools.combinations(hand, 5):
        for v in five_card_options(five, low):
            best = max(best, position[category(v)] << 24 | (v & 0xFFFFFF))
    return best


def fields(value):
    return [(value >> s) & 15 for s in (16, 12, 8, 4, 0)]


def describe(hand, value, low, order):
    cat = order[category(value)]
    r = fields(value)
    s = [SINGULAR[x] for x in r]
    if cat == 0 or cat == 5:
        return "".join(w + " " for w in s)
    if cat == 1:
        return "%s, %s %s %s kicker" % (PLURAL[r[0]], s[1], s[2], s[3])
    if cat == 2:
        return "%s and %s, %s kicker" % (PLURAL[r[0]], PLURAL[r[1]], s[2])
    if cat == 3:
        return "%s, %s %s kicker" % (PLURAL[r[0]], s[1], s[2])
    if cat in (4, 8):
        if r[0] == 3:
            base = low
            wheel = 1 << ACE | 0xF
            if cat == 8:
                held = [rank_mask([c for c in hand if c // 13 == k]) for k in range(4)]
            else:
                held = [rank_mask(hand)]
            if any((m & wheel) == wheel for m in held):
                base = 0
            return " ".join(SINGULAR[x] for x in range(base + 3, base - 1, -1)) + " ace"
        return "".join(SINGULAR[r[0] - k] + " " for k in range(5))
    if cat == 6:
        return "%s over %s" % (PLURAL[r[0]], PLURAL[r[1]])
    return "%s, %s kicker" % (PLURAL[r[0]], s[1])


def eval_line(text, hand, low, order):
    value = ordered_value(hand, low, order)
    line = "%s | %d cards | %08x | %13s | %s" % (
        text, len(hand), value, NAMES[order[category(value)]], describe(hand, value, low, order))
    return line[:255]


# ---- hand classifier -----------------------------------------------------------------------

def combo_cards():
    """The 1326 combos in the external order, the card written first (the higher of the
    code rank*4 + suit) first."""
    key = lambda c: (c % 13) * 4 + c // 13  # noqa: E731
    return [tuple(sorted(pair, key=key, reverse=True)) for pair in COMBO_ORDER]


COMBOS = combo_cards()


def in_play(c, low):
    return c % 13 >= low


def board_rank(c, board):
    r = c % 13
    ranks = {b % 13 for b in board}
    return 2 * sum(1 for x in ranks if x > r) + (1 if r in ranks else 0)


def high_card_code(v, b):
    for x, y in zip(fields(v), fields(b)):
        if x > y:
            return 200 if x == ACE else 100 if x == ACE - 1 else 0
    return 0


def pair_code(g):
    return {0: 900, 1: 700, 2: 600, 3: 500, 4: 400, 5: 400}.get(g, 300)


def made_code(combo, board, v, b):
    c, f = category(v), category(b)
    l, m = board_rank(combo[0], board), board_rank(combo[1], board)
    g = l if l % 2 else m
    vf, bf = fields(v), fields(b)
    if c == 0:
        return high_card_code(v, b)
    if c == 1:
        return high_card_code(v, b) if f == 1 else pair_code(g)
    if c == 2:
        if f == 0:
            return 1000
        if f == 1:
            return pair_code(g)
        return pair_code(g) if vf[0] > bf[0] or vf[1] > bf[1] else high_card_code(v, b)
    if c == 3:
        if f == 2:
            raise AssertionError("trips on a two-pair board")
        return {0: 1200, 1: 1100}.get(f, None) or high_card_code(v, b)
    if c == 4:
        return 1300 if f <= 3 or v > b else high_card_code(v, b)
    if c == 5:
        return 1400 if f <= 4 else 0
    if c == 6:
        if f <= 5:
            return 1500
        return 1600 if vf[0] > bf[0] else 1500 if vf[1] > bf[1] else 0
    if c == 7:
        return 1700 if f <= 6 else high_card_code(v, b)
    return 1800 if f <= 7 or v > b else 0


def classify(board, low=0):
    """Made-hand codes divided by 100 and draw codes of the 1326 combos, as printed."""
    value = (lambda h: natural_value(h, low)) if low else plain_value
    def usable(combo):
        return not set(combo) & set(board) and all(in_play(c, low) for c in combo)

    b = value(board)
    current = [value(board + list(combo)) if usable(combo) else 0 for combo in COMBOS]
    made = [made_code(combo, board, v, b) if v else -1 for combo, v in zip(COMBOS, current)]
    if len(board) == 5:
        draws = [0] * 1326
    else:
        straight, flush = [0] * 1326, [0] * 1326
        for k in range(52):
            if k in board or not in_play(k, low):
                continue
            t = value(board + [k]) if len(board) == 4 else 0
            for i, combo in enumerate(COMBOS):
                a = current[i]
                if not a or k in combo:
                    continue
                w = value(board + [k] + list(combo))
                if w > t and category(w) == 4 and category(a) <= 3:
                    straight[i] += 1
                if w > t and category(w) in (5, 8) and category(a) <= 4:
                    flush[i] += 1
        draws = []
        for a, s, fl in zip(current, straight, flush):
            draws.append(-1 if not a else (4 if fl else s // 4) if s else (3 if fl else 0))
    return [int(m / 100) for m in made], draws


# ---- self-checks of the reference ----------------------------------------------------------

def check_reference():
    examples = [  # (cards, lowest rank, value)
        ("Ah Kh Qh Jh Th", 0, 0x80C0000), ("5c 4d 3h 2s Ac", 0, 0x4030000),
        ("6c 5d 4h 3s 2c", 0, 0x4040000), ("Ac Ad Ah Kc Kd Kh Qs", 0, 0x60CB000),
        ("Ac Ad Kc Kd Qc Qd Js", 0, 0x20CBA00), ("Ac Ad Ah As Kc Kd Kh", 0, 0x70CB000),
        ("Ac Ad Ks", 0, 0x10CB000), ("Ac Kd Qs Jh", 0, 0x0CBA90),
        ("As 6c 7d 8h 9s", 4, 0x4030000), ("6c 7d 8h 9s Ts", 4, 0x4080000),
        ("As 6c 7d 8h 9s Td", 4, 0x4080000), ("Ah 6h 7h Kh Qh 8s 9c", 4, 0x50CBA54),
        ("Ah 6h 7h 8h 9h", 4, 0x8030000), ("As Ks Kd 9c 4h", 0, 0x10BC720)]
    for text, low, want in examples:
        got = natural_value(cards(text), low)
        assert got == want, "reference value of %s: %08x, not %08x" % (text, got, want)
    # The plain values order hands as the outside evaluator of the best-response check does.
    rng = random.Random(5)
    for _ in range(4000):
        n = rng.choice((5, 6, 7))
        x, y = rng.sample(range(52), n), rng.sample(range(52), n)
        vx, vy = plain_value(x), plain_value(y)
        tx, ty = hand_value(x), hand_value(y)
        assert (vx > vy) == (tx > ty) and (vx == vy) == (tx == ty), (x, y)
    swapped = [0, 1, 2, 3, 5, 4, 6, 7, 8]
    assert category(ordered_value(cards("9c Tc Jd Qh Ks"), 0, swapped)) == 5
    made, draws = classify(cards("Kh 8d 3c"))
    combo = {frozenset(cards(k)): i for i, k in enumerate(
        [card_text(a) + " " + card_text(b) for a, b in COMBOS])}
    for text, m, d in [("As Ts", 2, None), ("Ah 2c", 2, None), ("8s 7s", 5, None),
                       ("9s 9c", 6, None), ("Ks Qs", 7, None), ("3s 3d", 12, None),
                       ("Kh Qs", 0, -1)]:
        i = combo[frozenset(cards(text))]
        assert made[i] == m and (d is None or draws[i] == d), text
    for board, text, d in [("9h 8d 2c", "Jc Tc", 2), ("9h 8d 2c", "Tc 6c", 1),
                           ("Ah 7h 2c", "Kh Qh", 3), ("Ah 7h 2c", "5h 4h", 4)]:
        i = combo[frozenset(cards(text))]
        assert classify(cards(board))[1][i] == d, (board, text)


# ---- driving the program -------------------------------------------------------------------

def run_program(program, lines):
    result = subprocess.run([program], input="\n".join(lines + ["exit"]) + "\n",
                            capture_output=True, text=True, timeout=3600)
    return result.stdout.split("\n")[1:]  # past the banner


def board_text(board):
    return " ".join(card_text(c) for c in board)


class Checker:
    def __init__(self):
        self.failures = 0
        self.compared = 0

    def compare(self, what, got, want):
        self.compared += 1
        if got != want:
            self.failures += 1
            if self.failures <= 30:
                print("DIFF %s\n     got:  %.300r\n     want: %.300r" % (what, got, want))


def low_label(low):
    return "set_low_card %d" % (low + 2)


def check_eval_hands(program, checker, runs):
    """runs: (lowest rank, order, boards). Each board's combos make the hands."""
    commands, expected = [], []
    for low, order, boards in runs:
        commands.append(low_label(low))
        expected.append(("setting", "set_low_card ok!"))
        commands.append("set_hand_type_order " + " ".join(NAMES[c] for c in order))
        expected.append(("setting", "set_hand_type_order ok!"))
        for board in boards:
            for combo in COMBOS:
                if set(combo) & set(board):
                    continue
                hand = list(board) + list(combo)
                text = "".join(card_text(c) for c in combo) + " " + board_text(board)
                commands.append('eval_hand "%s"' % text)
                expected.append(("%s order %s" % (low_label(low), order),
                                 eval_line(text, hand, low, order)))
    out = run_program(program, commands)
    for k, (what, want) in enumerate(expected):
        checker.compare("%s: %s" % (what, commands[k]), out[k] if k < len(out) else None, want)
    return len([e for e in expected if e[0] != "setting"])


def check_categories(program, checker, runs):
    commands, expected = [], []
    for low, boards in runs:
        commands.append(low_label(low))
        expected.append((commands[-1], "set_low_card ok!"))
        for board in boards:
            made, draws = classify(board, low)
            if len(commands) % 2:
                commands.append("show_categories " + board_text(board))
            else:  # one token, no blanks, mixed case
                text = "".join(card_text(c) for c in board)
                commands.append("show_categories " + text[:3].lower() + text[3:].upper())
            what = "%s: %s" % (low_label(low), commands[-1])
            expected.append((what + " (made)", "".join("%d " % m for m in made)))
            expected.append((what + " (draws)", "".join("%d " % d for d in draws)))
            expected.append((what + " (end)", "END"))
    out = run_program(program, commands)
    for k, (what, want) in enumerate(expected):
        got = out[k] if k < len(out) else None
        if got != want and got is not None and want.count(" ") > 1000:
            a, b = got.split(), want.split()
            bad = [i for i in range(min(len(a), len(b))) if a[i] != b[i]]
            what += " combos %s" % ", ".join("%s%s got %s want %s" % (
                card_text(COMBOS[i][0]), card_text(COMBOS[i][1]), a[i], b[i]) for i in bad[:6])
        checker.compare(what, got, want)
    return sum(len(boards) for _, boards in runs)


def check_fixed_outputs(program, checker):
    arg_error = "ERROR: %s incorrect or missing argument"
    swapped = [0, 1, 2, 3, 5, 4, 6, 7, 8]
    long_text = "AhKhQhJhTh" + " " * 300  # the line is cut to 255 characters
    cases = [  # (command, expected lines)
        ("show_category_names", ["".join(n + " " for n in MADE_NAMES),
                                 "".join(n + " " for n in DRAW_NAMES), "END"]),
        ("show_hand_order", [" ".join(card_text(a) + card_text(b) for a, b in COMBOS)]),
        ('eval_hand "Ah Kh Qh Jh Th 9h 8h 7h"', [arg_error % "eval_hand"]),
        ('eval_hand "Ah Kh"', [arg_error % "eval_hand"]),
        ('eval_hand "AhKh Qh"', [arg_error % "eval_hand"]),
        ('eval_hand "Ah Ah Kd Qc Js"', ["ERROR: invalid card"]),
        ("eval_hand AhKhQhJhTx", ["ERROR: invalid card"]),
        ("show_categories Kh 8d", ["ERROR: show_categories invalid board"]),
        ("show_categories Kh 8d 3c 2s Ac 4d", ["ERROR: show_categories invalid board"]),
        ("show_categories Kh 8d Kh", ["ERROR: invalid card"]),
        # An order must name the nine categories once each; a refused one changes nothing.
        ("set_hand_type_order " + " ".join(NAMES[c] for c in swapped),
         ["set_hand_type_order ok!"]),
        ("set_hand_type_order " + " ".join(NAMES[:8] + ["quads"]),
         [arg_error % "set_hand_type_order"]),
        ("set_hand_type_order " + " ".join(NAMES[:8] + ["straightflash"]),
         [arg_error % "set_hand_type_order"]),
        ('eval_hand "9h Th Jh Qh Kh 2h 3c"',
         [eval_line("9h Th Jh Qh Kh 2h 3c", cards("9h Th Jh Qh Kh 2h 3c"), 0, swapped)]),
        ("eval_hand 9cTcJdQhKs", [eval_line("9cTcJdQhKs", cards("9c Tc Jd Qh Ks"), 0, swapped)]),
        ("set_hand_type_order " + " ".join(NAMES), ["set_hand_type_order ok!"]),
        ('eval_hand "%s"' % long_text,
         [eval_line(long_text, cards("Ah Kh Qh Jh Th"), 0, list(range(9)))])]
    out = run_program(program, [command for command, _ in cases])
    k = 0
    for command, want in cases:
        for line in want:
            checker.compare("fixed output of %s" % command, out[k] if k < len(out) else None, line)
            k += 1


# ---- boards --------------------------------------------------------------------------------

LEAN_BOARDS = [  # one of each kind; rivers with the board playing, four-flush and -straight turns
    "Kh 8d 3c", "9h 8d 2c", "Ah 7h 2c", "Qs Js Ts", "7c 7d 2h", "5s 5h 5d", "Ac 4d 3h",
    "Kd Kc 8h 8s", "9c 8c 7c 2c", "Jh Td 9s 8c", "As 2s 3d 4c", "Tc Th Td",
    "Ac Kd Qh Js Ts", "5d 4h 3c 2s Ad", "Qh Qd Qc Qs 2h", "8s 8d 8h 4c 4d", "Jc 9c 6c 3c 2c",
    "9d 8d 7d 6d 5d", "Ah Ad Kh Kd 2c", "Ks Qd 7h 4c 2s", "Kc Kd 8h 3s"]

LOW_BOARDS = {4: ["As 9d 8h", "As 6c 7d 8h 9s", "Ts 9s 8s", "7c 8d 9h Tc", "2c 7d 9h",
                  "Ah Kh 6h 7h"],
              1: ["Ah 4d 5c", "Ah 3h 4h 5h 6h", "3c 4c 5c Ac"]}


def random_boards(rng, size, count):
    return [sorted(rng.sample(range(52), size)) for _ in range(count)]


def crafted_boards():
    texts = LEAN_BOARDS + [
        "2c 2d 2h", "2c 2d 3h", "Ac Ad Kc", "Ac Kc Qc", "Ac 2c 3c", "5h 4h 3h", "Ac 2d 3h",
        "Ac 5d 4h", "Ks Qs 9s", "Ts 9h 8d", "Js Tc 2d", "Ad Kd Qd Jd", "Ad 2d 3d 4d",
        "Ac 2d 4h 5s", "6c 7d 8h 9s", "Tc Jd Qh Ks", "7c 7d 7h 7s", "7c 7d 2h 2s",
        "7c 7d 7h 2s", "Kc Kd 8h 3s", "Qc Jc 5c 4d", "8h 7h 4h 3d", "Ac Kd Qh Js 9s",
        "Ac Ad Ah Kc Kd", "2c 2d 2h 3c 3d", "9c 9d 9h 9s Ac", "2c 2d 2h 2s 3c", "Ad Kd Qd Jd Td",
        "5c 4c 3c 2c Ac", "6h 5h 4h 3h 2h", "Ac Kc 8c 4c 2c", "Ac Kd 8h 8s 2c", "Kc Kd Qh Qs Js",
        "Kc Kd Qh Qs 2s", "Ac 2c 3d 4d 5h", "Td 9d 8d 7d 2s", "Ac Kc Qc Jc 2d", "3c 3d 4h 4s 5c",
        "Jc Jd Jh 9c 9d", "8c 6d 4h 2s Ts", "Ac Ad 2c 2d 3h", "6c 6d 6h 5c 5d", "Ah Kh Qh Jh 2d",
        "9s 7s 5s 3s Ks", "Kh Qd Jc Th 2s", "Ac Ad As 2h 3d"]
    return [sorted(cards(t)) for t in texts]


def canonical_flops(rng):
    """Every flop up to suits, each under a random relabelling of the suits."""
    seen, flops = set(), []
    for flop in itertools.combinations(range(52), 3):
        suits, key = {}, []
        for c in sorted(flop, key=lambda c: (-(c % 13), c // 13)):
            key.append((c % 13, suits.setdefault(c // 13, len(suits))))
        key = tuple(key)
        if key in seen:
            continue
        seen.add(key)
        relabel = rng.sample(range(4), 4)
        flops.append(sorted(relabel[s] * 13 + r for r, s in key))
    return flops


def main():
    program = sys.argv[1]
    full = "--all" in sys.argv[2:]
    check_reference()
    checker = Checker()
    rng = random.Random(2026)
    check_fixed_outputs(program, checker)
    identity = list(range(9))
    orders = [[0, 1, 2, 3, 5, 4, 6, 7, 8], [0, 1, 2, 4, 3, 5, 6, 7, 8],
              [8, 7, 6, 5, 4, 3, 2, 1, 0], [0, 1, 2, 3, 4, 6, 5, 7, 8]]
    if full:
        boards = crafted_boards() + random_boards(rng, 3, 60) + random_boards(rng, 4, 60) + \
            random_boards(rng, 5, 60)
        short = [[c for c in b if c % 13 >= 4] for b in boards]
        short = [b for b in short if len(b) >= 3]
        eval_runs = [(0, identity, boards)] + [(low, identity, boards[:40] + short) for low in
                                               (1, 2, 3, 4)]
        eval_runs += [(0, order, boards[:60]) for order in orders]
        eval_runs += [(low, order, short[:30]) for low in (1, 4) for order in orders]
        eval_runs += [(0, rng.sample(range(9), 9), boards[k::40]) for k in range(6)]
        flops = canonical_flops(rng)
        category_runs = [(0, flops), (0, [b for b in boards if len(b) > 3]),
                         (0, random_boards(rng, 4, 300) + random_boards(rng, 5, 300))]
        category_runs += [(low, [sorted(cards(t)) for t in LOW_BOARDS[low]]) for low in (1, 4)]
        category_runs += [(low, [b for b in short if all(c % 13 >= low for c in b)][:40] +
                           boards[:20]) for low in (1, 2, 3, 4)]
    else:
        boards = [sorted(cards(t)) for t in LEAN_BOARDS]
        eval_runs = [(0, identity, boards[:12]), (4, identity, [sorted(cards(t)) for t in
                                                                LOW_BOARDS[4]]),
                     (1, identity, [sorted(cards(t)) for t in LOW_BOARDS[1]]),
                     (0, orders[0], boards[12:16]), (4, orders[2], boards[:2])]
        category_runs = [(0, boards), (4, [sorted(cards(t)) for t in LOW_BOARDS[4]]),
                         (1, [sorted(cards(t)) for t in LOW_BOARDS[1]])]
    hands = check_eval_hands(program, checker, eval_runs)
    board_count = check_categories(program, checker, category_runs)
    print("%s: %d eval_hand lines, %d show_categories boards (%d combos), %d lines compared, "
          "%d differ" % ("FAIL" if checker.failures else "ok", hands, board_count,
                         1326 * board_count, checker.compared, checker.failures))
    sys.exit(1 if checker.failures else 0)


if __name__ == "__main__":
    main()
