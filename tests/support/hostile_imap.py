#!/usr/bin/env python3
"""IMAP servers on 127.0.0.1 that no client should trust, for the mail tests.

Usage: hostile_imap.py MODE RECORD [CERT KEY]. Prints the port it listens on, then serves until
stdin closes. Every connection taken adds a line to the file RECORD. Modes:
  greeting  a greeting that never ends: "* OK " and then bytes, never a line end
  literal   a greeting, then to the first command a string announced as 2 GiB, and bytes
  silent    takes the connection and never sends a byte
  login     TLS from the first byte (CERT, KEY), a sign-in that works, an inbox of one
            message, and then to its FETCH a string announced as 2 GiB, and bytes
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
    except (OSError, ssl.SSLError):
        pass
    finally:
        conn.close()


def main():
    mode, record = sys.argv[1], sys.argv[2]
    context = None
    if mode == "login":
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
