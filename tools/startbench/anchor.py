"""The anchor of the start benchmark: the keys of an INI file read with its
own small parser and inserted into a plain SQLite table in one transaction.

    anchor.py INI_FILE DATABASE
"""
import sqlite3
import sys


def rows(path):
    section = None
    with open(path, encoding="cp1252", newline="") as f:
        for line in f:
            line = line.strip()
            if not line or line[0] in "#;":
                continue
            if len(line) > 2 and line[0] == "[" and line[-1] == "]":
                section = line[1:-1]
                continue
            eq = line.find("=")
            if section is not None and eq > 0:
                yield section, line[:eq].rstrip(), line[eq + 1:].lstrip()


def main():
    db = sqlite3.connect(sys.argv[2])
    db.execute("CREATE TABLE ini(section TEXT, key TEXT, value TEXT)")
    with db:
        db.executemany("INSERT INTO ini VALUES(?, ?, ?)", rows(sys.argv[1]))
    db.close()


main()
