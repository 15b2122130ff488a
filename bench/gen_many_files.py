#!/usr/bin/env python3
"""Writes a tree of many small Markdown files for the collection benchmark.

  gen_many_files.py DIR [--files 100000] [--urls 10000] [--per-file 10] [--lines 40]
                        [--hosts 20] [--port 18580]

Every file has --lines lines, --per-file of them holding one Markdown link each to a
distinct URL; the references go round the URL list, so that every URL is referenced
files * per-file / urls times. URLs are http://127.0.0.H:PORT/doc/N (loopback only),
spread over --hosts addresses. 1,000 files per directory. Prints the counts as JSON.
"""

import argparse
import json
import os

PROSE = [
    "The configuration is read once when the service starts and kept for its lifetime.",
    "Each worker takes the next job from the queue and reports back when it is done.",
    "See the section on limits for the number of connections a single host may hold.",
    "Older releases wrote the cache next to the sources; newer ones use a directory of their own.",
    "A failed step is retried twice with a growing pause before the run gives up on it.",
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--files", type=int, default=100000)
    ap.add_argument("--urls", type=int, default=10000)
    ap.add_argument("--per-file", type=int, default=10)
    ap.add_argument("--lines", type=int, default=40)
    ap.add_argument("--hosts", type=int, default=20)
    ap.add_argument("--port", type=int, default=18580)
    a = ap.parse_args()
    if not 1 <= a.hosts <= 254 or a.per_file > a.lines or a.per_file > a.urls:
        ap.error("need 1..254 hosts and per-file at most lines and urls")

    link_every = a.lines // a.per_file
    size = 0
    for f in range(a.files):
        sub = os.path.join(a.dir, "d%03d" % (f // 1000))
        if f % 1000 == 0:
            os.makedirs(sub, exist_ok=True)
        lines = []
        for n in range(a.lines):
            j = n // link_every
            if n % link_every == 0 and j < a.per_file:
                u = (f * a.per_file + j) % a.urls
                lines.append("Details are in [part %d](http://127.0.0.%d:%d/doc/%d) of the guide."
                             % (j, u % a.hosts + 1, a.port, u))
            else:
                lines.append(PROSE[(f + n) % len(PROSE)])
        text = "\n".join(lines) + "\n"
        size += len(text)
        with open(os.path.join(sub, "f%06d.md" % f), "w", encoding="ascii") as fh:
            fh.write(text)
    distinct = min(a.urls, a.files * a.per_file)
    print(json.dumps({"files": a.files, "references": a.files * a.per_file,
                      "distinct_urls": distinct, "bytes": size}))


if __name__ == "__main__":
    main()
