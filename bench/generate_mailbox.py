#!/usr/bin/python3
"""Writes a generated mailbox straight into a Maildir, for the initial-sync
benchmark.

    generate_mailbox.py --maildir DIR --count N [--shape heavy|small] [--seed S] [--owner-of PATH]

The heavy shape (the default) follows what a real inbox holds, bytes and
all: mostly short plain-text mail, a good share of newsletters with a text
and an HTML part, some mail with one or two ordinary attachments, and a few
with a large one (several megabytes). The small shape is mail as most of it
is, about 15 KB a message and none over 64 KB: letters that quote the one
they answer, newsletters with a text and a marked-up HTML part, and a few
with a small attachment. Dates spread over three years, every message has
its own Message-ID, and a fifth answer an earlier one. The same seed gives
the same mailbox.

Files land in DIR/cur without flags (unread), owned like PATH when given (the
server's mail user when the server runs as root).
"""

import argparse
import base64
import email.utils
import os
import random
import time

WORDS = ("the of and to in is that for it as with was on be at by this had not are but from or have an they "
         "which one you were all we when there can been has more if will would who so no out up into do time "
         "meeting report budget draft review project lunch invoice schedule update release travel contract "
         "customer design plan quarter weekly notes please thanks regards attached follow agenda deadline "
         "team office question answer change request approve summary").split()
NAMES = ("Anna Berg", "Tomas Novak", "Lea Martin", "Omar Haddad", "Yuki Sato", "Ines Duarte", "Piotr Zielinski",
         "Grace Okafor", "Marta Rossi", "Jonas Weber", "Priya Nair", "Sven Olsen")


def sentence(rng, low=6, high=18):
    words = [rng.choice(WORDS) for _ in range(rng.randint(low, high))]
    return " ".join(words).capitalize() + "."


def paragraph(rng, sentences):
    return " ".join(sentence(rng) for _ in range(sentences))


def wrap(text, width=76):
    lines, line = [], ""
    for word in text.split():
        if len(line) + len(word) + 1 > width:
            lines.append(line)
            line = word
        else:
            line = f"{line} {word}" if line else word
    if line:
        lines.append(line)
    return "\r\n".join(lines)


def address(name):
    local = name.lower().replace(" ", ".")
    return f"{name} <{local}@example.org>", f"{local}@example.org"


def base64_lines(data):
    encoded = base64.b64encode(data).decode()
    return "\r\n".join(encoded[i:i + 76] for i in range(0, len(encoded), 76))


def small_body(rng, index, subject, text):
    """A body of a few to a few tens of kilobytes: mail as most of it is."""
    shape = rng.random()
    if shape < 0.45:
        # A letter and the earlier one it quotes, in the way mail programs quote.
        quoted = "\r\n".join("> " + line for line in wrap(paragraph(rng, rng.randint(80, 220)), 72).split("\r\n"))
        return "Content-Type: text/plain; charset=utf-8", f"{text}\r\n\r\nOn Monday someone wrote:\r\n{quoted}\r\n"
    if shape < 0.92:
        boundary = f"alt-{index}"
        cells = "".join(f'<tr><td style="padding:8px 24px;font-family:Arial,sans-serif;font-size:14px;color:#333">'
                        f'<p style="margin:0 0 12px">{paragraph(rng, rng.randint(2, 5))}</p>'
                        f'<a href="https://news.example.org/item/{index}/{n}" style="color:#0a5">Read more</a></td></tr>\r\n'
                        for n in range(rng.randint(18, 46)))
        html = (f"<html><head><meta charset=\"utf-8\"><style>td {{ line-height: 1.4; }}</style><title>{subject}</title>"
                f"</head><body><table width=\"600\" cellpadding=\"0\" cellspacing=\"0\">\r\n{cells}</table></body></html>")
        return (f'Content-Type: multipart/alternative; boundary="{boundary}"',
                f"--{boundary}\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n{text}\r\n"
                f"--{boundary}\r\nContent-Type: text/html; charset=utf-8\r\n\r\n{html}\r\n--{boundary}--\r\n")
    boundary = f"mix-{index}"
    name = f"note-{index}.pdf"
    return (f'Content-Type: multipart/mixed; boundary="{boundary}"',
            f"--{boundary}\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n{text}\r\n"
            f"--{boundary}\r\nContent-Type: application/pdf; name=\"{name}\"\r\n"
            f"Content-Disposition: attachment; filename=\"{name}\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            f"{base64_lines(rng.randbytes(rng.randint(4_000, 30_000)))}\r\n--{boundary}--\r\n")


def message(rng, index, count, earlier_ids, shape_name="heavy"):
    sender, _ = address(rng.choice(NAMES))
    # Oldest first: the server's UIDs follow the dates, as a real mailbox's do.
    stamp = time.time() - (count - index) * (3 * 365 * 86400 / count)
    msgid = f"<bench.{index}.{rng.randrange(1 << 30)}@example.org>"
    subject = sentence(rng, 3, 8)[:-1]
    headers = [f"From: {sender}", "To: Alice <alice@example.org>", f"Subject: {subject}",
               f"Date: {email.utils.formatdate(stamp, localtime=False)}", f"Message-ID: {msgid}",
               "MIME-Version: 1.0"]
    if earlier_ids and rng.random() < 0.2:
        parent = rng.choice(earlier_ids)
        headers += [f"In-Reply-To: {parent}", f"References: {parent}"]
        headers[2] = f"Subject: Re: {subject}"
    shape = rng.random()
    text = "\r\n\r\n".join(wrap(paragraph(rng, rng.randint(2, 8))) for _ in range(rng.randint(1, 6)))
    if shape_name == "small":
        content_type, body = small_body(rng, index, subject, text)
        headers.append(content_type)
    elif shape < 0.55:
        headers.append("Content-Type: text/plain; charset=utf-8")
        body = text + "\r\n"
    elif shape < 0.9:
        boundary = f"alt-{index}"
        headers.append(f'Content-Type: multipart/alternative; boundary="{boundary}"')
        html = "".join(f"<p style=\"margin:0 0 12px;font-family:Arial\">{paragraph(rng, rng.randint(2, 6))}</p>\r\n"
                       for _ in range(rng.randint(3, 12)))
        html = (f"<html><head><style>p {{ color: #333; }}</style><title>{subject}</title></head><body>"
                f"<table width=\"600\"><tr><td>\r\n{html}</td></tr></table></body></html>")
        body = (f"--{boundary}\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n{text}\r\n"
                f"--{boundary}\r\nContent-Type: text/html; charset=utf-8\r\n\r\n{html}\r\n--{boundary}--\r\n")
    else:
        boundary = f"mix-{index}"
        headers.append(f'Content-Type: multipart/mixed; boundary="{boundary}"')
        parts = [f"--{boundary}\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n{text}\r\n"]
        large = rng.random() < 0.02
        for n in range(1 if large else rng.randint(1, 2)):
            size = rng.randint(2_000_000, 5_000_000) if large else rng.randint(10_000, 200_000)
            name = f"document-{index}-{n}.pdf"
            parts.append(f"--{boundary}\r\nContent-Type: application/pdf; name=\"{name}\"\r\n"
                         f"Content-Disposition: attachment; filename=\"{name}\"\r\n"
                         f"Content-Transfer-Encoding: base64\r\n\r\n{base64_lines(rng.randbytes(size))}\r\n")
        body = "".join(parts) + f"--{boundary}--\r\n"
    return msgid, stamp, ("\r\n".join(headers) + "\r\n\r\n" + body).encode()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--maildir", required=True)
    parser.add_argument("--count", type=int, required=True)
    parser.add_argument("--shape", choices=("heavy", "small"), default="heavy")
    parser.add_argument("--seed", type=int, default=20261217)
    parser.add_argument("--owner-of")
    args = parser.parse_args()

    owner = os.stat(args.owner_of) if args.owner_of else None
    for sub in ("", "cur", "new", "tmp"):
        path = os.path.join(args.maildir, sub)
        os.makedirs(path, exist_ok=True)
        if owner:
            os.chown(path, owner.st_uid, owner.st_gid)
    if owner:
        parent = os.path.dirname(args.maildir.rstrip("/"))
        os.chown(parent, owner.st_uid, owner.st_gid)

    rng = random.Random(args.seed)
    ids, total = [], 0
    for index in range(args.count):
        msgid, stamp, data = message(rng, index, args.count, ids[-500:], args.shape)
        ids.append(msgid)
        total += len(data)
        path = os.path.join(args.maildir, "cur", f"{int(stamp)}.B{index}.bench:2,")
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (stamp, stamp))
        if owner:
            os.chown(path, owner.st_uid, owner.st_gid)
    print(f"{args.count} messages, {total} bytes")


if __name__ == "__main__":
    main()
