#!/usr/bin/env python3
"""A stand-in for a local language-model server (OpenAI-compatible API) in tests.
Usage: model_server.py MODE_FILE RECORD_FILE. Prints its port on stdout. The mode, read from
MODE_FILE at each request: ok (models listed, chat streamed), plain (chat in one piece), loading
(503 on the model list), nomodel (empty list), broken (500 everywhere), error (chat fails),
streamerror (chat answers 200, then an error event in the stream, as llama.cpp does), hang (chat never answers; a line is added to the file "closed" beside RECORD_FILE when the client
closes the connection). Each chat request's body is written to RECORD_FILE."""

import http.server
import json
import os
import sys
import threading
import time

MODE_FILE, RECORD_FILE = sys.argv[1], sys.argv[2]


def mode():
    try:
        with open(MODE_FILE) as f:
            return f.read().strip()
    except OSError:
        return "ok"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, kind="application/json"):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        m = mode()
        if self.path != "/v1/models":
            return self.reply(404, "{}")
        if m == "loading":
            return self.reply(503, '{"error":{"message":"Loading model"}}')
        if m == "broken":
            return self.reply(500, "{}")
        models = [] if m == "nomodel" else [{"id": "velumo-test", "object": "model"}]
        self.reply(200, json.dumps({"object": "list", "data": models}))

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        with open(RECORD_FILE, "wb") as f:
            f.write(body)
        m = mode()
        if m == "hang":
            try:
                while self.rfile.read(1):
                    pass
            except OSError:
                pass
            with open(os.path.join(os.path.dirname(RECORD_FILE), "closed"), "a") as f:
                f.write("closed\n")
            self.close_connection = True
            return
        if m == "error":
            return self.reply(500, '{"error":{"message":"boom"}}')
        if m == "plain":
            return self.reply(200, json.dumps(
                {"choices": [{"message": {"role": "assistant", "content": "Respuesta entera"}}]}))
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        if m == "streamerror":
            error = {"error": {"code": 500, "message": "failed to load model", "type": "server_error"}}
            chunk = ("data: " + json.dumps(error) + "\n\n").encode()
            self.wfile.write(b"%x\r\n%s\r\n0\r\n\r\n" % (len(chunk), chunk))
            return
        for piece in ["El lunes", " tienes", " dentista."]:
            event = "data: " + json.dumps({"choices": [{"delta": {"content": piece}}]}) + "\n\n"
            chunk = event.encode()
            self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
            self.wfile.flush()
            time.sleep(0.25)
        done = b"data: [DONE]\n\n"
        self.wfile.write(b"%x\r\n%s\r\n0\r\n\r\n" % (len(done), done))


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
sys.stdout.write("%d\n" % server.server_address[1])
sys.stdout.flush()
threading.Thread(target=server.serve_forever, daemon=True).start()
sys.stdin.read()  # ends with the test
