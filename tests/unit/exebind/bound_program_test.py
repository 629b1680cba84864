#!/usr/bin/env python3
"""End to end: compile a program with a linked text file, bind it with exebind, copy the
executable alone into an empty folder and run it headless there. Its exit code comes from
what it read out of itself: the first line's length plus the resource's size."""
import os
import shutil
import subprocess
import sys
import tempfile

SOURCE = """DEF(N)
DEFAS(LINES, 40, 2)
LINKRESOURCE('bound.txt')
BEGIN
NEW(LINES)
READTEXT(LINES, 'bound.txt', 1, 2)
LEN(LINES[1], N)
EXITCODE(N + FILESIZE('bound.txt'))
END
"""
TEXT = b"read from inside\r\nthe executable\r\n"


def main():
    korvelc, exebind = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as work:
        build = os.path.join(work, "build")
        alone = os.path.join(work, "alone")
        os.mkdir(build)
        os.mkdir(alone)
        with open(os.path.join(build, "bound.txt"), "wb") as f:
            f.write(TEXT)
        with open(os.path.join(build, "GAME.KVT"), "w") as f:
            f.write(SOURCE)
        subprocess.run([korvelc, "GAME.KVT"], cwd=build, check=True)
        info = subprocess.run([exebind, "--info", "GAME.KV4"], cwd=build, check=True,
                              capture_output=True, text=True).stdout
        for expected in ("4.0", "BOUND.TXT"):
            if expected not in info:
                print("--info lacks", expected, "\n" + info)
                return 1
        subprocess.run([exebind, "GAME.KV4"], cwd=build, check=True)
        shutil.copy2(os.path.join(build, "GAME"), alone)
        env = dict(os.environ, KORVEL_HEADLESS="1")
        run = subprocess.run(["./GAME"], cwd=alone, env=env, capture_output=True, text=True,
                             timeout=60)
        expected = len(TEXT.split(b"\r\n")[0]) + len(TEXT)
        if run.returncode != expected:
            print("exit code", run.returncode, "expected", expected, run.stderr)
            return 1
        if os.listdir(alone) != ["GAME"]:
            print("the run left files behind:", os.listdir(alone))
            return 1
        # The screen saver's preview request ends at once, without running the program.
        subprocess.run([exebind, "--saver", "--name=Test Saver", "GAME.KV4"], cwd=build,
                       check=True)
        preview = subprocess.run([os.path.join(build, "GAME.scr"), "/p", "123"], env=env,
                                 timeout=60)
        saver = subprocess.run([os.path.join(build, "GAME.scr"), "/s"], cwd=alone, env=env,
                               timeout=60)
        if preview.returncode != 0 or saver.returncode != expected:
            print("screen saver exit codes", preview.returncode, saver.returncode)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
