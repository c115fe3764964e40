#!/usr/bin/env python3
"""Serves a folder on 127.0.0.1 for the download benchmark: plain GET with a
Content-Length header; file bodies go out with sendfile so that the server costs
both contenders as little as possible.

    serve.py <folder> <port-file>

Picks a free port and writes it to <port-file> once it listens."""
import functools
import http.server
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    def copyfile(self, source, outputfile):
        outputfile.flush()
        self.connection.sendfile(source)

    def log_message(self, *args):
        pass


def main():
    folder, port_file = sys.argv[1], sys.argv[2]
    handler = functools.partial(Handler, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    with open(port_file, "w") as f:
        f.write(str(server.server_address[1]))
    server.serve_forever()


if __name__ == "__main__":
    main()
