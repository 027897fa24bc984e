#!/usr/bin/env python3
"""Stand-in on 127.0.0.1 for every HTTP service a fuzzed page can reach: link pages and images,
the language model and the map services.

Usage: fuzz_server.py. Prints its port, then serves until stdin closes. The answer depends on the
path only: /models and /chat/completions answer as a model server does; /search and /api give no
place; any other path gives a page with a picture link, a picture, a failure or nothing, of a size
taken from the path.
"""
import http.server
import json
import sys
import threading
import zlib


def body_for(path):
    h = zlib.crc32(path.encode())
    size = [0, 300, 5000, 60000, 250000][h % 5]
    kind = (h >> 4) % 4
    if kind == 0:
        meta = '<meta property="og:image" content="/p/%d.png">' % (h % 97)
        page = "<html><head><title>t%d</title>%s</head><body>" % (h, meta)
        return 200, "text/html", (page + "x" * size + "</body></html>").encode()
    if kind == 1:
        return 200, "image/png", b"\x89PNG\r\n\x1a\n" + bytes(size)
    if kind == 2:
        return 500, "text/plain", b"no"
    return 404, "text/plain", b""


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, kind, body):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path.endswith("/models"):
            return self.answer(200, "application/json", b'{"data":[{"id":"prueba"}]}')
        if "/search" in self.path:
            return self.answer(200, "application/json", b"[]")
        if "/api" in self.path:
            return self.answer(200, "application/json", b'{"type":"FeatureCollection","features":[]}')
        self.answer(*body_for(self.path))

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        sent = self.rfile.read(length)
        if self.path.endswith("/chat/completions"):
            text = "r" * (zlib.crc32(sent) % 20000)
            answer = {"choices": [{"message": {"role": "assistant", "content": text}}]}
            return self.answer(200, "application/json", json.dumps(answer).encode())
        self.answer(404, "text/plain", b"")


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
sys.stdin.read()
server.shutdown()
