#!/usr/bin/env python3
"""korvelc and exebind as a user meets them on the command line: the output names korvelc
chooses, the messages for sources and outputs the file system refuses, and --version.
Usage: command_line_test.py KORVELC EXEBIND"""
import os
import re
import subprocess
import sys
import tempfile

PROGRAM = "BEGIN\nEND\n"
failures = []


def check(condition, what, details=""):
    if not condition:
        failures.append(what + (("\n    " + details.strip().replace("\n", "\n    "))
                                if details else ""))


def run(command, cwd):
    return subprocess.run(command, cwd=cwd, capture_output=True, text=True, errors="replace",
                          timeout=60)


def output_names(korvelc):
    # (source, options, files there before besides the source, files there after)
    cases = [
        ("game.kvt", [], [], ["game.kv4"]),
        ("GAME.KVT", [], [], ["GAME.KV4"]),
        ("Game.Kvt", [], [], ["Game.Kv4"]),
        ("part.kvt", ["--chain"], [], ["part.kc4"]),
        ("PART.KVT", ["--chain"], [], ["PART.KC4"]),
        ("noext", [], [], ["noext.KV4"]),
        ("noext", ["--chain"], [], ["noext.KC4"]),
        # An earlier output whose extension differs only in case is replaced.
        ("game.kvt", [], ["game.KV4"], ["game.kv4"]),
        ("GAME.KVT", [], ["GAME.kv4", "GAME.Kv4"], ["GAME.KV4"]),
        ("part.kvt", ["--chain"], ["part.KC4"], ["part.kc4"]),
        # Other names are left alone.
        ("game.kvt", [], ["GAME.KV4", "game.kc4"], ["GAME.KV4", "game.kc4", "game.kv4"]),
        # -o is taken as given.
        ("game.kvt", ["-o", "Out.BIN"], ["game.KV4"], ["Out.BIN", "game.KV4"]),
    ]
    for source, options, before, after in cases:
        with tempfile.TemporaryDirectory() as work:
            with open(os.path.join(work, source), "w") as f:
                f.write(PROGRAM)
            for name in before:
                with open(os.path.join(work, name), "w") as f:
                    f.write("old")
            r = run([korvelc] + options + [source], work)
            what = f"korvelc {' '.join(options + [source])} beside {before}"
            check(r.returncode == 0, what + ": exit code " + str(r.returncode), r.stderr)
            left = sorted(n for n in os.listdir(work) if n != source)
            check(left == sorted(after), f"{what}: left {left}, expected {sorted(after)}")
            for name in after:
                path = os.path.join(work, name)
                if os.path.exists(path):
                    with open(path, "rb") as f:
                        fresh = f.read(4) == b"KORV"
                    check(fresh == (name not in before), f"{what}: {name} "
                          + ("was not written" if name not in before else "was overwritten"))


def refusals(korvelc):
    """Files that cannot be read or written: FILE: error NNN: MESSAGE, the reason below."""
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "ok.kvt"), "w") as f:
            f.write(PROGRAM)
        with open(os.path.join(work, "plain"), "w") as f:
            f.write("a file, not a directory")
        os.mkdir(os.path.join(work, "folder.kvt"))
        os.mkdir(os.path.join(work, "locked"))
        os.chmod(os.path.join(work, "locked"), 0o555)
        # (arguments, first line, text the reason line must hold)
        cases = [
            (["none.kvt"], "none.kvt: error 259: Data read error.",
             "cannot open none.kvt: No such file or directory"),
            (["folder.kvt"], "folder.kvt: error 259: Data read error.",
             "folder.kvt is a directory"),
            (["-o", "plain/ok.kv4", "ok.kvt"], "plain/ok.kv4: error 258: Data save error.",
             "Path not found"),
            (["-o", "missing/ok.kv4", "ok.kvt"], "missing/ok.kv4: error 258: Data save error.",
             "Path not found"),
        ]
        if os.geteuid() != 0:  # root writes into a read-only directory all the same
            cases.append((["-o", "locked/ok.kv4", "ok.kvt"],
                          "locked/ok.kv4: error 258: Data save error.", "File access denied"))
        for args, first, reason in cases:
            r = run([korvelc] + args, work)
            lines = r.stderr.splitlines()
            what = "korvelc " + " ".join(args)
            check(r.returncode == 1, f"{what}: exit code {r.returncode}", r.stderr)
            check(lines[:1] == [first], f"{what}: first line should be {first!r}", r.stderr)
            check(len(lines) > 1 and reason in lines[1], f"{what}: no reason {reason!r}",
                  r.stderr)
        os.chmod(os.path.join(work, "locked"), 0o755)


def compile_error_places(korvelc):
    """Errors in a source name the line and a column that counts from 1."""
    cases = [
        ("BEGIN\nX := 1\nEND\n", 268, 2, 3),       # undeclared name
        ("BEGIN\nWAIT(\nEND\n", 284, 2, 6),        # at the end of the line
        ("BEGIN\n", 266, 1, 1),                    # the file ends without END
        ("", 266, 1, 1),                           # an empty file
    ]
    with tempfile.TemporaryDirectory() as work:
        for text, number, line, column in cases:
            with open(os.path.join(work, "e.kvt"), "w") as f:
                f.write(text)
            r = run([korvelc, "e.kvt"], work)
            first = r.stderr.splitlines()[:1]
            wanted = f"e.kvt:{line}:{column}: error {number}: "
            check(r.returncode == 1 and first and first[0].startswith(wanted),
                  f"{text!r}: expected {wanted}", r.stderr)


def versions(korvelc, exebind):
    for program in (korvelc, exebind):
        name = os.path.basename(program)
        r = run([program, "--version"], None)
        check(r.returncode == 0, f"{name} --version: exit code {r.returncode}", r.stderr)
        pattern = re.escape(name) + r" \(Korvel ZQ\) \d+\.\d+\.\d+, built \d{4}-\d\d-\d\d\n"
        check(re.fullmatch(pattern, r.stdout) is not None, f"{name} --version: {r.stdout!r}")
        help_text = run([program, "--help"], None).stdout
        check("--version" in help_text, f"{name} --help does not list --version")


def main():
    korvelc, exebind = sys.argv[1], sys.argv[2]
    output_names(korvelc)
    refusals(korvelc)
    compile_error_places(korvelc)
    versions(korvelc, exebind)
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
