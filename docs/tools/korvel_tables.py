"""The compiler's vocabulary, read from the lists it is built from.

src/progfile/opcodes.def, builtins.def and sysvars.def are the single source of the
command words, built-in functions and system variables the compiler knows; the few words
its parser recognises by themselves (THEN, TO, the type names, ...) are listed here and
each is checked against the compiler's sources, so a word dropped there is noticed.
"""

import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parents[2]
PROGFILE = ROOT / "src" / "progfile"
COMPILER = ROOT / "src" / "compiler"

# Words the statement and expression parsers match in their own code, with the source
# file that matches them and the quoted form it uses there.
PARSER_WORDS = {
    "THEN": ("stmt.cpp", '" THEN"'),
    "TO": ("stmt.cpp", '" TO"'),
    "DOWNTO": ("stmt.cpp", '" DOWNTO"'),
    "STEP": ("stmt.cpp", '" STEP"'),
    "VAR": ("lexer.cpp", "Upper(line_[pos_]) == 'V'"),
    "INTEGER": ("lexer.cpp", '"INTEGER"'),
    "FLOAT": ("lexer.cpp", '"FLOAT"'),
    "STRING": ("lexer.cpp", '"STRING"'),
    "CHAR": ("lexer.cpp", '"CHAR"'),
    "RESULT": ("stmt.cpp", '"RESULT"'),
    "PI": ("driver.cpp", '"PI"'),
    "COMMON": ("driver.cpp", '"COMMON"'),
    "SHL": ("expr.cpp", '"SHL"'),
    "SHR": ("expr.cpp", '"SHR"'),
    "DIV": ("expr.cpp", '"DIV"'),
}

_OP = re.compile(r'^KORVEL_OP\((\d+), (\w+), "([^"]*)", (\w)\)')
_BUILTIN = re.compile(r'^KORVEL_BUILTIN\((\d+), (\w+), (\w), "([^"]*)"\)')
_SYSVAR = re.compile(r"^KORVEL_SYSVAR\((\d+), (\w+), (\w), (\w+)\)")


def _lines(path):
    return path.read_text(encoding="utf-8").splitlines()


def commands():
    """{KEYWORD: (number, signature, run)} for every command word the compiler accepts.

    Numbers without a word (OP_n) and the label command, which no source line names,
    are left out, as the compiler's CommandNumber leaves them out.
    """
    out = {}
    for line in _lines(PROGFILE / "opcodes.def"):
        m = _OP.match(line)
        if not m:
            continue
        number, word, signature, run = int(m[1]), m[2], m[3], m[4]
        if word.startswith("OP_") or word == "LABEL":
            continue
        out[word] = (number, signature, run)
    return out


def builtins():
    """{NAME: (number, result letter, argument letters)}."""
    out = {}
    for line in _lines(PROGFILE / "builtins.def"):
        m = _BUILTIN.match(line)
        if m:
            out[m[2]] = (int(m[1]), m[3], m[4])
    return out


def sysvars():
    """{NAME: (number, use letter, value)} for the named system variables."""
    out = {}
    for line in _lines(PROGFILE / "sysvars.def"):
        m = _SYSVAR.match(line)
        if m and not m[2].startswith("SV_"):
            out[m[2]] = (int(m[1]), m[3], int(m[4], 0))
    return out


def parser_words():
    """The parser's own words; raises when the compiler's sources no longer match one."""
    for word, (source, quoted) in PARSER_WORDS.items():
        if quoted not in (COMPILER / source).read_text(encoding="utf-8"):
            raise LookupError(f"{word}: {quoted} not found in src/compiler/{source}")
    return set(PARSER_WORDS)


def known_keywords():
    return set(commands()) | set(builtins()) | set(sysvars()) | parser_words()
