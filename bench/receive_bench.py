#!/usr/bin/python3
"""Receiving 10,000 messages of 20 KB from a private Dovecot on loopback:
"Posta --invia-e-ricevi" against Debian's mbsync fetching the same INBOX into
a Maildir, in one run, with all cores and held to two (taskset -c 0,1).
Each fetch starts from an empty local Maildir. Prints the seconds of each and
the ratio (goal: Posta at most 1.5 times mbsync).

    bench/receive_bench.py BUILD_DIR [COUNT]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "tests", "tools")
USER, PASSWORD = "protocollo", "parola segreta"


def message(i):
    body = ("Riga %05d di un messaggio di prova per la ricezione.\n" % i) * 380
    return ("From: Sede %d <sede%d@sedi.example>\nTo: protocollo@example.it\nSubject: Messaggio %d\n"
            "Date: Sat, 02 Jan 2027 10:00:00 +0100\nMessage-ID: <bench%d@sedi.example>\nMIME-Version: 1.0\n"
            "Content-Type: text/plain; charset=utf-8\n\n" % (i, i, i, i) + body[:20000]).encode()


def start_dovecot(work, count):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                    "-keyout", work + "/key.pem", "-out", work + "/cert.pem"], check=True, capture_output=True)
    server = work + "/server"
    proc = subprocess.Popen(["/usr/bin/python3", TOOLS + "/imap-server", "--dir", server, "--cert", work + "/cert.pem",
                             "--key", work + "/key.pem", "--user", USER, "--password", PASSWORD])
    while not os.path.exists(server + "/port"):
        if proc.poll() is not None:
            sys.exit("Dovecot did not start")
        time.sleep(0.05)
    port = int(open(server + "/port").read())
    # the mail put straight into the server's Maildir, owned by the user Dovecot reads it as
    home = server + "/home/" + USER
    inbox = home + "/Maildir"
    st = os.stat(home)
    for sub in ("cur", "new", "tmp"):
        os.makedirs(inbox + "/" + sub, exist_ok=True)
    for path in (inbox, inbox + "/cur", inbox + "/new", inbox + "/tmp"):
        os.chown(path, st.st_uid, st.st_gid)
    for i in range(count):
        path = "%s/new/%d.M%dP1.bench" % (inbox, int(time.time()), i)
        with open(path, "wb") as f:
            f.write(message(i))
        os.chown(path, st.st_uid, st.st_gid)
    # Dovecot indexes the folder once, before either client is timed
    subprocess.run(["/usr/bin/python3", TOOLS + "/imap-read", "--port", str(port), "--cafile", work + "/cert.pem",
                    "--user", USER, "--password", PASSWORD, "--list"], check=True, capture_output=True)
    subprocess.run(["/usr/bin/python3", "-c", """
import imaplib, ssl, sys
i = imaplib.IMAP4("127.0.0.1", %d); i.starttls(ssl_context=ssl.create_default_context(cafile=sys.argv[1]))
i.login(%r, %r); i.select("INBOX"); i.uid("SEARCH", "ALL"); i.fetch("1:*", "(FLAGS RFC822.SIZE)"); i.logout()
""" % (port, USER, PASSWORD), work + "/cert.pem"], check=True, capture_output=True)
    return proc, port


def timed(argv, env, prefix):
    start = time.monotonic()
    result = subprocess.run(prefix + argv, env=env, capture_output=True, text=True)
    elapsed = time.monotonic() - start
    if result.returncode != 0:
        sys.exit("%s failed (%d): %s%s" % (argv[0], result.returncode, result.stdout[-2000:], result.stderr[-2000:]))
    return elapsed, result


def count_files(maildir):
    return sum(len(os.listdir(os.path.join(maildir, sub))) for sub in ("new", "cur"))


def posta(build, work, port, prefix, count):
    local = tempfile.mkdtemp(dir=work, prefix="posta-")
    config = local + "/config/spedisci-email"
    os.makedirs(config)
    with open(config + "/mailclient.ini", "w") as f:
        f.write("[mailclient]\nfrom = Ufficio Protocollo <protocollo@example.it>\nimap = imap://localhost:%d\n"
                "imap-user = %s\nimap-ca-file = %s/cert.pem\nimap-password-command = printf '%%s\\n' '%s'\n"
                % (port, USER, work, PASSWORD))
    env = dict(os.environ, MAILDIR=local + "/Mail", XDG_CONFIG_HOME=local + "/config", HOME=local)
    elapsed, result = timed([build + "/Posta", "--invia-e-ricevi"], env, prefix)
    got = count_files(local + "/Mail")
    if got != count:
        sys.exit("Posta received %d of %d: %s" % (got, count, result.stderr[-2000:]))
    return elapsed


def mbsync(work, port, prefix, count):
    local = tempfile.mkdtemp(dir=work, prefix="mbsync-")
    os.makedirs(local + "/mail")
    rc = local + "/mbsyncrc"
    with open(rc, "w") as f:
        f.write("IMAPAccount bench\nHost localhost\nPort %d\nUser %s\nPass \"%s\"\nSSLType STARTTLS\n"
                "CertificateFile %s/cert.pem\nAuthMechs PLAIN\n\nIMAPStore remote\nAccount bench\n\n"
                "MaildirStore local\nPath %s/mail/\nInbox %s/mail/INBOX\n\n"
                "Channel inbox\nFar :remote:\nNear :local:\nPatterns INBOX\nSync Pull\nCreate Near\nSyncState *\n"
                % (port, USER, PASSWORD, work, local, local))
    elapsed, result = timed(["mbsync", "-q", "-c", rc, "inbox"], dict(os.environ, HOME=local), prefix)
    got = count_files(local + "/mail/INBOX")
    if got != count:
        sys.exit("mbsync received %d of %d: %s" % (got, count, result.stderr[-2000:]))
    return elapsed


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    work = tempfile.mkdtemp(prefix="receive-bench-")
    os.chmod(work, 0o711)
    proc, port = start_dovecot(work, count)
    try:
        print("Receiving %d messages of 20 KB from Dovecot on loopback" % count)
        for name, prefix in (("all cores", []), ("taskset -c 0,1", ["taskset", "-c", "0,1"])):
            peer = mbsync(work, port, prefix, count)
            ours = posta(build, work, port, prefix, count)
            print("%-15s  mbsync %7.2f s   Posta %7.2f s   Posta/mbsync %.2f" % (name, peer, ours, ours / peer))
    finally:
        proc.terminate()
        proc.wait()
        shutil.rmtree(work, ignore_errors=True)


main()
