#!/usr/bin/env python3
"""Builds the help files from docs/reference/*.md into an output directory:

  KOR4HELP.HLP  the IDE's context help (F1), binary, read by src/ide/help/helpfile.cpp
  KOR4HELP.HTM  every page on one searchable HTML page (Ctrl+F1)
  DEMOS/        the demo programs the topics name, from docs/demos/

KOR4HELP.HLP, all integers little-endian:
  0    128-byte header: "KORV", 0, "HELP", 0; word at 16 the format version 0x0400 (the
       reader wants 4 in the high byte); dword at 18 the file's total size; word at 26 the
       keyword count; dword at 28 the offset of the keyword list; dword at 32 the offset of
       the topic index
  128  keyword list: per keyword a length byte and the upper-case word, in topic order
       (ascending)
  ...  topic index: per keyword 6 bytes, the dword offset of its topic text, then the
       word length of that text
  ...  topic texts, Windows-1252: bytes 0..1 the topic number (from 1), bytes 2..3 zero,
       byte 4 the length of the demo program's file name (0: no demo), the name, then the
       text shown, lines ended by LF

  build_help.py REFERENCE_DIR DEMOS_DIR OUTPUT_DIR
"""

import html
import pathlib
import re
import shutil
import struct
import sys

VERSION = 0x0400
HEADER_SIZE = 128
DEMO_LINE = re.compile(r"^Demo: `DEMOS/([^`]+)`$")
LINK = re.compile(r"\[([^\]]+)\]\(([^)]+)\.md\)")


def read_pages(reference):
    pages = {}
    for path in sorted(reference.glob("*.md")):
        if path.name == "README.md":
            continue
        text = path.read_text(encoding="utf-8")
        title = text.splitlines()[0]
        if not title.startswith("# "):
            raise SystemExit(f"{path}: the first line must be '# KEYWORD'")
        word = title[2:].strip()
        if word != path.stem or not re.fullmatch(r"[A-Z][A-Z0-9_]*", word) or len(word) > 255:
            raise SystemExit(f"{path}: title {word!r} does not name the page's keyword")
        pages[word] = text
    return pages


def plain_text(markdown):
    """The page as the help window shows it: plain lines, tables as numbered lines."""
    out, code, demo = [], False, None
    for line in markdown.splitlines():
        if line.startswith("```"):
            code = not code
            continue
        if code:
            out.append("    " + line)
            continue
        m = DEMO_LINE.match(line)
        if m:
            demo = m[1]
            out.append(f"Demo: {demo} (the Demo button runs it)")
            continue
        if line.startswith("|"):
            cells = [c.strip() for c in line.strip("|").split("|")]
            if cells[0] in ("#", "---"):
                continue
            out.append(f"  {cells[0]}. {cells[1]}: {cells[2]}")
            continue
        line = LINK.sub(r"\1", line).replace("`", "").replace("**", "")
        if line.startswith("## "):
            out.append(line[3:] + ":")
        elif line.startswith("# "):
            out.append(line[2:])
        elif line.startswith("*") and line.endswith("*"):
            out.append(line.strip("*"))
        else:
            out.append(line)
    while out and not out[-1]:
        out.pop()
    return "\n".join(out) + "\n", demo


def build_hlp(pages):
    words = sorted(pages)
    keyword_list = b"".join(bytes([len(w)]) + w.encode("ascii") for w in words)
    index_offset = HEADER_SIZE + len(keyword_list)
    text_offset = index_offset + 6 * len(words)
    index, texts = bytearray(), bytearray()
    demos = []
    for number, w in enumerate(words, 1):
        text, demo = plain_text(pages[w])
        name = (demo or "").encode("cp1252")
        body = struct.pack("<HHB", number, 0, len(name)) + name + text.encode("cp1252")
        if len(body) > 0xFFFF:
            raise SystemExit(f"{w}: topic text too long for the help file")
        index += struct.pack("<IH", text_offset + len(texts), len(body))
        texts += body
        if demo:
            demos.append(demo)
    size = text_offset + len(texts)
    header = bytearray(HEADER_SIZE)
    header[0:4] = b"KORV"
    header[8:12] = b"HELP"
    struct.pack_into("<HIxxxxHII", header, 16, VERSION, size, len(words), HEADER_SIZE, index_offset)
    return bytes(header) + keyword_list + bytes(index) + bytes(texts), demos


INLINE_CODE = re.compile(r"`([^`]+)`")
EMPHASIS = re.compile(r"\*([^*]+)\*")


def inline_html(text):
    text = html.escape(text, quote=False)
    text = LINK.sub(lambda m: f'<a href="#{m[2]}">{m[1]}</a>', text)
    text = INLINE_CODE.sub(r"<code>\1</code>", text)
    return EMPHASIS.sub(r"<em>\1</em>", text)


def page_html(word, markdown):
    out, code, table, para = [f'<section id="{word}" data-key="{word}">'], False, False, []

    def flush():
        if para:
            out.append("<p>" + inline_html(" ".join(para)) + "</p>")
            para.clear()

    for line in markdown.splitlines():
        if line.startswith("```"):
            flush()
            out.append("</pre>" if code else "<pre>")
            code = not code
            continue
        if code:
            out.append(html.escape(line, quote=False))
            continue
        if line.startswith("|"):
            flush()
            cells = [c.strip() for c in line.strip("|").split("|")]
            if cells[0] == "---":
                continue
            if not table:
                out.append("<table><tr>" + "".join(f"<th>{inline_html(c)}</th>" for c in cells) + "</tr>")
                table = True
            else:
                out.append("<tr>" + "".join(f"<td>{inline_html(c)}</td>" for c in cells) + "</tr>")
            continue
        if table:
            out.append("</table>")
            table = False
        if not line.strip():
            flush()
        elif line.startswith("## "):
            flush()
            out.append(f"<h3>{inline_html(line[3:])}</h3>")
        elif line.startswith("# "):
            flush()
            out.append(f"<h2>{inline_html(line[2:])}</h2>")
        elif line.startswith("- "):
            flush()
            out.append(f"<ul><li>{inline_html(line[2:])}</li></ul>")
        else:
            para.append(line)
    flush()
    if table:
        out.append("</table>")
    out.append("</section>")
    return "\n".join(out)


SCRIPT = """
function search() {
  var q = document.getElementById('q').value.toUpperCase().trim();
  var shown = 0;
  document.querySelectorAll('section').forEach(function (s) {
    var hit = q === '' || s.dataset.key.indexOf(q) >= 0 ||
              s.textContent.toUpperCase().indexOf(q) >= 0;
    s.hidden = !hit;
    if (hit) shown++;
  });
  document.querySelectorAll('#index a').forEach(function (a) {
    a.hidden = q !== '' && document.getElementById(a.textContent).hidden;
  });
  document.getElementById('count').textContent = shown + ' pages';
}
"""


def build_htm(pages):
    parts = [
        "<!DOCTYPE html>",
        '<html lang="en"><head><meta charset="utf-8"><title>Korvel ZQ language reference</title>',
        "<style>body{font-family:sans-serif;max-width:60em;margin:auto;padding:1em}"
        "#index a{margin-right:.6em;display:inline-block}pre{background:#f4f4f4;padding:.5em}"
        "section{border-top:1px solid #ccc}table{border-collapse:collapse}"
        "td,th{border:1px solid #ccc;padding:.2em .5em}</style>",
        f"<script>{SCRIPT}</script></head><body>",
        "<h1>Korvel ZQ language reference</h1>",
        '<p><input id="q" type="search" placeholder="Search keywords and text" '
        'oninput="search()" autofocus> <span id="count"></span></p>',
        '<nav id="index">' + "".join(f'<a href="#{w}">{w}</a>' for w in sorted(pages)) + "</nav>",
    ]
    parts += [page_html(w, pages[w]) for w in sorted(pages)]
    parts.append("</body></html>\n")
    return "\n".join(parts)


def main(argv):
    if len(argv) != 3:
        raise SystemExit(__doc__)
    reference, demos_dir, out = (pathlib.Path(a) for a in argv)
    pages = read_pages(reference)
    if not pages:
        raise SystemExit(f"{reference}: no pages")
    hlp, demos = build_hlp(pages)
    out.mkdir(parents=True, exist_ok=True)
    (out / "KOR4HELP.HLP").write_bytes(hlp)
    (out / "KOR4HELP.HTM").write_text(build_htm(pages), encoding="utf-8")
    (out / "DEMOS").mkdir(exist_ok=True)
    for demo in demos:
        source = demos_dir / demo
        if not source.is_file():
            raise SystemExit(f"{source}: demo named by a topic is missing")
        shutil.copyfile(source, out / "DEMOS" / demo)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
