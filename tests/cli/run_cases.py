#!/usr/bin/env python3
"""Black-box transcript runner.

Each case file holds sections introduced by lines "--- NAME":
  --- args     one command-line argument per line (optional)
  --- stdin    bytes fed to standard input (optional); a last line ending in \\noeol
               has no line terminator (also in stdout)
  --- stdout   the exact expected standard output
  --- status   the expected exit status (default 0)
  --- files    (optional) lines "name<TAB>content" created in the case's work folder first
  --- check    (optional) lines "name<TAB>content" expected in files afterwards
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
        # A fixed argv[0] keeps the option parser's usage layout independent of the build path.
        proc = subprocess.run(["console-solver"] + args, executable=program, input=stdin, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, cwd=work, timeout=600)
        actual = normalise(proc.stdout)
        problems = []
        if actual != normalise(expected):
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
            write_case(path, sections, ["args", "files", "stdin", "stdout", "status", "check"])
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
