#!/usr/bin/env python3
"""End to end: compile a program with a linked text file, bind it with exebind, copy the
executable alone into an empty folder and run it headless there. Its exit code comes from
what it read out of itself: the first line's length plus the resource's size."""
import os
import shutil
import struct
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

# Counts 10 ms waits until the input ends it: the exit code says when that was.
SAVER = """DEF(N)
BEGIN
WHILE 1
INC(N)
EXITCODE(N)
WAIT(10)
WEND
END
"""
# Moves of 2 and 1 pixels keep it running; the move of 3 pixels at 400 ms ends it. Should
# that fail, the close at 2000 ms ends it much later.
MOVES = ("100 move 100 100\n200 move 102 100\n300 move 103 101\n400 move 106 101\n"
         "2000 close\n")


def icon_file():
    """A 32x32 16-colour icon: directory, image header, palette, colour and mask bits."""
    directory = struct.pack("<HHHBBBBHHII", 0, 1, 1, 32, 32, 16, 0, 1, 4, 744, 22)
    header = struct.pack("<IiiHHIIiiII", 40, 32, 64, 1, 4, 0, 640, 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", i * 16, 0, 255 - i * 16, 0) for i in range(16))
    return directory + header + palette + bytes(range(256)) * 2 + bytes(128)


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
        with open(os.path.join(build, "APP.ICO"), "wb") as f:
            f.write(icon_file())
        subprocess.run([exebind, "--icon=APP.ICO", "--desktop", "GAME.KV4"], cwd=build,
                       check=True)
        for made in ("GAME.png", "GAME.desktop", "GAME.KVP"):
            if not os.path.exists(os.path.join(build, made)):
                print("exebind did not write", made)
                return 1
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
        with open(os.path.join(build, "COUNT.KVT"), "w") as f:
            f.write(SAVER)
        with open(os.path.join(build, "moves.txt"), "w") as f:
            f.write(MOVES)
        subprocess.run([korvelc, "COUNT.KVT"], cwd=build, check=True)
        subprocess.run([exebind, "--saver", "COUNT.KV4"], cwd=build, check=True)
        moved = subprocess.run([os.path.join(build, "COUNT.scr"), "/s",
                                "--events=" + os.path.join(build, "moves.txt")],
                               env=env, timeout=60)
        if not 35 <= moved.returncode <= 45:
            print("the saver ended after", moved.returncode, "waits, not at the 3-pixel move")
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
