#!/usr/bin/python3
"""The mailbox benchmark's peer: turns a Maildir into one mbox file, or reads
an mbox with Python's mailbox module and stores the columns the importer
stores (one row per message, one transaction each) with sqlite3.

    mailbox_import_peer.py --maildir DIR --mbox FILE
    mailbox_import_peer.py --import FILE --db PATH

The second form prints the seconds it took and the number of rows.
"""

import argparse
import mailbox
import sqlite3
import time
import uuid


def to_mbox(maildir, path):
    box = mailbox.mbox(path, create=True)
    box.lock()
    source = mailbox.Maildir(maildir, create=False)
    for key in sorted(source.keys()):
        box.add(source.get_bytes(key))
    box.flush()
    box.unlock()


def store(path, db):
    started = time.monotonic()
    connection = sqlite3.connect(db, isolation_level=None)
    connection.execute("PRAGMA journal_mode=WAL")
    connection.execute("CREATE TABLE messages (id TEXT PRIMARY KEY, accountID TEXT, messageIDRfc5322 TEXT, "
                       "fromAddress TEXT, fromName TEXT, toAddresses TEXT, subject TEXT, bodyText TEXT, "
                       "snippet TEXT, folderPath TEXT, labels TEXT)")
    count = 0
    for message in mailbox.mbox(path, create=False):
        body = message.get_payload(decode=False)
        body = body if isinstance(body, str) else ""
        connection.execute("BEGIN")
        connection.execute("INSERT OR IGNORE INTO messages VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                           (str(uuid.uuid4()).upper(), "bench", message["Message-ID"], message["From"] or "",
                            message["From"], message["To"], message["Subject"], body, body[:240], "Imported",
                            '["IMPORTED"]'))
        connection.execute("COMMIT")
        count += 1
    print(f"{time.monotonic() - started:.3f} {count}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--maildir")
    parser.add_argument("--mbox")
    parser.add_argument("--import", dest="source")
    parser.add_argument("--db")
    arguments = parser.parse_args()
    if arguments.source:
        store(arguments.source, arguments.db)
    else:
        to_mbox(arguments.maildir, arguments.mbox)


if __name__ == "__main__":
    main()
