#!/usr/bin/env python3
"""Checks node_count and the built tree's node-kind line against a reference of its own.

The reference below merges betting lines into a trie by the line rules (amounts are hand
totals; a bet gets a call leaf and a fold leaf, a check a check-back leaf, when it is first
made) and counts the trie the way node_count reports it, without any code of the program.
For each scenario it runs the program with -v, builds the tree and compares the
"[nodes decision .. showdown .. wwosd ..]" line and the node_count block.
Usage: node_count_check.py PROGRAM
"""
import math
import subprocess
import sys

STREET_WEIGHT = {1: 1, 2: 49, 3: 2352}


class Node:
    def __init__(self):
        self.children = {}
        self.player = 0
        self.street = 0
        self.bets = 0
        self.amount = 0
        self.invested = [0, 0]

    def ordered(self):
        return sorted(self.children.items(), key=lambda kv: -kv[0])


def add_line(root, amounts):
    root.player, root.street, root.bets, root.amount, root.invested = 0, 0, 0, 0, [0, 0]
    level, bets, check_made, player, street = 0, 0, False, 0, 0
    node = root
    for value in amounts:
        a = math.floor(value)
        assert a >= level, "the scenario gives an amount below the level"
        created = a not in node.children
        child = node.children.setdefault(a, Node())
        if a > level:
            level, bets, check_made, player = a, bets + 1, False, 1 - player
        elif bets == 0 and not check_made:
            check_made, player = True, 1 - player
        else:
            bets, street, check_made, player = 0, street + 1, False, 0
        child.player, child.street, child.bets, child.amount = player, street, bets, a
        child.invested[node.player] = a
        child.invested[1 - node.player] = node.invested[1 - node.player]
        if created:
            if (bets > 0 or check_made) and a not in child.children:
                leaf = child.children[a] = Node()
                leaf.amount, leaf.invested, leaf.street = a, [a, a], child.street
            if bets > 0 and -1 not in child.children:
                fold = child.children[-1] = Node()
                fold.amount, fold.street = node.amount, child.street
                fold.invested[child.player] = node.amount
                fold.invested[1 - child.player] = a
        node = child


def walk(root):
    stack = [(root, 0)]
    while stack:
        node, key = stack.pop()
        yield node, key
        for k, child in reversed(node.ordered()):
            stack.append((child, k))


def kind_line(root):
    decision = showdown = fold = 0
    for node, key in walk(root):
        if node.children:
            decision += 1
        elif key >= 0:
            showdown += 1
        else:
            fold += 1
    return "[nodes decision %d showdown %d wwosd %d]" % (decision, showdown, fold)


def node_count_block(root, root_street):
    dec = {0: {1: 0, 2: 0, 3: 0}, 1: {1: 0, 2: 0, 3: 0}}
    split = {1: 0, 2: 0, 3: 0}
    end = {1: 0, 2: 0, 3: 0}
    total = 0
    for node, _ in walk(root):
        if not node.children:
            continue
        s = root_street + node.street
        w = STREET_WEIGHT[s]
        dec[node.player][s] += w
        total += w
        for _, child in node.ordered():
            if child.street > node.street:
                split[s] += w
                total += w
            if not child.children:
                end[s] += w
                total += w
    lines = []
    for title, table in (("H_DEC:", dec[1]), ("V_DEC:", dec[0]), ("SPLIT:", split), ("END:", end)):
        lines.append("%s %d" % (title, sum(table.values())))
        lines += ["FLOP  %d" % table[1], "TURN  %d" % table[2], "RIVER  %d" % table[3]]
    lines += ["ROOT: 1", "FLOP  %d" % (root_street == 1), "TURN  %d" % (root_street == 2),
              "RIVER %d" % (root_street == 3), "TOTAL: %d" % (total + 1), "END"]
    return lines


SCENARIOS = [
    ("check through the flop", ["Ah", "Kd", "7c"], [[0, 0]]),
    ("bet, raise, call", ["Ah", "Kd", "7c"], [[50, 150, 150]]),
    ("five lines over three streets", ["Ah", "Kd", "7c"], [
        [0, 0, 0, 0, 0, 0],
        [0, 0, 0, 0, 100, 100],
        [0, 40, 40, 40, 120, 120, 300],
        [50, 50, 50, 50, 150, 450, 450],
        [50, 150, 150, 400],
    ]),
    ("turn root", ["Ah", "Kd", "7c", "2s"], [[0, 0, 30, 30], [20, 60]]),
    ("river root", ["Ah", "Kd", "7c", "2s", "3h"], [[0, 25, 75, 75], [10]]),
]


def run(program, board, lines):
    script = ["set_range OOP " + " ".join(["1"] * 1326),
              "set_range IP " + " ".join(["1"] * 1326),
              "set_board " + " ".join(board)]
    script += ["add_line " + " ".join(str(a) for a in line) for line in lines]
    script += ["build_tree", "node_count"]
    proc = subprocess.run([program, "-v"], input=("\n".join(script) + "\n").encode(),
                          stdout=subprocess.PIPE, timeout=600)
    return proc.stdout.decode().split("\n")


def main():
    program = sys.argv[1]
    failed = 0
    for name, board, lines in SCENARIOS:
        root = Node()
        for line in lines:
            add_line(root, line)
        root_street = len(board) - 2
        output = run(program, board, lines)
        want_kinds = kind_line(root)
        got_kinds = [l for l in output if l.startswith("[nodes ")]
        want_block = node_count_block(root, root_street)
        start = next((i for i, l in enumerate(output) if l.startswith("H_DEC:")), None)
        got_block = output[start:start + len(want_block)] if start is not None else []
        if got_kinds != [want_kinds] or got_block != want_block:
            failed += 1
            print("FAIL %s\nwant %s\n%s\ngot %s\n%s" % (name, want_kinds, "\n".join(want_block),
                                                      got_kinds, "\n".join(got_block)))
        else:
            print("ok   %s" % name)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
