#!/usr/bin/env python3
"""The interpreters as a user meets them on the command line: Ctrl-C and SIGTERM end a run
through its exit procedure, a machine without a window system runs headless instead of
waiting invisibly, --version answers, and --screenshot-at leaves pictures of the moments
asked for, and names given relative to where the run started stay relative to it.
A headless run loads neither SDL nor, until it shows text, the font libraries, and a
missing window back end is reported before the run goes on headless. A program asking for
a window larger than any the interpreters open does not load.
Usage: player_cli_test.py KORVELC KOR4PLAY KOR4STUB KORSAVER"""
import os
import re
import signal
import struct
import subprocess
import sys
import tempfile
import time

failures = []

BUSY = "DEF(I)\nBEGIN\nREPEAT\nINC(I)\nUNTIL I < 0\nEND\n"
WAITING = "BEGIN\nPAUSE(0)\nEND\n"
# Red for the first second, then blue for a second, then green at the end (standard
# palette entries 249, 252, 250).
EMPTY = "BEGIN\nEND\n"
TEXT = "BEGIN\nPRINT('Hello')\nEND\n"
SCENES = ("BEGIN\nCLEARSCREEN(249)\nWAIT(1000)\nCLEARSCREEN(252)\nWAIT(1000)\n"
          "CLEARSCREEN(250)\nEND\n")


def check(condition, what, details=""):
    if not condition:
        failures.append(what + (("\n    " + details.strip().replace("\n", "\n    "))
                                if details else ""))


def compile_program(korvelc, folder, name, text):
    source = os.path.join(folder, name + ".kvt")
    with open(source, "w", encoding="cp1252", newline="\r\n") as f:
        f.write(text)
    r = subprocess.run([korvelc, source], capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        raise SystemExit("cannot compile %s: %s" % (name, r.stderr))
    return os.path.join(folder, name + ".kv4")


def bus_sockets(runtime_dir):
    found = []
    for root, _, files in os.walk(runtime_dir):
        found += [os.path.join(root, f) for f in files if f.endswith(".sock")]
    return found


def signals(kor4play, programs, folder):
    cases = [  # (what, program, extra options, signal, exit code)
        ("SIGINT in a busy loop", "busy", ["--headless"], signal.SIGINT, 130),
        ("SIGTERM in a busy loop", "busy", ["--headless"], signal.SIGTERM, 143),
        ("SIGTERM while waiting for a key", "waiting", ["--headless"], signal.SIGTERM, 143),
    ]
    for what, program, options, sig, expected in cases:
        runtime = tempfile.mkdtemp(dir=folder)
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
        os.chmod(runtime, 0o700)
        p = subprocess.Popen([kor4play] + options + [programs[program]], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        # The bus socket shows that the run has started.
        deadline = time.time() + 20
        while not bus_sockets(runtime) and time.time() < deadline and p.poll() is None:
            time.sleep(0.02)
        check(bool(bus_sockets(runtime)), what + ": the run never opened its bus socket")
        p.send_signal(sig)
        try:
            _, err = p.communicate(timeout=20)
        except subprocess.TimeoutExpired:
            p.kill()
            p.communicate()
            check(False, what + ": the run did not end")
            continue
        check(p.returncode == expected, what + ": exit code %d, expected %d"
              % (p.returncode, expected), err)
        check(not bus_sockets(runtime), what + ": the bus socket was left behind",
              " ".join(bus_sockets(runtime)))


def no_window_system(kor4play, programs):
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "KORVEL_HEADLESS")}
    # SDL keeps allocations of a video start it gave up on; not ours to report.
    env["ASAN_OPTIONS"] = "detect_leaks=0"
    for driver in (None, "offscreen"):
        e = dict(env)
        what = "no display"
        if driver:
            # A display is named, but SDL could only draw where nobody sees it.
            e.update(DISPLAY=":987", SDL_VIDEODRIVER=driver)
            what = "only the %s driver" % driver
        try:
            r = subprocess.run([kor4play, programs["waiting"]], env=e, capture_output=True,
                               text=True, timeout=60)
        except subprocess.TimeoutExpired:
            check(False, what + ": the run waited invisibly instead of running headless")
            continue
        check("no window system available; running headless" in r.stderr,
              what + ": no word that the run is headless", r.stderr)
        check(r.returncode == 0, what + ": exit code %d" % r.returncode, r.stderr)


def loaded_libraries(command, env):
    """The shared objects the dynamic loader opened for a run, linked or dlopen()ed."""
    e = dict(env)
    e["LD_DEBUG"] = "files"
    r = subprocess.run(command, env=e, capture_output=True, text=True, timeout=60)
    names = set(os.path.basename(m) for m in re.findall(r"file=(\S+)", r.stderr))
    return r, names


def start_up_loads(kor4play, programs):
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "KORVEL_HEADLESS")}
    env["ASAN_OPTIONS"] = "detect_leaks=0"
    sdl = re.compile(r"^lib(SDL2|korvel_sdl)")
    fonts = re.compile(r"^lib(fontconfig|freetype)")
    cases = (
        # what, program, options, font libraries expected
        ("empty program, --headless", "empty", ["--headless"], False),
        ("empty program, no display", "empty", [], False),
        ("a line of text, --headless", "text", ["--headless"], True),
    )
    for what, program, options, want_fonts in cases:
        r, names = loaded_libraries([kor4play] + options + [programs[program]], env)
        check(r.returncode == 0, what + ": exit code %d" % r.returncode, r.stderr[-2000:])
        check(not any(sdl.match(n) for n in names), what + ": SDL was loaded",
              " ".join(sorted(names)))
        check(any(fonts.match(n) for n in names) == want_fonts,
              what + (": the font libraries were not loaded" if want_fonts
                      else ": the font libraries were loaded"), " ".join(sorted(names)))

    # A display is named but the window back end is nowhere: said so, then headless.
    e = dict(env, DISPLAY=":987", KORVEL_SDL_MODULE="/nonexistent/libkorvel_sdl.so")
    r = subprocess.run([kor4play, programs["empty"]], env=e, capture_output=True, text=True,
                       timeout=60)
    check(r.returncode == 0, "no window back end: exit code %d" % r.returncode, r.stderr)
    check("no window back end (libkorvel_sdl.so) found" in r.stderr
          and "running headless" in r.stderr,
          "no window back end: not reported before running headless", r.stderr)


def versions(binaries):
    for name, path in binaries:
        r = subprocess.run([path, "--version"], capture_output=True, text=True, timeout=60)
        first = r.stdout.splitlines()[0] if r.stdout else ""
        check(r.returncode == 0 and first.startswith(name + " (Korvel ZQ) ")
              and ", built " in first, name + " --version", r.stdout + r.stderr)
        # kor4play reads SDL's version from its window back end module: found beside it.
        check(re.search(r"SDL \d+\.\d+\.\d+", r.stdout) and "FreeType" in r.stdout
              and "fontconfig" in r.stdout, name + " --version names its libraries", r.stdout)


def pixel(bmp_path, x, y):
    with open(bmp_path, "rb") as f:
        data = f.read()
    offset, = struct.unpack_from("<I", data, 10)
    width, height, _, bpp = struct.unpack_from("<iiHH", data, 18)
    stride = (width * bpp // 8 + 3) & ~3
    row = height - 1 - y if height > 0 else y
    at = offset + row * stride + x * bpp // 8
    b, g, r = data[at], data[at + 1], data[at + 2]
    return (r << 16) | (g << 8) | b


def screenshots(kor4play, programs, folder):
    final = os.path.join(folder, "shot.bmp")
    r = subprocess.run([kor4play, "--headless", "--screenshot=" + final,
                        "--screenshot-at=1500,500,5000", programs["scenes"]],
                       capture_output=True, text=True, timeout=60)
    check(r.returncode == 0, "--screenshot-at run: exit code %d" % r.returncode, r.stderr)
    expected = {"shot-500.bmp": 0xFF0000, "shot-1500.bmp": 0x0000FF, "shot.bmp": 0x00FF00}
    for name, colour in expected.items():
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            check(False, "--screenshot-at: %s was not written" % name, r.stderr)
            continue
        got = pixel(path, 50, 50)
        check(got == colour, "%s shows %06X, expected %06X" % (name, got, colour))
    check(not os.path.exists(os.path.join(folder, "shot-5000.bmp")),
          "--screenshot-at: a moment after the end was shot")
    check("no screenshots at later moments" in r.stderr,
          "--screenshot-at: the moment after the end goes unmentioned", r.stderr)
    bad = subprocess.run([kor4play, "--headless", "--screenshot-at=1,x", programs["scenes"]],
                         capture_output=True, text=True, timeout=60)
    check(bad.returncode == 2 and "--screenshot-at" in bad.stderr,
          "a malformed --screenshot-at is refused", bad.stderr)


def relative_names(kor4play, programs, folder):
    # Started from the folder above, with names relative to it: the run changes into the
    # program's directory, and neither the program nor the screenshot may get lost.
    parent, sub = os.path.split(folder)
    program = os.path.join(sub, "scenes.kv4")
    shot = os.path.join(sub, "relative.bmp")
    r = subprocess.run([kor4play, "--headless", "--screenshot=" + shot, program], cwd=parent,
                       capture_output=True, text=True, timeout=60)
    check(r.returncode == 0, "relative program name: exit code %d" % r.returncode, r.stderr)
    check(os.path.exists(os.path.join(folder, "relative.bmp")),
          "relative screenshot name: not written where the user pointed")


def oversized_window(kor4play, programs, folder):
    # A header asking for a window past 16384 pixels a side is refused before anything is
    # allocated for it: a load error, not gigabytes of window buffers.
    with open(programs["empty"], "rb") as f:
        data = bytearray(f.read())
    for width, height in ((32768, 32768), (16385, 100)):
        struct.pack_into("<HH", data, 0x5A, width, height)
        path = os.path.join(folder, "huge.kv4")
        with open(path, "wb") as f:
            f.write(data)
        r = subprocess.run([kor4play, "--headless", path], capture_output=True, text=True,
                           timeout=60)
        check(r.returncode == 254, "window %dx%d: exit code %d, not 254" % (
            width, height, r.returncode), r.stderr)
        check("16384" in r.stderr, "window %dx%d: the reason is not named" % (width, height),
              r.stderr)


def endless_event_script(kor4play, programs):
    # An event script named by a path to an endless stream is refused, not read until
    # memory runs out.
    r = subprocess.run([kor4play, "--headless", "--events=/dev/zero", programs["empty"]],
                       capture_output=True, text=True, timeout=60)
    check(r.returncode != 0 and "16 MiB" in r.stderr,
          "--events=/dev/zero: exit code %d" % r.returncode, r.stderr)


def main():
    korvelc, kor4play, kor4stub, korsaver = sys.argv[1:5]
    with tempfile.TemporaryDirectory() as folder:
        programs = {name: compile_program(korvelc, folder, name, text)
                    for name, text in (("busy", BUSY), ("waiting", WAITING),
                                       ("scenes", SCENES), ("empty", EMPTY),
                                       ("text", TEXT))}
        signals(kor4play, programs, folder)
        no_window_system(kor4play, programs)
        start_up_loads(kor4play, programs)
        versions([("kor4play", kor4play), ("kor4stub", kor4stub), ("korsaver", korsaver)])
        screenshots(kor4play, programs, folder)
        relative_names(kor4play, programs, folder)
        oversized_window(kor4play, programs, folder)
        endless_event_script(kor4play, programs)
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
