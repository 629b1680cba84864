#!/usr/bin/env python3
"""The reference covers the compiler's vocabulary exactly: every keyword the compiler
knows has a page in docs/reference/, every page names a keyword the compiler knows, and
the pages are what docs/tools/write_pages.py makes of keywords.txt today."""

import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import korvel_tables as tables  # noqa: E402
import write_pages  # noqa: E402

# Keywords whose page is not written yet. The check tolerates them (and prints them) so
# the rest stays checked; a keyword that gets its page must leave this list.
PAGES_STILL_MISSING = set()


def main():
    known = tables.known_keywords()
    pages = {p.stem for p in write_pages.REFERENCE.glob("*.md") if p.name != "README.md"}
    failures = []
    missing = sorted(known - pages - PAGES_STILL_MISSING)
    if missing:
        failures.append("keywords without a page: " + " ".join(missing))
    unknown = sorted(pages - known)
    if unknown:
        failures.append("pages naming no keyword the compiler knows: " + " ".join(unknown))
    done = sorted(PAGES_STILL_MISSING & pages)
    if done:
        failures.append("PAGES_STILL_MISSING lists keywords that have a page: " + " ".join(done))
    not_keywords = sorted(PAGES_STILL_MISSING - known)
    if not_keywords:
        failures.append("PAGES_STILL_MISSING lists words the compiler does not know: "
                        + " ".join(not_keywords))
    if PAGES_STILL_MISSING:
        print("PAGES_STILL_MISSING (tolerated for now): " + " ".join(sorted(PAGES_STILL_MISSING)))
    if write_pages.main(["--check"]) != 0:
        failures.append("docs/reference is not what keywords.txt gives (see above)")
    for f in failures:
        print("FAIL: " + f)
    if not failures:
        print(f"{len(pages)} pages, one per keyword the compiler knows")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
