#!/usr/bin/env python3
"""A small HTTPS server on 127.0.0.1 for the web capture tests.

Usage: https_server.py CERT KEY. Prints the port it listens on, then serves until stdin closes.
"""
import http.server
import ssl
import sys
import threading
import time

PNG = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
    "1f15c4890000000d49444154789c6360f8cfc0f01f0005000201"
    "e5270a7d0000000049454e44ae426082")

ROUTES = {
    "/no": (404, "text/html; charset=utf-8", "<h1>No está</h1>".encode()),
    "/latin1": (200, "text/html; charset=iso-8859-1", "Español y más".encode("latin-1")),
    "/foto": (200, "image/webp", b"RIFF....WEBPVP8 "),
    "/post/1": (200, "text/html",
                b'<html><head><meta content="/img/a.png" property="og:image">'
                b'<meta property="og:title" content="Tapas &amp; vinos"></head></html>'),
    "/img/a.png": (200, "image/png", PNG),
}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        if self.path == "/redirect":
            self.send_response(302)
            self.send_header("Location", "/post/1")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path in ("/lento", "/mudo"):
            # /lento: 16 pieces, one every 0.25 s; /mudo: the headers, then silence for 6 s.
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", "16")
            self.end_headers()
            for _ in range(16):
                time.sleep(0.25 if self.path == "/lento" else 6)
                self.wfile.write(b"x")
                self.wfile.flush()
                if self.path == "/mudo":
                    return
            return
        if self.path == "/goteo":
            # A byte a second, for two minutes at most: never silent, never done.
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", "120")
            self.end_headers()
            try:
                for _ in range(120):
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    time.sleep(1)
            except OSError:
                pass
            return
        if self.path == "/grande":
            body = b"g" * (5 << 20)
            status, ctype = 200, "text/plain"
        elif self.path == "/agente":
            body = self.headers.get("User-Agent", "").encode()
            status, ctype = 200, "text/plain"
        else:
            status, ctype, body = ROUTES.get(self.path, (404, "text/plain", b"no"))
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    # The handshake happens in each request's thread, not in the accepting one.
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    # One write, so that the reader gets the whole line at once.
    sys.stdout.write("%d\n" % server.server_address[1])
    sys.stdout.flush()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
