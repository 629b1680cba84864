#!/usr/bin/env python3
"""Compiles one Korvel ZQ test program with korvelc, runs it with kor4play --headless in a
scratch directory and checks what its NAME.expect file says. The format is described in
tests/programs/README.md."""

import argparse
import atexit
import json
import array
import math
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import wave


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
        self.audio = []           # (from ms, to ms, checks) measured in the captured sound
        self.audio_length = None  # ms the capture must last
        self.env = {}             # extra environment of the run
        self.servers = None       # folder the FTP and HTTP test servers serve
        self.make = []            # sox or ffmpeg argument lists run in the scratch folder first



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
            elif key == "audio":
                span, *checks = value.split()
                start, _, end = span.partition("-")
                e.audio.append((int(start), int(end), checks))
            elif key == "audio-length":
                e.audio_length = int(value)
            elif key == "env":
                name, _, text = value.partition("=")
                e.env[name.strip()] = text
            elif key == "servers":
                e.servers = value
            elif key == "make":
                words = shlex.split(value)
                if not words or words[0] not in ("sox", "ffmpeg"):
                    sys.exit(f"{path}:{number}: make runs sox or ffmpeg")
                e.make.append(words)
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


def read_capture(path):
    """The left channel of a 16-bit stereo capture as floats, and its rate."""
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2 or w.getnchannels() != 2:
            raise ValueError("capture is not 16-bit stereo")
        rate = w.getframerate()
        frames = w.readframes(w.getnframes())
    values = array.array("h", frames)
    return [v / 32768.0 for v in values[0::2]], rate


def measure(samples):
    """Frequency from the rising zero crossings (Hz, 0 when fewer than two), RMS and peak."""
    rises = [k for k in range(1, len(samples)) if samples[k - 1] < 0 <= samples[k]]
    rms = math.sqrt(sum(v * v for v in samples) / len(samples)) if samples else 0.0
    peak = max((abs(v) for v in samples), default=0.0)
    return rises, rms, peak


def check_audio(path, expect, problems):
    """The capture against the audio lines: hz=F (within 2 %), level=L (RMS, within
    10 %), silent (peak below 1/1000), sound (peak above 1/100)."""
    try:
        samples, rate = read_capture(path)
    except (OSError, EOFError, ValueError, wave.Error) as e:
        problems.append(f"no audio capture: {e}")
        return
    length_ms = len(samples) * 1000 / rate
    if expect.audio_length is not None and abs(length_ms - expect.audio_length) > 2:
        problems.append(f"audio lasts {length_ms:.1f} ms, expected {expect.audio_length}")
    for start, end, checks in expect.audio:
        part = samples[start * rate // 1000:end * rate // 1000]
        rises, rms, peak = measure(part)
        hz = 0.0
        if len(rises) >= 2:
            hz = (len(rises) - 1) * rate / (rises[-1] - rises[0])
        for check in checks:
            name, _, value = check.partition("=")
            where = f"audio {start}-{end} ms"
            if name == "hz" and abs(hz - float(value)) > 0.02 * float(value):
                problems.append(f"{where}: {hz:.1f} Hz, expected {value}")
            elif name == "level" and abs(rms - float(value)) > 0.1 * float(value):
                problems.append(f"{where}: level {rms:.3f}, expected {value}")
            elif name == "silent" and peak >= 0.001:
                problems.append(f"{where}: not silent (peak {peak:.3f})")
            elif name == "sound" and peak <= 0.01:
                problems.append(f"{where}: silent")
            elif name not in ("hz", "level", "silent", "sound"):
                problems.append(f"{where}: unknown check {check!r}")


def fail(message, output=""):
    print("FAILED: " + message)
    if output:
        print(output)
    sys.exit(1)


def start_servers(root):
    """Starts the FTP and HTTP test servers over root on loopback; (process, ports), or
    (None, None) when pyftpdlib is missing."""
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "inet",
                          "servers.py")
    # The system's python carries the distribution's pyftpdlib; one first on the path may not.
    for python in ("/usr/bin/python3", sys.executable):
        if not os.path.exists(python):
            continue
        proc = subprocess.Popen([python, script, root], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True)
        line = proc.stdout.readline()
        if line.startswith("{"):
            atexit.register(stop_servers, proc)
            return proc, json.loads(line)
        proc.wait()
        if proc.returncode != 77:
            fail(f"the test servers did not start (exit {proc.returncode})")
    return None, None


def stop_servers(proc):
    proc.stdin.close()
    proc.terminate()
    proc.wait()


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
        servers = None
        if expect.servers is not None:
            servers, ports = start_servers(os.path.join(work, expect.servers))
            if servers is None:
                print("SKIPPED: python3-pyftpdlib is not installed")
                return 77
            # The program names the servers' ports as @FTP_PORT@ and @HTTP_PORT@.
            with open(os.path.join(work, name), encoding="cp1252") as f:
                text = f.read()
            text = text.replace("@FTP_PORT@", str(ports["ftp"]))
            text = text.replace("@HTTP_PORT@", str(ports["http"]))
            with open(os.path.join(work, name), "w", encoding="cp1252", newline="") as f:
                f.write(text)
            # The run's cookie jar stays in the scratch folder, and so does its private
            # folder: internet names are fetched into NETFILE.TMP there, which the fast and
            # the nofast run of the same program would otherwise share at the same time.
            expect.env.setdefault("XDG_DATA_HOME", os.path.join(scratch, "data"))
            runtime = os.path.join(scratch, "run")
            os.mkdir(runtime, 0o700)
            expect.env.setdefault("XDG_RUNTIME_DIR", runtime)

        # Media fixtures made at test time rather than kept in the tree.
        for words in expect.make:
            tool = shutil.which(words[0])
            if not tool:
                print(f"SKIPPED: {words[0]} is not installed")
                return 77
            r = subprocess.run([tool] + words[1:], cwd=work, capture_output=True, text=True,
                               errors="replace", timeout=a.timeout)
            if r.returncode != 0:
                fail(f"make: {' '.join(words)} failed", r.stderr)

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
        capture = os.path.join(scratch, "CAPTURE.WAV")
        if expect.audio or expect.audio_length is not None:
            command = command + ["--audio-out=" + capture]
        env.update(expect.env)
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
        if expect.audio or expect.audio_length is not None:
            check_audio(capture, expect, problems)
        if problems:
            fail("; ".join(problems), r.stderr)
        return 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
