#!/usr/bin/env python3
"""Serves a folder on 127.0.0.1 for the benchmark: plain GET with a Content-Length
header and keep-alive (HTTP/1.1); file bodies go out with sendfile over plain HTTP and
in writes of 1 MiB over TLS, so that the server costs both contenders as little as
possible.

    serve.py <folder> <port-file> [--tls CERT KEY]

Picks a free port and writes it to <port-file> once it listens."""
import functools
import http.server
import ssl
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def copyfile(self, source, outputfile):
        outputfile.flush()
        if isinstance(self.connection, ssl.SSLSocket):
            # Over TLS sendfile falls back to 8 KiB writes; large ones cost the server
            # far less (the TLS layer still cuts them into records of 16 KiB).
            while chunk := source.read(1 << 20):
                self.connection.sendall(chunk)
        else:
            self.connection.sendfile(source)

    def log_message(self, *args):
        pass


def main():
    folder, port_file = sys.argv[1], sys.argv[2]
    handler = functools.partial(Handler, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    if len(sys.argv) >= 6 and sys.argv[3] == "--tls":
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(sys.argv[4], sys.argv[5])
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    with open(port_file, "w") as f:
        f.write(str(server.server_address[1]))
    server.serve_forever()


if __name__ == "__main__":
    main()
