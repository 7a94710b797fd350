#!/usr/bin/env python3
"""Black-box transcript runner.

Each case file holds sections introduced by lines "--- NAME":
  --- args     one command-line argument per line (optional)
  --- stdin    bytes fed to standard input (optional); a last line ending in \\noeol
               has no line terminator (also in stdout)
  --- stdout   the exact expected standard output
  --- status   the expected exit status (default 0)
  --- files    (optional) lines "name<TAB>content" created in the case's work folder first
  --- copy     (optional) lines "name<TAB>fixture": a file of tests/cli/fixtures copied
               into the case's work folder first (binary fixtures such as saved trees)
  --- check    (optional) lines "name<TAB>content" expected in files afterwards
  --- numbers  (optional) lines "BOUND REGEX": on the stdout lines that REGEX matches
               (re.search on the expected line) numeric tokens compare within BOUND,
               the rest of the line exactly; see numbers_match for the bounds
Dates and times of the build are replaced by <DATE> and <TIME>, and the solver's running
times by <T>, before comparison; the program runs with argv[0] "console-solver".
Usage: run_cases.py PROGRAM CASES_DIR [--update] [names...]
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

DATE_RE = re.compile(rb"[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}")
TIME_RE = re.compile(rb"\b[0-9]{2}:[0-9]{2}:[0-9]{2}\b")
RUNNING_RE = re.compile(rb"running time: [0-9]+\.[0-9]+")
NUMBER_RE = re.compile(rb"[-+]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][-+]?[0-9]+)?")

# The relative bound of the bound word "estimate": numbers computed through the processor's
# reciprocal estimate refined by one Newton step (the shares of a strategy row, and the line
# frequencies and reaches that multiply them). In units u = 2^-24, the float rounding: the
# estimate e is within 1.5 x 2^-12 of 1/s (2^-14 for AVX-512); the step r = 2e - e e s leaves
# the square of that, 2.25u, and its roundings (two in e e s, one in the subtraction) 3u more,
# so r is within 5.25u of 1/s and a share, row x r, within 6.25u of its quotient. Two
# processors' tables may err on opposite sides: 12.5u apart per share, 13.5u with the rounding
# of the product that carries it. A printed value multiplies at most 16 shares (decisions along
# a line of these cases' trees): 216u < 2^-16 = 1.5e-5. A wrong share, a wrong sign or a value
# off in its fourth digit (at least 1e-4 of it) stays outside.
ESTIMATE_REL = 2.0**-16


def numbers_match(expected: bytes, actual: bytes, bound: str) -> bool:
    """Whether two lines agree but for numeric tokens within bound: "estimate" (ESTIMATE_REL
    of the expected value), "rel=R", "abs=A" or "rel=R,abs=A". A bound on a fixed-point print
    ("%.3f") must hold one unit of its last decimal too: values on either side of a rounding
    boundary print a unit apart however close they are."""
    if NUMBER_RE.sub(b"#", expected) != NUMBER_RE.sub(b"#", actual):
        return False
    rel, absolute = 0.0, 0.0
    for part in bound.split(","):
        key, _, value = part.partition("=")
        if key == "estimate":
            rel = ESTIMATE_REL
        elif key == "rel":
            rel = float(value)
        elif key == "abs":
            absolute = float(value)
        else:
            raise ValueError("unknown bound %r" % bound)
    for e, a in zip(NUMBER_RE.findall(expected), NUMBER_RE.findall(actual)):
        want, got = float(e), float(a)
        if abs(got - want) > rel * abs(want) + absolute:
            return False
    return True


def parse_numbers(section: bytes):
    rules = []
    for line in section.split(b"\n"):
        if line.strip() and not line.startswith(b"#"):
            bound, _, pattern = line.decode().partition(" ")
            rules.append((bound, re.compile(pattern.encode())))
    return rules


def stdout_matches(expected: bytes, actual: bytes, rules) -> bool:
    """Exact, but for lines that a rule of the case's numbers section names."""
    if expected == actual:
        return True
    want, got = expected.split(b"\n"), actual.split(b"\n")
    if not rules or len(want) != len(got):
        return False
    for e, a in zip(want, got):
        if e == a:
            continue
        bound = next((b for b, pattern in rules if pattern.search(e)), None)
        if bound is None or not numbers_match(e, a, bound):
            return False
    return True


def normalise(data: bytes) -> bytes:
    data = TIME_RE.sub(b"<TIME>", DATE_RE.sub(b"<DATE>", data))
    return RUNNING_RE.sub(b"running time: <T>", data)


def parse_case(text: bytes):
    sections, name, buf = {}, None, []
    for line in text.split(b"\n"):
        if line.startswith(b"--- "):
            if name is not None:
                sections[name] = b"\n".join(buf)
            name, buf = line[4:].strip().decode(), []
        else:
            buf.append(line)
    if name is not None:
        sections[name] = b"\n".join(buf)
    return sections


NOEOL = b"\\noeol"


def body(section: bytes) -> bytes:
    # A section's text ends with the newline before the next header; a last line ending
    # in the marker \noeol has no line terminator.
    data = section + b"\n" if section else b""
    if data.endswith(NOEOL + b"\n"):
        data = data[: -len(NOEOL) - 1]
    return data


def write_case(path, sections, order):
    out = []
    for key in order:
        if key in sections:
            out.append(b"--- " + key.encode())
            data = sections[key]
            if data.endswith(b"\n"):
                data = data[:-1]
            elif key == "stdout" and data:
                data += NOEOL
            out.append(data)
    with open(path, "wb") as f:
        f.write(b"\n".join(out) + b"\n")


def run_case(program, path, update):
    with open(path, "rb") as f:
        sections = parse_case(f.read())
    args = [a.decode() for a in sections.get("args", b"").split(b"\n") if a]
    stdin = body(sections.get("stdin", b""))
    expected = body(sections.get("stdout", b""))
    expected_status = int(sections.get("status", b"0").strip() or b"0")
    work = tempfile.mkdtemp(prefix="cli-case-")
    try:
        for line in sections.get("files", b"").split(b"\n"):
            if line:
                name, _, content = line.partition(b"\t")
                with open(os.path.join(work, name.decode()), "wb") as f:
                    f.write(content.replace(b"\\n", b"\n").replace(b"\\r", b"\r"))
        fixtures = os.path.join(os.path.dirname(os.path.abspath(path)), os.pardir, "fixtures")
        for line in sections.get("copy", b"").split(b"\n"):
            if line:
                name, _, fixture = line.partition(b"\t")
                shutil.copyfile(os.path.join(fixtures, fixture.decode()), os.path.join(work, name.decode()))
        # A fixed argv[0] keeps the option parser's usage layout independent of the build path.
        proc = subprocess.run(["console-solver"] + args, executable=program, input=stdin, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, cwd=work, timeout=600)
        actual = normalise(proc.stdout)
        problems = []
        if not stdout_matches(normalise(expected), actual, parse_numbers(sections.get("numbers", b""))):
            problems.append("stdout differs:\n--- expected\n%s\n--- actual\n%s" % (
                expected.decode(errors="replace"), actual.decode(errors="replace")))
        if proc.returncode != expected_status:
            problems.append("status %d, expected %d\nstderr: %s" % (
                proc.returncode, expected_status, proc.stderr.decode(errors="replace")))
        for line in sections.get("check", b"").split(b"\n"):
            if line:
                name, _, content = line.partition(b"\t")
                want = content.replace(b"\\n", b"\n")
                try:
                    with open(os.path.join(work, name.decode()), "rb") as f:
                        got = f.read()
                except OSError:
                    got = None
                if got != want:
                    problems.append("file %s: expected %r, got %r" % (name.decode(), want, got))
        if update and problems:
            sections["stdout"] = actual
            sections["status"] = str(proc.returncode).encode() + b"\n"
            write_case(path, sections, ["args", "files", "copy", "stdin", "numbers", "stdout", "status", "check"])
            return []
        return problems
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    argv = sys.argv[1:]
    update = "--update" in argv
    argv = [a for a in argv if a != "--update"]
    program, cases_dir, only = os.path.abspath(argv[0]), argv[1], argv[2:]
    names = sorted(n for n in os.listdir(cases_dir) if n.endswith(".case"))
    if only:
        names = [n for n in names if n[:-5] in only or n in only]
    failed = 0
    for n in names:
        problems = run_case(program, os.path.join(cases_dir, n), update)
        if problems:
            failed += 1
            print("FAIL %s\n%s" % (n, "\n".join(problems)))
        else:
            print("ok   %s" % n)
    print("%d passed, %d failed" % (len(names) - failed, failed))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
