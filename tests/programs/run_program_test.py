#!/usr/bin/env python3
"""Compiles one Korvel ZQ test program with korvelc, runs it with kor4play --headless in a
scratch directory and checks what its NAME.expect file says. The format is described in
tests/programs/README.md."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile


class Expectation:
    def __init__(self):
        self.exit_code = 0
        self.stderr = []          # lines expected in this order
        self.compile_error = None  # (number, line or None, column or None)
        self.compile_options = []
        self.chains = []          # sources compiled with --chain first
        self.args = []
        self.options = []
        self.xvfb = False
        self.files = {}           # name -> expected bytes
        self.absent = []
        self.pixels = []          # (x, y, 0xRRGGBB) checked in the screenshot
        self.reference = None     # BMP the whole screenshot must equal



# A sanitizer build warns, harmlessly, when a run ends by unwinding a very deep stack (a
# stack overflow report after thousands of nested function calls); those lines are the
# sanitizer's, not the program's.
SANITIZER_NOTES = ("WARNING: ASan is ignoring requested __asan_handle_no_return",
                   "False positive error reports may follow",
                   "For details see https://github.com/google/sanitizers/issues/189")


def sanitizer_note(line):
    return any(note in line for note in SANITIZER_NOTES)

def parse_expect(path):
    e = Expectation()
    current_file = None
    with open(path, encoding="cp1252") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\r\n")
            if current_file is not None:
                if line.startswith("|"):
                    text = line[2:] if line.startswith("| ") else line[1:]
                    e.files[current_file] += text.encode("cp1252") + b"\r\n"
                    continue
                current_file = None
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            key, _, value = line.partition(":")
            key, value = key.strip(), value.strip()
            if key == "exit":
                e.exit_code = int(value)
            elif key == "stderr":
                e.stderr.append(value)
            elif key == "compile-error":
                parts = value.split()
                where = parts[1].split(":") if len(parts) > 1 else []
                file = where.pop(0) if where and not where[0].isdigit() else None
                e.compile_error = (int(parts[0]), file,
                                   int(where[0]) if len(where) > 0 else None,
                                   int(where[1]) if len(where) > 1 else None)
            elif key == "compile":
                e.compile_options += value.split()
            elif key == "chain":
                e.chains.append(value)
            elif key == "args":
                e.args += value.split()
            elif key == "events":
                e.options.append("--events=" + value)
            elif key == "run":
                e.options += value.split()
            elif key == "display":
                if value != "xvfb":
                    sys.exit(f"{path}:{number}: display must be 'xvfb'")
                e.xvfb = True
            elif key == "file":
                current_file = value
                e.files[value] = b""
            elif key == "file-absent":
                e.absent.append(value)
            elif key == "pixel":
                x, y, rgb = value.split()
                e.pixels.append((int(x), int(y), int(rgb, 16)))
            elif key == "reference":
                e.reference = value
            else:
                sys.exit(f"{path}:{number}: unknown directive '{key}'")
    return e


def read_bmp(path):
    """Width, height and a function (x, y) -> 0xRRGGBB of an uncompressed 8-, 24- or
    32-bit Windows bitmap."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"BM":
        raise ValueError(f"{path} is not a bitmap file")
    offset = int.from_bytes(data[10:14], "little")
    width = int.from_bytes(data[18:22], "little", signed=True)
    height = int.from_bytes(data[22:26], "little", signed=True)
    bpp = int.from_bytes(data[28:30], "little")
    if bpp not in (8, 24, 32) or int.from_bytes(data[30:34], "little") != 0:
        raise ValueError(f"{path}: only uncompressed 8, 24 or 32 bits per pixel")
    header = int.from_bytes(data[14:18], "little")
    palette = data[14 + header:offset]
    row = (width * bpp // 8 + 3) & ~3
    top_down = height < 0
    height = abs(height)

    def pixel(x, y):
        line = y if top_down else height - 1 - y
        at = offset + line * row
        if bpp == 8:
            i = data[at + x] * 4
            b, g, r = palette[i], palette[i + 1], palette[i + 2]
        else:
            p = at + x * (bpp // 8)
            b, g, r = data[p], data[p + 1], data[p + 2]
        return (r << 16) | (g << 8) | b

    return width, height, pixel


def check_screen(path, expect, area, problems):
    try:
        width, height, pixel = read_bmp(path)
    except (OSError, ValueError) as err:
        problems.append(f"screenshot: {err}")
        return
    for x, y, rgb in expect.pixels:
        if not (0 <= x < width and 0 <= y < height):
            problems.append(f"pixel {x},{y} lies outside the {width}x{height} screenshot")
        elif pixel(x, y) != rgb:
            problems.append(f"pixel {x},{y} is {pixel(x, y):06X}, expected {rgb:06X}")
    if expect.reference:
        rw, rh, ref = read_bmp(os.path.join(area, expect.reference))
        if (rw, rh) != (width, height):
            problems.append(f"screenshot is {width}x{height}, reference {rw}x{rh}")
            return
        wrong = [(x, y) for y in range(height) for x in range(width) if pixel(x, y) != ref(x, y)]
        if wrong:
            x, y = wrong[0]
            problems.append(f"{len(wrong)} pixels differ from {expect.reference}, first at "
                            f"{x},{y}: {pixel(x, y):06X} instead of {ref(x, y):06X}")


def fail(message, output=""):
    print("FAILED: " + message)
    if output:
        print(output)
    sys.exit(1)


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--korvelc", required=True)
    p.add_argument("--kor4play", required=True)
    p.add_argument("--timeout", type=float, default=20)
    p.add_argument("source", help="the NAME.kvt to test; NAME.expect lies beside it")
    a = p.parse_args()

    source = os.path.abspath(a.source)
    base = os.path.splitext(source)[0]
    expect = parse_expect(base + ".expect")
    scratch = tempfile.mkdtemp(prefix="korvel-program-")
    try:
        # The whole area folder is copied so includes and chain sources are found.
        work = os.path.join(scratch, "work")
        shutil.copytree(os.path.dirname(source), work)
        name = os.path.basename(source)

        for chain in expect.chains:
            r = subprocess.run([a.korvelc, "--chain", chain], cwd=work, capture_output=True,
                               text=True, errors="replace", timeout=a.timeout)
            if r.returncode != 0:
                fail(f"chain {chain} did not compile", r.stderr)

        r = subprocess.run([a.korvelc] + expect.compile_options + [name], cwd=work,
                           capture_output=True, text=True, errors="replace", timeout=a.timeout)
        if expect.compile_error:
            number, file, line, column = expect.compile_error
            if r.returncode != 1:
                fail(f"expected compile error {number}, korvelc exited {r.returncode}", r.stderr)
            first = r.stderr.splitlines()[0] if r.stderr else ""
            # FILE:LINE:COL: error NNN: MESSAGE, FILE as a path ending in the file's name.
            where = f"{file or name}:"
            if line is not None:
                where += f"{line}:"
                if column is not None:
                    where += f"{column}:"
            path, _, rest = first.partition(f" error {number}: ")
            if not rest or not (path.endswith("/" + where) or path.startswith(where)):
                fail(f"expected {where} error {number}", r.stderr)
            return 0
        if r.returncode != 0:
            fail("korvelc failed", r.stderr)

        # korvelc writes the extension in the letter case of the source's (".kvt": ".kv4").
        stem, ext = os.path.splitext(name)
        program = stem + (".kv4" if ext.islower() else ".KV4")
        if expect.xvfb:
            # A real window on a virtual X server: the SDL back end end to end.
            xvfb = shutil.which("xvfb-run")
            if not xvfb:
                print("SKIPPED: xvfb-run is not installed")
                return 77
            env = {k: v for k, v in os.environ.items() if k != "KORVEL_HEADLESS"}
            env["SDL_VIDEODRIVER"] = "x11"
            # D-Bus and X11 under SDL keep allocations until exit; not ours to report.
            env["ASAN_OPTIONS"] = "detect_leaks=0"
            command = [xvfb, "-a", "-s", "-screen 0 1024x768x24", a.kor4play]
        else:
            env = dict(os.environ, KORVEL_HEADLESS="1")
            command = [a.kor4play, "--headless"]
        screenshot = os.path.join(scratch, "SCREEN.BMP")
        if expect.pixels or expect.reference:
            command = command + ["--screenshot=" + screenshot]
        r = subprocess.run(command + expect.options + [program] + expect.args, cwd=work,
                           capture_output=True, errors="replace", text=True, env=env,
                           timeout=a.timeout)
        problems = []
        if r.returncode != expect.exit_code:
            problems.append(f"exit code {r.returncode}, expected {expect.exit_code}")
        # Message texts may end in blanks; they are compared without trailing blanks.
        lines = [l.rstrip() for l in r.stderr.splitlines() if not sanitizer_note(l)]
        wanted = [l.rstrip() for l in expect.stderr]
        at = 0
        for w in wanted:
            while at < len(lines) and lines[at] != w:
                at += 1
            if at == len(lines):
                problems.append(f"standard error lacks (in order): {w!r}")
                break
            at += 1
        if not wanted and lines:
            problems.append("unexpected standard error output")
        for fname, content in expect.files.items():
            path = os.path.join(work, fname)
            if not os.path.exists(path):
                problems.append(f"file {fname} was not written")
                continue
            with open(path, "rb") as f:
                got = f.read()
            if got != content:
                problems.append(f"file {fname} holds {got!r}, expected {content!r}")
        for fname in expect.absent:
            if os.path.exists(os.path.join(work, fname)):
                problems.append(f"file {fname} exists")
        if expect.pixels or expect.reference:
            check_screen(screenshot, expect, os.path.dirname(source), problems)
        if problems:
            fail("; ".join(problems), r.stderr)
        return 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
