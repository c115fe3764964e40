#!/usr/bin/env python3
"""Loopback release bucket for end-to-end tests.

Serves the files below ROOT on 127.0.0.1 (port chosen by the system, printed as the
first line of standard output). ROOT/_routes.json, re-read on every request, can
change what a path answers:
  {"/path": {"status": 404, "body": "text", "no_length": true, "cut_after": 100,
             "redirect": "/other", "drip": 0.01, "chunk": 100, "delay": 60}}
("drip": seconds of sleep after each piece of the body; "chunk": bytes per piece;
"delay" waits that many seconds before answering at all: a stalled bucket.)
Every request path is appended to ROOT/_requests.log.
"""
import http.server
import json
import os
import socketserver
import ssl
import sys
import time

ROOT = os.path.abspath(sys.argv[1])
# Optional: --tls CERT KEY serves HTTPS.
TLS = sys.argv[3:5] if len(sys.argv) >= 5 and sys.argv[2] == "--tls" else None


def routes():
    try:
        with open(os.path.join(ROOT, "_routes.json"), encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return {}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):  # quiet
        pass

    def do_CONNECT(self):
        # Acting as a proxy that refuses every tunnel: the log shows it was asked.
        with open(os.path.join(ROOT, "_requests.log"), "a", encoding="utf-8") as log:
            log.write("CONNECT " + self.path + "\n")
        self.send_response(502)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        with open(os.path.join(ROOT, "_requests.log"), "a", encoding="utf-8") as log:
            log.write(path + "\n")
        r = routes().get(path, {})
        if "delay" in r:
            time.sleep(r["delay"])
        if "redirect" in r:
            self.send_response(302)
            self.send_header("Location", r["redirect"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        status = r.get("status", 200)
        source = None
        if "body" in r:
            body = r["body"].encode("utf-8")
            size = len(body)
        else:
            file_path = os.path.normpath(os.path.join(ROOT, path.lstrip("/")))
            if not file_path.startswith(ROOT + os.sep) or not os.path.isfile(file_path):
                status = r.get("status", 404)
                body = b"not found\n"
                size = len(body)
            else:
                body = None
                source = file_path
                size = os.path.getsize(file_path)
        self.send_response(status)
        if status in (204, 304):
            self.send_header("Content-Length", "0") if status != 204 else None
            self.end_headers()
            return
        if r.get("no_length"):
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(size))
        self.end_headers()
        limit = r.get("cut_after", size)
        drip = r.get("drip", 0)
        sent = 0
        chunk = r.get("chunk", 65536 if not drip else 4096)
        if source is not None:
            f = open(source, "rb")
            read = lambda n: f.read(n)
        else:
            pos = [0]

            def read(n):
                piece = body[pos[0]:pos[0] + n]
                pos[0] += len(piece)
                return piece
        try:
            while sent < limit:
                piece = read(min(chunk, limit - sent))
                if not piece:
                    break
                self.wfile.write(piece)
                sent += len(piece)
                if drip:
                    time.sleep(drip)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass
        if limit < size:
            self.close_connection = True


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    if TLS:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(TLS[0], TLS[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
