#!/usr/bin/env python3
"""Writes docs/reference/: one Markdown page per keyword, and the index README.md.

The words, descriptions, errors and examples come from docs/tools/keywords.txt (written
by hand); the operand kinds, numbers, results and key codes come from the compiler's own
lists (korvel_tables), so a page cannot disagree with what the compiler accepts.

  write_pages.py           rewrite the pages
  write_pages.py --check   exit 1 when a page differs from what would be written
"""

import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import korvel_tables as tables  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
REFERENCE = HERE.parent / "reference"
DATA = HERE / "keywords.txt"

COMMAND_ARGS = {
    "n": "integer expression",
    "x": "number expression (integer or float)",
    "s": "string expression",
    "v": "numeric variable",
    "w": "string variable",
    "l": "label",
    "t": "text field or string list",
    "a": "field",
    "p": "procedure without parameters",
    "q": "string list",
}
FUNCTION_ARGS = {
    "i": "integer expression",
    "f": "float expression",
    "n": "number expression (integer or float)",
    "s": "string expression",
    "c": "string expression (its first character counts)",
    "l": "number literal",
}
RESULTS = {
    "s": "string",
    "c": "character",
    "i": "integer",
    "f": "float",
    "n": "integer or float, as its argument",
}

def run_note(signature, run):
    """What the page says about a command number the interpreter does not execute."""
    if run != "N":
        return ""
    if signature == "*":
        return "The compiler deals with it; it is not a command of its own at run time."
    return 'A program that reaches it stops with "Command not supported.".'


class Entry:
    def __init__(self, word):
        self.word = word
        self.operands = None  # names of the command's operands, or the syntax of a statement
        self.arguments = None  # names of the function's arguments
        self.text = []
        self.errors = []
        self.example = []
        self.demo = None
        self.see = []


def read_data(path=DATA):
    """Parses keywords.txt: '@WORD' starts an entry; '= a | b' names the command's
    operands ('= syntax: ...' gives a statement's form instead); '=f a | b' names the
    function's arguments; '! text' an error line; '> line' an example line; '& FILE' a
    demo program in docs/demos; '~ WORD WORD' related words; other lines the description
    (a blank line starts a new paragraph); '#' lines are comments."""
    entries = {}
    current = None
    for number, raw in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        line = raw.rstrip()
        if line.startswith("#"):
            continue
        if line.startswith("@"):
            word = line[1:].strip()
            if word in entries:
                raise SystemExit(f"{path.name}:{number}: {word} described twice")
            current = entries[word] = Entry(word)
            continue
        if current is None:
            if line:
                raise SystemExit(f"{path.name}:{number}: text before the first entry")
            continue
        if line.startswith("=f "):
            current.arguments = [a.strip() for a in line[3:].split("|")]
        elif line.startswith("= "):
            body = line[2:].strip()
            current.operands = body if body.startswith("syntax:") else [
                a.strip() for a in body.split("|")
            ]
        elif line == "=":
            current.operands = []
        elif line.startswith("! "):
            current.errors.append(line[2:].strip())
        elif line.startswith(">"):
            current.example.append(line[2:] if line.startswith("> ") else "")
        elif line.startswith("& "):
            current.demo = line[2:].strip()
        elif line.startswith("~ "):
            current.see.extend(line[2:].split())
        else:
            current.text.append(line)
    return entries


def paragraphs(lines):
    out, block = [], []
    for line in lines + [""]:
        if line.strip():
            block.append(line.strip())
        elif block:
            out.append(" ".join(block))
            block = []
    return out


class PageError(Exception):
    pass


def operand_table(names, letters, kinds, what):
    if len(names) != len(letters):
        raise PageError(f"{what}: {len(names)} names for {len(letters)} operands ({letters})")
    rows = ["| # | operand | kind |", "|---|---|---|"]
    for i, (name, letter) in enumerate(zip(names, letters), 1):
        rows.append(f"| {i} | {name} | {kinds[letter]} |")
    return rows


def page(entry, command, builtin, sysvar):
    w = entry.word
    lines = [f"# {w}", ""]
    kinds = []
    if command:
        kinds.append(f"command number {command[0]}")
    if builtin:
        kinds.append(f"built-in function number {builtin[0]}")
    if sysvar:
        use = sysvar[1]
        kinds.append(
            {
                "R": f"system variable number {sysvar[0]} (read only)",
                "C": f"constant {sysvar[2]}",
                "K": f"key name for the key code {sysvar[2]} (0x{sysvar[2]:X})",
                "U": f"system variable number {sysvar[0]} (reads -1: it has no value here)",
            }[use]
        )
    if not kinds:
        kinds.append("word of the language's syntax")
    lines += ["*" + "; ".join(kinds) + "*", ""]
    text = paragraphs(entry.text)
    if not text:
        raise PageError(f"{w}: no description")
    for p in text:
        lines += [p, ""]
    if command:
        number, signature, run = command
        if signature == "*":
            if not isinstance(entry.operands, str):
                raise PageError(f"{w}: a statement the compiler handles itself needs '= syntax:'")
            lines += ["## Form", "", "```", entry.operands[len("syntax:"):].strip(), "```", ""]
        else:
            if not isinstance(entry.operands, list):
                raise PageError(f"{w}: command operands missing ('= ...')")
            lines += ["## Operands", ""]
            if signature:
                lines += operand_table(entry.operands, signature, COMMAND_ARGS, w)
            else:
                if entry.operands:
                    raise PageError(f"{w}: the command takes no operands")
                lines.append("None.")
            lines.append("")
        if run_note(signature, run):
            lines += [run_note(signature, run), ""]
    elif isinstance(entry.operands, str):
        lines += ["## Form", "", "```", entry.operands[len("syntax:"):].strip(), "```", ""]
    if builtin:
        number, result, args = builtin
        if entry.arguments is None:
            raise PageError(f"{w}: function arguments missing ('=f ...')")
        lines += ["## Function", ""]
        lines += operand_table(entry.arguments, args, FUNCTION_ARGS, w + " (function)")
        lines += ["", f"Result: {RESULTS[result]}.", ""]
    lines += ["## Errors", ""]
    lines += [f"- {e}" for e in entry.errors] if entry.errors else ["None of its own."]
    lines.append("")
    if not entry.example:
        raise PageError(f"{w}: no example")
    lines += ["## Example", "", "```"] + entry.example + ["```", ""]
    if entry.demo:
        lines += [f"Demo: `DEMOS/{entry.demo}`", ""]
    if entry.see:
        lines += ["See also: " + ", ".join(f"[{s}]({s}.md)" for s in entry.see), ""]
    return "\n".join(lines)


def index(entries, commands, builtins, sysvars):
    groups = [
        ("Commands", sorted(w for w in entries if w in commands)),
        ("Built-in functions", sorted(w for w in entries if w in builtins)),
        ("System variables and constants", sorted(w for w in entries if w in sysvars)),
        (
            "Words of the syntax",
            sorted(w for w in entries if w not in commands and w not in builtins and w not in sysvars),
        ),
    ]
    lines = [
        "# Language reference",
        "",
        "One page per keyword the compiler knows. The pages are written by",
        "`docs/tools/write_pages.py` from `docs/tools/keywords.txt` and the compiler's own",
        "lists; the build turns them into the IDE's help file (`KOR4HELP.HLP`, F1) and one",
        "searchable page (`KOR4HELP.HTM`, Ctrl+F1). Edit `keywords.txt`, not the pages.",
        "",
    ]
    for title, words in groups:
        lines += [f"## {title}", "", " · ".join(f"[{w}]({w}.md)" for w in words), ""]
    return "\n".join(lines)


def render_all():
    """{file name: text} of every page and the index."""
    entries = read_data()
    commands, builtins, sysvars = tables.commands(), tables.builtins(), tables.sysvars()
    known = tables.known_keywords()
    out, errors = {}, []
    for word, entry in sorted(entries.items()):
        if word not in known:
            errors.append(f"{word}: not a keyword the compiler knows")
            continue
        try:
            out[f"{word}.md"] = page(entry, commands.get(word), builtins.get(word), sysvars.get(word))
        except PageError as e:
            errors.append(str(e))
        for s in entry.see:
            if s not in entries:
                errors.append(f"{word}: 'see also' names {s}, which has no entry")
        if entry.demo and not (HERE.parent / "demos" / entry.demo).is_file():
            errors.append(f"{word}: demo {entry.demo} is not in docs/demos")
    out["README.md"] = index(entries, commands, builtins, sysvars)
    return out, errors


def main(argv):
    out, errors = render_all()
    for e in errors:
        print(f"keywords.txt: {e}", file=sys.stderr)
    if "--check" in argv:
        stale = [n for n, text in out.items() if not (REFERENCE / n).is_file()
                 or (REFERENCE / n).read_text(encoding="utf-8") != text]
        extra = [p.name for p in REFERENCE.glob("*.md") if p.name not in out]
        for n in stale:
            print(f"docs/reference/{n}: differs from keywords.txt (run docs/tools/write_pages.py)",
                  file=sys.stderr)
        for n in extra:
            print(f"docs/reference/{n}: no entry in keywords.txt", file=sys.stderr)
        return 1 if errors or stale or extra else 0
    REFERENCE.mkdir(exist_ok=True)
    for p in REFERENCE.glob("*.md"):
        if p.name not in out:
            p.unlink()
    for name, text in out.items():
        (REFERENCE / name).write_text(text, encoding="utf-8")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
