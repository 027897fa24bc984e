#!/usr/bin/env python3
"""IMAP servers on 127.0.0.1 that no client should trust, for the mail tests.

Usage: hostile_imap.py MODE RECORD [CERT KEY]. Prints the port it listens on, then serves until
stdin closes. Every connection taken adds a line to the file RECORD. Modes:
  greeting  a greeting that never ends: "* OK " and then bytes, never a line end
  literal   a greeting, then to the first command a string announced as 2 GiB, and bytes
  silent    takes the connection and never sends a byte
  login     TLS from the first byte (CERT, KEY), a sign-in that works, an inbox of one
            message, and then to its FETCH a string announced as 2 GiB, and bytes
  refuse    refuses every command, STARTTLS first: "NO not today"
  refuse-select  TLS, a sign-in that works, then "NO [UNAVAILABLE] not today" to SELECT
  nosort    TLS, a sign-in that works and an inbox of three messages, without SORT: answers
            FETCH of any range of them
"""
import socket
import ssl
import sys
import threading

CHUNK = b"a" * (1 << 20)
HUGE = b"{2147483648}\r\n"


def endless(conn):
    while True:
        conn.sendall(CHUNK)


def lines(conn):
    buffer = b""
    while True:
        data = conn.recv(4096)
        if not data:
            return
        buffer += data
        while b"\n" in buffer:
            line, buffer = buffer.split(b"\n", 1)
            yield line.rstrip(b"\r").decode("latin-1")


def login(conn):
    conn.sendall(b"* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] listo\r\n")
    for line in lines(conn):
        tag, _, rest = line.partition(" ")
        command = rest.split(" ", 1)[0].upper()
        if command == "CAPABILITY":
            conn.sendall(b"* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n" + tag.encode() + b" OK listo\r\n")
        elif command == "LIST":
            conn.sendall(b'* LIST () "/" ""\r\n' + tag.encode() + b" OK listo\r\n")
        elif command == "SELECT":
            conn.sendall(b"* 1 EXISTS\r\n" + tag.encode() + b" OK [READ-WRITE] listo\r\n")
        elif command == "FETCH" or command == "UID":
            conn.sendall(b'* 1 FETCH (UID 1 FLAGS () ENVELOPE (NIL ' + HUGE)
            endless(conn)
        else:
            conn.sendall(tag.encode() + b" OK listo\r\n")


def envelope(n):
    return ('* %d FETCH (UID %d FLAGS () INTERNALDATE "0%d-Dec-2025 10:00:00 +0000" ENVELOPE '
            '("Mon, 1 Dec 2025 10:00:00 +0000" "Mensaje %d" (("Ana" NIL "ana" "example.com")) '
            'NIL NIL NIL NIL NIL NIL "<%d@x>"))\r\n' % (n, 10 + n, n, n, n)).encode()


def signed_in(conn, on_command):
    """A sign-in that works, then each other command to on_command(tag, command, rest)."""
    conn.sendall(b"* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] listo\r\n")
    for line in lines(conn):
        tag, _, rest = line.partition(" ")
        command, _, args = rest.partition(" ")
        command = command.upper()
        t = tag.encode()
        if command == "CAPABILITY":
            conn.sendall(b"* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n" + t + b" OK listo\r\n")
        elif command == "LIST":
            conn.sendall(b'* LIST () "/" ""\r\n' + t + b" OK listo\r\n")
        elif command in ("LOGIN", "AUTHENTICATE", "NOOP", "LOGOUT"):
            conn.sendall(t + b" OK listo\r\n")
        else:
            on_command(t, command, args)


def refuse_select(conn):
    def answer(t, command, args):
        conn.sendall(t + b" NO [UNAVAILABLE] not today\r\n")
    signed_in(conn, answer)


def nosort(conn):
    def answer(t, command, args):
        if command == "SELECT":
            conn.sendall(b"* 3 EXISTS\r\n" + t + b" OK [READ-WRITE] listo\r\n")
        elif command == "FETCH":
            first, _, last = args.split(" ", 1)[0].partition(":")
            for n in range(int(first), int(last or first) + 1):
                if 1 <= n <= 3:
                    conn.sendall(envelope(n))
            conn.sendall(t + b" OK listo\r\n")
        else:
            conn.sendall(t + b" BAD no\r\n")
    signed_in(conn, answer)


def serve(conn, mode):
    try:
        if mode == "greeting":
            conn.sendall(b"* OK ")
            endless(conn)
        elif mode == "literal":
            conn.sendall(b"* OK [CAPABILITY IMAP4rev1 STARTTLS] listo\r\n")
            next(lines(conn), None)
            conn.sendall(b"* 1 FETCH (BODY[] " + HUGE)
            endless(conn)
        elif mode == "silent":
            while conn.recv(4096):
                pass
        elif mode == "login":
            login(conn)
        elif mode == "refuse":
            conn.sendall(b"* OK [CAPABILITY IMAP4rev1 STARTTLS] listo\r\n")
            for line in lines(conn):
                conn.sendall(line.partition(" ")[0].encode() + b" NO not today\r\n")
        elif mode == "refuse-select":
            refuse_select(conn)
        elif mode == "nosort":
            nosort(conn)
    except (OSError, ssl.SSLError):
        pass
    finally:
        conn.close()


def main():
    mode, record = sys.argv[1], sys.argv[2]
    context = None
    if mode in ("login", "refuse-select", "nosort"):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)

    def accept():
        while True:
            conn, _ = listener.accept()
            with open(record, "a") as f:
                f.write("conexión\n")
            if context:
                try:
                    conn = context.wrap_socket(conn, server_side=True)
                except (OSError, ssl.SSLError):
                    conn.close()
                    continue
            threading.Thread(target=serve, args=(conn, mode), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    sys.stdin.read()


if __name__ == "__main__":
    main()
