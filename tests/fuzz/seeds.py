#!/usr/bin/env python3
"""Builds the starting corpus and dictionaries for the fuzz targets.

Usage: seeds.py OUT KORVELC

OUT/seeds/<target>/ gets inputs made from the test fixtures and the example programs
(sources, the programs compiled from them, pictures written by ImageMagick, event scripts,
text and profile files); OUT/dict/<target>.dict the words of the language and the opcodes,
for the targets whose input is a source or a program file.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Words the statement compiler matches by text rather than through the opcode table.
CONTROL_WORDS = """IF THEN ELSE ENDIF WHILE DO WEND REPEAT UNTIL FOR TO DOWNTO STEP NEXT LOOP
GOTO GOSUB PROCEDURE FUNCTION LOCALS RESULT RETURN BEGIN END INCLUDE DEF DEFF DEFS DEFAI DEFAF
DEFAB DEFAS DEFAW DEFL INTEGER FLOAT STRING AND OR XOR NOT MOD DIV SHL SHR TRUE FALSE CHAIN
SCREEN LINK""".split()
PUNCTUATION = ["(", ")", "[", "]", ",", ";", ":", ":=", "=", "<>", "<=", ">=", "+", "-", "*",
               "/", "'", "\"", "$", "&", "#", "\r\n", "{", "}"]


def sources():
    for base in ("examples", "tests/programs"):
        for folder, _, files in os.walk(os.path.join(ROOT, base)):
            for name in sorted(files):
                if name.lower().endswith((".kvt", ".inc")):
                    yield os.path.join(folder, name)


def files_with(exts):
    for base in ("examples", "tests/programs"):
        for folder, _, files in os.walk(os.path.join(ROOT, base)):
            for name in sorted(files):
                if name.lower().endswith(exts):
                    yield os.path.join(folder, name)


def copy_all(paths, dest):
    os.makedirs(dest, exist_ok=True)
    for i, path in enumerate(paths):
        shutil.copy(path, os.path.join(dest, "%03d-%s" % (i, os.path.basename(path))))


def words_of(def_file, macro):
    pattern = re.compile(r"^%s\(\s*\d+\s*,\s*([A-Z_][A-Z0-9_]*)" % macro, re.M)
    text = open(os.path.join(ROOT, "src/progfile", def_file)).read()
    return [w for w in pattern.findall(text) if not re.match(r"(OP|SV|FN)_\d+$", w)]


def write_dict(path, entries):
    with open(path, "w") as out:
        for e in entries:
            escaped = "".join(c if 32 <= ord(c) < 127 and c not in '"\\' else "\\x%02x" % ord(c)
                              for c in e)
            out.write('"%s"\n' % escaped)


def write_photo_cd_seeds(folder):
    """Photo CD images: the base image lies 192 KB into the file, so the reader gets whole
    and cut-off files of that size (no fixture is one), which also set how long the
    fuzzer's inputs may grow."""
    os.makedirs(folder, exist_ok=True)
    header = bytearray(0x30000)
    header[0:2] = b"\xff\xff"
    header[0x800:0x807] = b"PCD_IPI"
    blocks = bytearray()
    for k in range(256):
        luma = bytes((x // 3 + 2 * k + (x * k) % 7) & 0xFF for x in range(2 * 768))
        chroma = bytes((137 + 19 * ((x + k) % 13) - 100) & 0xFF for x in range(2 * 384))
        blocks += luma + chroma
    whole = bytes(header + blocks)
    for name, size in (("whole", len(whole)), ("one-block", 0x30000 + 2304),
                       ("cut-in-block-100", 0x30000 + 2304 * 100 + 1000)):
        with open(os.path.join(folder, "photocd-%s.pcd" % name), "wb") as f:
            f.write(whole[:size])


def write_bitmap_array_seeds(folder):
    """Each BMP seed wrapped as a bitmap array: the array header, then the BMP file whose
    pixel offset now counts from the array's start."""
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            bmp = bytearray(f.read())
        if len(bmp) < 14 or bmp[:2] != b"BM":
            continue
        bmp[10:14] = struct.pack("<I", struct.unpack("<I", bmp[10:14])[0] + 14)
        array = b"BA" + struct.pack("<IIHH", 14 + len(bmp), 0, 0, 0) + bytes(bmp)
        with open(os.path.join(folder, "array-" + name), "wb") as f:
            f.write(array)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    out, korvelc = sys.argv[1], sys.argv[2]
    # Everything is made beside the old seeds and put in their place at the end, so a
    # fuzzer starting meanwhile from another shell reads whole seeds, old or new.
    staging = tempfile.mkdtemp(dir=out, prefix=".seeds-")
    seeds = os.path.join(staging, "seeds")

    kvt = list(sources())
    copy_all(kvt, os.path.join(seeds, "compiler"))

    # Programs compiled from every source that compiles on its own.
    programs = os.path.join(seeds, "progfile")
    os.makedirs(programs, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        for i, path in enumerate(p for p in kvt if p.lower().endswith(".kvt")):
            target = os.path.join(tmp, "p.kv4")
            r = subprocess.run([korvelc, "-o", target, path], cwd=os.path.dirname(path),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if r.returncode == 0 and os.path.exists(target):
                shutil.move(target, os.path.join(programs, "%03d-%s.kv4" % (
                    i, os.path.splitext(os.path.basename(path))[0])))
    shutil.copytree(programs, os.path.join(seeds, "interp"))

    copy_all(files_with((".events",)), os.path.join(seeds, "events"))
    copy_all(files_with((".ini",)), os.path.join(seeds, "ini"))
    copy_all(list(files_with((".txt", ".ini"))) + kvt[:5], os.path.join(seeds, "textfile"))

    # Small pictures of every kind the readers take, in several depths.
    pictures = {
        "bmp": ["-type", "palette", "BMP3:%s.bmp"], "bmp24": ["-type", "truecolor", "BMP3:%s.bmp"],
        "bmp4": ["-colors", "16", "-type", "palette", "BMP3:%s.bmp"],
        "bmp1": ["-monochrome", "BMP3:%s.bmp"], "bmprle": ["-compress", "RLE", "-colors", "200", "BMP3:%s.bmp"],
        "gif": ["GIF:%s.gif"], "gif2": ["-colors", "4", "GIF:%s.gif"],
        "pcx": ["PCX:%s.pcx"], "pcx24": ["-type", "truecolor", "PCX:%s.pcx"],
        "tga": ["TGA:%s.tga"], "tgarle": ["-compress", "RLE", "TGA:%s.tga"],
        "tga8": ["-type", "palette", "TGA:%s.tga"], "ico": ["-resize", "32x32!", "ICO:%s.ico"],
    }
    made = os.path.join(seeds, "picture")
    os.makedirs(made, exist_ok=True)
    convert = shutil.which("convert")
    if convert:
        for name, args in pictures.items():
            target = os.path.join(made, name)
            subprocess.run([convert, "-size", "13x7", "plasma:", *args[:-1], args[-1] % target],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    copy_all(files_with((".bmp", ".gif")), made)
    by_reader = {"bmp": (".bmp",), "bitmaparray": (".bmp",), "icon": (".ico",), "pcx": (".pcx",),
                 "targa": (".tga",), "gif": (".gif",)}
    for reader, exts in by_reader.items():
        chosen = [os.path.join(made, f) for f in sorted(os.listdir(made)) if f.endswith(exts)]
        copy_all(chosen, os.path.join(seeds, "picture_" + reader))
    write_photo_cd_seeds(os.path.join(seeds, "picture_photocd"))
    write_bitmap_array_seeds(os.path.join(seeds, "picture_bitmaparray"))

    dicts = os.path.join(staging, "dict")
    os.makedirs(dicts, exist_ok=True)
    words = (words_of("opcodes.def", "KORVEL_OP") + words_of("builtins.def", "KORVEL_BUILTIN") +
             words_of("sysvars.def", "KORVEL_SYSVAR") + CONTROL_WORDS)
    write_dict(os.path.join(dicts, "compiler.dict"), sorted(set(words)) + PUNCTUATION)
    opcodes = [int(n) for n in re.findall(r"^KORVEL_OP\((\d+),", open(
        os.path.join(ROOT, "src/progfile/opcodes.def")).read(), re.M)]
    binary = ["KORV", "\xfa", "\xff\xff\xff\xff", "\x00\x00\x00\x80", "\x00\x40"]
    binary += [chr(n) for n in opcodes if n < 256]
    write_dict(os.path.join(dicts, "progfile.dict"), binary)
    shutil.copy(os.path.join(dicts, "progfile.dict"), os.path.join(dicts, "interp.dict"))
    write_dict(os.path.join(dicts, "ini.dict"), ["[", "]", "=", ";", "\r\n", "\n", "\r", "\"",
                                                 "'", "\xef\xbb\xbf"])
    for name in ("seeds", "dict"):
        final = os.path.join(out, name)
        old = "%s.old-%d" % (final, os.getpid())
        if os.path.exists(final):
            os.rename(final, old)
        os.rename(os.path.join(staging, name), final)
        shutil.rmtree(old, ignore_errors=True)
    os.rmdir(staging)
    seeds = os.path.join(out, "seeds")
    for target in sorted(os.listdir(seeds)):
        print("%-22s %4d seeds" % (target, len(os.listdir(os.path.join(seeds, target)))))


if __name__ == "__main__":
    main()
