#!/usr/bin/env python3
"""Compiles every example program (examples/*.kvt, and the project files *.kvr) with korvelc and runs it with
kor4play --headless, with NAME.events beside it as scripted input when there is one. An
example fails when it does not compile, when the run does not end with exit code 0, or
when anything is written to standard error (error reports, message boxes, warnings)."""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile


def run_example(korvelc, kor4play, source, timeout):
    """Returns a list of problems; empty when the example compiled and ran cleanly."""
    folder = os.path.dirname(source)
    stem = os.path.splitext(os.path.basename(source))[0]
    scratch = tempfile.mkdtemp(prefix="korvel-example-")
    try:
        work = os.path.join(scratch, "work")
        shutil.copytree(folder, work)
        # A private runtime directory, so what an example writes into its temporary
        # directory stays inside the scratch directory.
        runtime = os.path.join(scratch, "runtime")
        os.mkdir(runtime, 0o700)
        program = stem + ".kv4"
        r = subprocess.run([korvelc, "-o", program, os.path.basename(source)], cwd=work,
                           capture_output=True, text=True, errors="replace", timeout=timeout)
        if r.returncode != 0:
            return [f"korvelc exited {r.returncode}:\n{r.stderr}"]

        command = [kor4play, "--headless"]
        events = os.path.join(work, stem + ".events")
        if os.path.exists(events):
            command.append("--events=" + events)
        env = dict(os.environ, KORVEL_HEADLESS="1", XDG_RUNTIME_DIR=runtime, TMPDIR=runtime)
        try:
            r = subprocess.run(command + [program], cwd=work, capture_output=True, text=True,
                               errors="replace", env=env, timeout=timeout)
        except subprocess.TimeoutExpired:
            return [f"still running after {timeout} seconds"]
        problems = []
        if r.returncode != 0:
            problems.append(f"kor4play exited {r.returncode}")
        if r.stderr.strip():
            problems.append("standard error:\n" + r.stderr.rstrip())
        return problems
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--korvelc", required=True)
    p.add_argument("--kor4play", required=True)
    p.add_argument("--timeout", type=float, default=60)
    p.add_argument("examples", help="the folder holding the example programs")
    a = p.parse_args()

    sources = sorted(s for s in glob.glob(os.path.join(a.examples, "*"))
                     if s.lower().endswith((".kvt", ".kvr")))
    if not sources:
        print(f"FAILED: no example programs in {a.examples}")
        return 1
    failed = 0
    for source in sources:
        problems = run_example(a.korvelc, a.kor4play, source, a.timeout)
        name = os.path.basename(source)
        if problems:
            failed += 1
            print(f"FAILED: {name}: " + "; ".join(problems))
        else:
            print(f"ok: {name}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
