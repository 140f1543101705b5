#!/usr/bin/env python3
"""Runs the follow-up scan's statement with Python's sqlite3 on a plaintext
copy of the benchmark's rows, with the same bound values, and prints one
line: the rows found, then each run's time in ms. Each run is the statement
and the fetching of every row it finds; opening the file is not timed.

    followup_sqlite_peer.py DATABASE STATEMENT_FILE CUTOFF OLDEST LIMIT RUNS
"""
import sqlite3
import sys
import time


def main():
    database, statement_file, cutoff, oldest, limit, runs = sys.argv[1:7]
    with open(statement_file, encoding="utf-8") as f:
        statement = f.read()
    connection = sqlite3.connect("file:%s?mode=ro" % database, uri=True)
    arguments = (cutoff, oldest, int(limit))
    timings = []
    found = 0
    for _ in range(int(runs)):
        start = time.perf_counter()
        found = len(connection.execute(statement, arguments).fetchall())
        timings.append((time.perf_counter() - start) * 1000.0)
    print(" ".join([str(found)] + ["%.4f" % t for t in timings]))


if __name__ == "__main__":
    main()
