#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# A listings provider for the tests of a URL source, on 127.0.0.1 and a free port, which it
# prints first. usage: server.py FOLDER (the files it serves).
#   /FILE               the file (ETag and Last-Modified; 304 for a matching If-None-Match)
#   /redirect/N/FILE    N redirects, then the file
#   /busy/N/FILE        503 for the first N requests of this path, then the file
#   /stall              headers, then nothing, for ever
#   /huge               names a length no temporary folder holds, sends nothing
import hashlib
import os
import sys
import time
from email.utils import formatdate
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

folder = sys.argv[1]
asked = {}


class Provider(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        parts = self.path.split("?")[0].strip("/").split("/")
        asked[self.path] = asked.get(self.path, 0) + 1
        if parts[0] == "redirect" and len(parts) >= 3:
            left = int(parts[1])
            rest = "/".join(parts[2:])
            self.send_response(302)
            self.send_header("Location", f"/redirect/{left - 1}/{rest}" if left > 1 else f"/{rest}")
            self.end_headers()
            return
        if parts[0] == "busy" and len(parts) >= 3:
            if asked[self.path] <= int(parts[1]):
                self.send_error(503, "Busy")
                return
            parts = parts[2:]
        if parts[0] == "stall":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.flush()
            time.sleep(3600)
            return
        if parts[0] == "huge":
            self.send_response(200)
            self.send_header("Content-Length", str(1 << 60))
            self.end_headers()
            self.wfile.write(b"<tv>")
            self.wfile.flush()
            time.sleep(3600)
            return
        path = os.path.join(folder, *parts)
        if not os.path.isfile(path):
            self.send_error(404, "Not Found")
            return
        with open(path, "rb") as f:
            body = f.read()
        etag = '"' + hashlib.sha256(body).hexdigest()[:16] + '"'
        if self.headers.get("If-None-Match") == etag:
            self.send_response(304)
            self.send_header("ETag", etag)
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("ETag", etag)
        self.send_header("Last-Modified", formatdate(os.path.getmtime(path), usegmt=True))
        self.end_headers()
        self.wfile.write(body)


server = ThreadingHTTPServer(("127.0.0.1", 0), Provider)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
