#!/usr/bin/env python3
"""Every program in the binary folder answers --help: exit code 0, a "Usage:" line on
standard output, at once (without a window system, and without starting its work)."""
import os
import subprocess
import sys


def main():
    folder = sys.argv[1]
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    env["QT_QPA_PLATFORM"] = "offscreen"
    failures = []
    programs = sorted(
        name for name in os.listdir(folder)
        if os.path.isfile(os.path.join(folder, name)) and os.access(os.path.join(folder, name), os.X_OK)
        and ".so" not in name)
    for name in programs:
        path = os.path.join(folder, name)
        try:
            r = subprocess.run([path, "--help"], capture_output=True, text=True, timeout=20,
                               stdin=subprocess.DEVNULL, env=env)
        except subprocess.TimeoutExpired:
            failures.append(f"{name} --help: still running after 20 s")
            continue
        if r.returncode != 0:
            failures.append(f"{name} --help: exit code {r.returncode}: {r.stderr.strip()[:200]}")
        elif not r.stdout.startswith("Usage:"):
            failures.append(f"{name} --help: no usage text: {r.stdout[:120]!r}")
    if len(programs) < 6:
        failures.append(f"only {len(programs)} programs found in {folder}")
    for f in failures:
        print("FAILED:", f)
    print(f"{len(programs)} programs checked")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
