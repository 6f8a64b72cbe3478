"""The same job as a per-office send, with Python's standard library only.

Reads the offices (site code and address, one per line), finds each office's
file as the send does (the first file, in name order, whose name holds the
code), builds the message with email.message.EmailMessage and adds it to a
mailbox.Maildir. Prints the seconds the job took.

Usage: compose_peer.py OFFICES FOLDER MAILDIR
mailbox.Maildir flushes each message to the disk (os.fsync) before moving it
out of tmp, as the local mail client does.
"""
import email.message
import mailbox
import os
import sys
import time

SUBJECT = "Trasmissione documenti"
BODY = "Gentile sede,\nsi trasmette il file in allegato.\n\nCordiali saluti\n"


def main():
    offices_path, folder, maildir = sys.argv[1:4]
    with open(offices_path, encoding="utf-8") as f:
        offices = [line.split() for line in f if line.strip()]
    start = time.perf_counter()
    names = sorted(os.listdir(folder))
    box = mailbox.Maildir(maildir, create=True)
    for code, address in offices:
        message = email.message.EmailMessage()
        message["From"] = "Ufficio Centrale <centrale@example.it>"
        message["To"] = address
        message["Subject"] = SUBJECT
        message.set_content(BODY)
        name = next((n for n in names if code in n), None)
        if name is not None:
            with open(os.path.join(folder, name), "rb") as f:
                data = f.read()
            message.add_attachment(data, maintype="application", subtype="pdf", filename=name)
        box.add(message)
    print(f"{time.perf_counter() - start:.6f}")


if __name__ == "__main__":
    main()
