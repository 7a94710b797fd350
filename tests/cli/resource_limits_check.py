#!/usr/bin/env python3
"""Runs the program under address-space limits (setrlimit in the child) and checks that running
out of memory or of threads ends a command or a solve with its error line, never the process
(but for the coded streams' allocation lines of levels medium to max, status 1), and that
nothing hangs or crashes; and that the deepest lines are solved under a small stack limit.
Usage: resource_limits_check.py PROGRAM
"""
import os
import re
import resource
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

FULL_RANGE = " ".join(["1"] * 1326)


def flop_tree(threads):
    return [f"set_threads {threads}", "set_pot 0 0 100", "set_board Ks 9s 6s",
            f"set_range OOP {FULL_RANGE}", f"set_range IP {FULL_RANGE}",
            "add_line 0 0 0 0 0 0", "add_line 0 0 0 0 0 50 50", "build_tree"]


# The compressed streams end the process, status 1, when a block or buffer cannot be had.
STREAM_FATAL = re.compile(r"(^|\n)((m|re)alloc \d+ bytes fail \(errno \d+\)|out of memory \(not enough reserved\))\n$")
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")


def run(program, limit_kib, commands, stack_kib=None, env=None):
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (limit_kib * 1024, limit_kib * 1024))
        if stack_kib is not None:
            resource.setrlimit(resource.RLIMIT_STACK, (stack_kib * 1024, stack_kib * 1024))
    try:
        done = subprocess.run([program], input=("\n".join(commands) + "\n").encode(), capture_output=True,
                              preexec_fn=limit, timeout=300, env=env)
    except subprocess.TimeoutExpired:
        return None, ""
    return done.returncode, done.stdout.decode(errors="replace")


def run_tail(program, limit_kib, data):
    """Runs with `data` on standard input and keeps the last 4 KiB of a long standard output.
    Two OpenMP threads keep the address space the program starts with alike on any machine."""
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (limit_kib * 1024, limit_kib * 1024))
    with tempfile.TemporaryFile() as given:
        given.write(data)
        given.seek(0)
        child = subprocess.Popen([program], stdin=given, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 preexec_fn=limit, env=dict(os.environ, OMP_NUM_THREADS="2"))
        tail = b""
        while piece := child.stdout.read(1 << 20):
            tail = (tail + piece)[-4096:]
        return child.wait(), tail.decode(errors="replace")


def output_cases(program):
    """A reply that outgrows the memory and a line too long for it: the reply ends whole or with
    its error line, the line is answered with one, and the next line is answered. Under the
    lower limit the reply's buffer cannot grow (and then could not take the error line either);
    under the higher one it can, but a copy of it to write it out could not be had."""
    failures = []
    repeat = f"repeat 7800 {'z' * 6000}\nis_ready\n".encode()
    endings = ("END\nis_ready ok!\n", "ERROR: repeat out of memory\nis_ready ok!\n")
    cases = [(75000, repeat, endings), (97000, repeat, endings),
             (90000, b"echo " + b"x" * 30000000 + b"\nis_ready\n", ("ERROR: echo out of memory\nis_ready ok!\n",))]
    for limit_kib, data, ends in cases:
        status, tail = run_tail(program, limit_kib, data)
        if status != 0 or not tail.endswith(ends):
            failures.append(f"output under {limit_kib} KiB: status {status}\n{tail[-300:]}")
    return failures


def busy_team_cases(program):
    """A flop solve of 32 threads (the command thread's teams too) at level low under a limit where
    the teams fill the address space, run many times at once so that the runs load the machine: a thread that cannot be
    made between a trial and its team would end the process with the runtime's own line."""
    with open(os.path.join(FIXTURES, "flop_32_threads_low.txt")) as session:
        commands = session.read().splitlines()
    with ThreadPoolExecutor(8) as pool:
        results = list(pool.map(lambda _: run(program, 316017, commands, env=dict(os.environ, OMP_NUM_THREADS="32")),
                                range(24)))
    failed = [(status, out) for status, out in results if status != 7 or "SOLVER: stopped" not in out]
    if failed:
        return [f"32 threads at level low under 316017 KiB: {len(failed)} of {len(results)} runs failed, "
                f"first with status {failed[0][0]}\n{failed[0][1][-600:]}"]
    return []


def deep_line_case(program):
    """A river line of 499 actions, one under the bound, solved and queried under a 256 KiB stack
    limit: every thread that walks it needs far more."""
    commands = ["set_threads 4", "set_pot 0 0 100", "set_board Ks 9s 6s 8d 7c", f"set_range OOP {FULL_RANGE}",
                f"set_range IP {FULL_RANGE}", "add_line 0 0", "add_line " + " ".join(map(str, range(1, 500))),
                "build_tree", "go 2 steps", "wait_for_solver", "calc_results", "exit 7"]
    status, out = run(program, 4000000, commands, stack_kib=256)
    if status != 7 or "build_tree ok!" not in out or not out.endswith("END\n"):
        return [f"a line of 499 actions under a 256 KiB stack: status {status}\n{out[-600:]}"]
    return []


def main():
    program = sys.argv[1]
    failures = []
    oom_lines = 0
    # A solve needs far more than the tree: go (or the solve it starts) runs out of memory
    # at some of these limits; every answer comes, the process ends by its exit command. Which
    # limits run out depends on the team the machine allows (fewer threads need less address
    # space, and one malloc arena for every thread leaves a solve room from about 60 MB), so the
    # limits span the whole range.
    session = ["go 2 steps", "wait_for_solver", "calc_results", "go 1 steps", "wait_for_solver", "exit 7"]
    limits = range(50000, 650001, 25000)
    for limit_kib in limits:
        status, out = run(program, limit_kib, flop_tree(4) + session)
        oom_lines += out.count("out of memory")
        if status != 7 or out.count("go ok!") != out.count("SOLVER: stopped"):
            failures.append(f"flop tree under {limit_kib} KiB: status {status}\n{out[-600:]}")
    # At level max the river groups pass through FSE streams: a solve or a query that runs out
    # of memory ends with its error line and the next commands still read whole streams, or a
    # stream that cannot grow ends the process with its line. (Which allocation fails at a
    # limit is chance; the unit tests fail each allocation of an open and a store in turn.)
    max_limits = range(50000, 650001, 25000)
    for limit_kib in max_limits:
        status, out = run(program, limit_kib, flop_tree(4)[:-1] + ["set_compression 4", "build_tree"] + session)
        if status == 1 and STREAM_FATAL.search(out):
            continue
        if status != 7 or out.count("go ok!") != out.count("SOLVER: stopped"):
            failures.append(f"level max under {limit_kib} KiB: status {status}\n{out[-600:]}")
    if oom_lines == 0:
        failures.append("no limit ran out of memory: the limits no longer test anything")
    # A team of 1000 threads cannot be had in 2 GB: the solve runs with the threads it gets
    # and wait_for_solver returns.
    status, out = run(program, 2000000, flop_tree(1000)[:1] + ["set_pot 0 0 100", "set_board Ks Qd 7h 4c 2s",
                                                           f"set_range OOP {FULL_RANGE}", f"set_range IP {FULL_RANGE}",
                                                           "add_line 0 0", "add_line 50 50", "build_tree",
                                                           "go 1 steps", "wait_for_solver", "exit 7"])
    if status != 7 or "SOLVER: stopped" not in out:
        failures.append(f"1000 threads under 2000000 KiB: status {status}\n{out[-600:]}")
    # Queries right after go: the command thread and the solver thread each try and make a
    # team of up to 1000 threads at once, and neither may count on the room the other takes.
    queries = ["go 2 steps", "calc_results", "calc_ev OOP r:0:c:c:Ah", "calc_results", "wait_for_solver", "exit 7"]
    query_limits = [1500000, 2000000, 2500000, 3000000] * 2
    for limit_kib in query_limits:
        status, out = run(program, limit_kib, flop_tree(1000) + queries)
        if status != 7 or "SOLVER: stopped" not in out:
            failures.append(f"queries during a solve of 1000 threads under {limit_kib} KiB: status {status}\n{out[-600:]}")
    # A load decodes the river rows on a team: under these limits it loads, or runs out of
    # memory, with the threads it can make.
    load_limits = range(32768, 65537, 8192)
    for limit_kib in load_limits:
        status, out = run(program, limit_kib, ["set_threads 8", f'load_tree "{os.path.join(FIXTURES, "river_v10.rk7")}"', "exit 7"])
        if status != 7 or ("load_tree ok!" not in out and "ERROR: load_tree out of memory" not in out):
            failures.append(f"load under {limit_kib} KiB: status {status}\n{out[-600:]}")
    failures += output_cases(program)
    failures += busy_team_cases(program)
    failures += deep_line_case(program)
    for failure in failures:
        print(failure)
    print(f"{len(limits) + len(max_limits) + len(query_limits) + len(load_limits) + 6 - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
