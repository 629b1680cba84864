#!/usr/bin/env python3
"""Tables the interpreter writes, checked by the independent reader of
tests/fixtures/dbase/dbf.py: rewrites and appends as other dBase readers see them, a write
cut short by the file-size limit, and two interpreters appending to one table at once.

Usage: dbase_files_test.py KORVELC KOR4PLAY
"""
import os
import resource
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "fixtures", "dbase"))
import dbf  # noqa: E402

LOG_FIELDS = [("TAG", "C", 6, 0), ("N", "N", 6, 0), ("WHEN", "D", 8, 0)]
# The headless clock's date: 2000-01-01, stamped as year - 2000.
STAMP = (0, 1, 1)

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what, file=sys.stderr)


def compile_program(korvelc, folder, name, source):
    path = os.path.join(folder, name + ".kvt")
    with open(path, "w", encoding="cp1252", newline="\r\n") as f:
        f.write(source)
    subprocess.run([korvelc, path], check=True, cwd=folder)
    return os.path.join(folder, name + ".kv4")


def appender(tag, count, table="SUB\\log.dbf"):
    return ("DEF(I)\nBEGIN\nOPENDBANK('%s', 1)\n"
            "FOR I := 1 TO %d DO\n"
            "  SETDBLINE(1, '%s')\n  SETDBLINE(2, STR(I, 0))\n  SETDBDATE(3, 2, 1, 3)\n"
            "  WRITEDBENTRY(0)\n"
            "NEXT(I)\nCLOSEDBANK(1)\nEND\n" % (table, count, tag))


def new_log(folder, records=()):
    os.makedirs(os.path.join(folder, "SUB"), exist_ok=True)
    path = os.path.join(folder, "SUB", "LOG.DBF")
    dbf.write(path, LOG_FIELDS, list(records))
    return path


def entries(table):
    return [(r[1][0].decode().strip(), int(r[1][1])) for r in table.records]


def rewrites_and_appends(korvelc, kor4play, folder):
    """Record rewrites, deletion marks, appends and carried field types."""
    people = os.path.join(folder, "PEOPLE.DBF")
    before = dbf.write(people, dbf.PEOPLE_FIELDS, dbf.PEOPLE)
    memo = os.path.join(folder, "MEMO.DBF")
    fields, records, options = dbf.fixtures()["MEMO.DBF"]
    dbf.write(memo, fields, records, **options)
    program = compile_program(korvelc, folder, "rewrite", (
        "BEGIN\n"
        "OPENDBANK('people.dbf', 1)\n"
        "READDBENTRY(2)\nSETDBVALID(1)\nSETDBLINE(1, 'Robert')\nWRITEDBENTRY(2)\n"
        "READDBENTRY(4)\nSETDBVALID(0)\nWRITEDBENTRY(4)\n"
        "READDBENTRY(1)\nSETDBLINE(2, '35')\nSETDBDATE(3, 9, 11, 89)\nWRITEDBENTRY(0)\n"
        "SETDBLINE(1, 'Zoe')\nWRITEDBENTRY(-3)\n"
        "CLOSEDBANK(1)\n"
        "OPENDBANK('MEMO.DBF', 1)\nREADDBENTRY(1)\nSETDBLINE(1, 'second')\nWRITEDBENTRY(0)\n"
        "END\n"))
    run = subprocess.run([kor4play, "--headless", program], cwd=folder)
    check(run.returncode == 0, "rewrite program exit %d" % run.returncode)

    table = dbf.read(people)
    check(table.version == 3, "version %#x" % table.version)
    check(table.date == STAMP, "date stamp %r" % (table.date,))
    check(table.fields == dbf.PEOPLE_FIELDS, "descriptors changed: %r" % table.fields)
    check(table.trailing == b"\x1a", "end of data %r" % table.trailing)
    names = [(deleted, v[0].decode("cp1252").rstrip()) for deleted, v in table.records]
    check(names == [(False, "Anna"), (False, "Robert"), (False, "  Carl"),
                    (True, "J\u00fcrgen M\u00fclle"), (False, "Bob"), (False, "Anna"),
                    (False, "Zoe")], "names %r" % names)
    check(table.records[5][1][1:4] == [b"35 ", b"20891109", b"  12.50"],
          "appended fields %r" % table.records[5][1])
    check(table.records[6][1][1] == b"35 ", "second append %r" % table.records[6][1])
    # Bytes of records nobody wrote stay as they were.
    header_size = 32 + 32 * len(dbf.PEOPLE_FIELDS) + 1
    record_size = 1 + sum(f[2] for f in dbf.PEOPLE_FIELDS)
    with open(people, "rb") as f:
        after = f.read()
    for n in (1, 3, 5):
        at = header_size + (n - 1) * record_size
        check(after[at:at + record_size] == before[at:at + record_size], "record %d moved" % n)
    check(after[12:32] == before[12:32], "reserved header bytes changed")

    memo_table = dbf.read(memo)
    check(memo_table.version == 0x83, "memo flag lost: %#x" % memo_table.version)
    check([r[1] for r in memo_table.records] == [[b"first ", b"         1"],
                                                 [b"second", b"         1"]],
          "memo table %r" % memo_table.records)


def cut_short(korvelc, kor4play, folder):
    """A file-size limit ends the appends part way: the table stays readable and counts
    only whole records."""
    path = new_log(folder, [(False, ["start", "0", "20000101"])])
    header_size = 32 + 32 * len(LOG_FIELDS) + 1
    record_size = 1 + sum(f[2] for f in LOG_FIELDS)
    program = compile_program(korvelc, folder, "cut", appender("cut", 50))
    for extra in (0, 7, record_size - 1):
        new_log(folder, [(False, ["start", "0", "20000101"])])
        limit = header_size + record_size * 11 + extra

        def limited():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        run = subprocess.run([kor4play, "--headless", program], cwd=folder,
                             preexec_fn=limited, stderr=subprocess.DEVNULL)
        check(run.returncode == 253, "cut at %d: exit %d" % (limit, run.returncode))
        try:
            table = dbf.read(path)
        except ValueError as e:
            check(False, "cut at %d: unreadable: %s" % (limit, e))
            continue
        got = entries(table)
        # The end mark must fit as well, so the tenth append is the last that succeeds.
        check(got == [("start", 0)] + [("cut", i) for i in range(1, len(got))],
              "cut at %d: %r" % (limit, got))
        check(len(got) == 10 if extra == 0 else len(got) == 11,
              "cut at %d: %d records" % (limit, len(got)))


def concurrent_appends(korvelc, kor4play, folder):
    """Two interpreters append to one table at the same time: no record is lost or
    overwritten."""
    count = 150
    path = new_log(folder, [(False, ["start", "0", "20000101"])])
    programs = [compile_program(korvelc, folder, tag, appender(tag, count))
                for tag in ("left", "right")]
    runs = [subprocess.Popen([kor4play, "--headless", p], cwd=folder) for p in programs]
    codes = [r.wait() for r in runs]
    check(codes == [0, 0], "appending processes exited %r" % codes)
    table = dbf.read(path)
    got = entries(table)
    wanted = {("start", 0)} | {(t, i) for t in ("left", "right") for i in range(1, count + 1)}
    check(len(got) == len(wanted) and set(got) == wanted,
          "%d records, %d missing" % (len(got), len(wanted - set(got))))
    for tag in ("left", "right"):
        mine = [n for t, n in got if t == tag]
        check(mine == sorted(mine), "%s appended out of order" % tag)
    check(table.trailing == b"\x1a", "end of data %r" % table.trailing)


def main():
    korvelc, kor4play = sys.argv[1], sys.argv[2]
    check(subprocess.run([sys.executable, os.path.join(HERE, "..", "..", "fixtures", "dbase",
                                                        "dbf.py"), "--check"]).returncode == 0,
          "checked-in tables differ from what dbf.py writes")
    for case in (rewrites_and_appends, cut_short, concurrent_appends):
        with tempfile.TemporaryDirectory() as folder:
            case(korvelc, kor4play, folder)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
