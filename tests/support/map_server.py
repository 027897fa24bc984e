#!/usr/bin/env python3
"""Stand-in for the map services on 127.0.0.1: place search (Nominatim), geocoding (Photon),
raster tiles and street-level pictures (a STAC search like Panoramax's).

Usage: map_server.py DIR. Prints its port, then serves until stdin closes. Answers come from
files the test writes in DIR:
  search/<q>.json, photon/<q>.json   the answer to that query (else an empty result)
  tile                               every tile's bytes (content type from tile.type)
  pictures/<lat>,<lon>.json          the search answer for a box centred there (4 decimals)
  sequence.json                      the answer to a search within one sequence
  files/<name>                       served at /files/<name>
Every request is appended to DIR/requests.log as "<monotonic seconds> <path>".
"""
import http.server
import json
import os
import sys
import threading
import time
import urllib.parse

ROOT = sys.argv[1]
LOCK = threading.Lock()
EMPTY_FEATURES = b'{"type":"FeatureCollection","features":[]}'


def read(*parts):
    path = os.path.join(ROOT, *parts)
    if os.path.isfile(path):
        with open(path, "rb") as f:
            return f.read()
    return None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, ctype, body):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        with LOCK, open(os.path.join(ROOT, "requests.log"), "a") as log:
            log.write(f"{time.monotonic():.4f} {self.path} {self.headers.get('User-Agent', '')}\n")
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        name = query.get("q", "").replace("/", "_") + ".json"
        if url.path == "/search":
            return self.reply(200, "application/json", read("search", name) or b"[]")
        if url.path == "/photon":
            return self.reply(200, "application/json", read("photon", name) or EMPTY_FEATURES)
        if url.path.startswith("/tiles/"):
            body = read("tile")
            ctype = (read("tile.type") or b"image/png").decode()
            return self.reply(200 if body else 404, ctype, body or b"")
        if url.path == "/stac/search":
            if "collections" in query:
                return self.reply(200, "application/geo+json", read("sequence.json") or EMPTY_FEATURES)
            box = [float(v) for v in query.get("bbox", "0,0,0,0").split(",")]
            lat, lon = (box[1] + box[3]) / 2, (box[0] + box[2]) / 2
            key = f"{lat:.4f},{lon:.4f}.json".replace("-0.0000", "0.0000")
            return self.reply(200, "application/geo+json", read("pictures", key) or EMPTY_FEATURES)
        if url.path.startswith("/files/"):
            body = read("files", os.path.basename(url.path))
            return self.reply(200 if body else 404, "image/jpeg", body or b"")
        self.reply(404, "text/plain", b"no")


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
sys.stdin.read()
