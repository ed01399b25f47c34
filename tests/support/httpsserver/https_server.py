#!/usr/bin/env python3
"""A local HTTPS server for the transfer tests, on 127.0.0.1.

Usage: https_server.py CERT KEY [FOLDER]
Prints "PORTS <https> <http> <plain>" once all listen. The http port only counts the connections
it gets (a transfer must never reach it); /http-connections tells the count. The plain port is
an unencrypted server with the same paths, for requests allowed to reach localhost over http.

Paths (N, D: byte counts; C: a status):
  /bytes/N               200, Content-Length N, N bytes (streamed: any N costs 1 MiB here)
  /undeclared/N          200 without a length, N bytes, then close
  /declare/D/send/N      Content-Length D, N bytes, then the connection drops
  /status/C              status C with a short body
  /redirect/C?to=URL     status C with Location URL
  /chain/K               302 to /chain/K-1; /chain/0 is 200 "end"
  /stall                 Content-Length 100, one byte, then nothing for 60 s
  /hang                  no answer for 60 s
  /ua                    200 with the User-Agent as the body
  /cookie                302 to /cookie-echo with Set-Cookie; /cookie-echo echoes Cookie
  /files/NAME            the file NAME of FOLDER, with its length
  POST /echo             200 with the Content-Type, a line feed and the body
  POST /redirect/C?to=   status C with Location
  POST /reply/C?body=B   status C with the body B; the request's body kept as FOLDER/last-post
  POST /hang             no answer for 60 s
  /posts                 how many POSTs arrived, as text
"""
import os
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

http_connections = 0
post_count = 0
files_dir = None


# The bytes of every body: byte i is i % 251. A block of whole periods is made once and sent in
# slices, so a body of any size costs the server one block of memory.
PERIOD = 251
BLOCK = bytes(range(PERIOD)) * 4096
VIEW = memoryview(BLOCK)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def send(self, code, body=b"", length=None, headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        if length is not None:
            self.send_header("Content-Length", str(length))
        self.end_headers()
        if body:
            self.wfile.write(body)
            self.wfile.flush()

    def send_pattern(self, code, n, length=None):
        """Status code, the length header when given, then n pattern bytes written as they go."""
        self.send(code, b"", length)
        while n > 0:
            piece = min(n, len(BLOCK))
            self.wfile.write(VIEW[:piece])
            n -= piece
        self.wfile.flush()

    def do_GET(self):
        url = urlparse(self.path)
        parts = [p for p in url.path.split("/") if p]
        try:
            if parts[0] == "bytes":
                n = int(parts[1])
                self.send_pattern(200, n, n)
            elif parts[0] == "undeclared":
                self.send_pattern(200, int(parts[1]))
            elif parts[0] == "declare":
                d, n = int(parts[1]), int(parts[3])
                self.send_pattern(200, n, d)
                self.connection.shutdown(socket.SHUT_RDWR)
            elif parts[0] == "status":
                self.send(int(parts[1]), b"status body", 11)
            elif parts[0] == "redirect":
                to = parse_qs(url.query)["to"][0]
                self.send(int(parts[1]), b"moved", 5, [("Location", to)])
            elif parts[0] == "chain":
                k = int(parts[1])
                if k == 0:
                    self.send(200, b"end", 3)
                else:
                    self.send(302, b"", 0, [("Location", "/chain/%d" % (k - 1))])
            elif parts[0] == "stall":
                self.send(200, b"x", 100)
                time.sleep(60)
            elif parts[0] == "hang":
                time.sleep(60)
            elif parts[0] == "ua":
                ua = (self.headers.get("User-Agent") or "").encode()
                self.send(200, ua, len(ua))
            elif parts[0] == "cookie":
                self.send(302, b"", 0, [("Set-Cookie", "k=v; Path=/"), ("Location", "/cookie-echo")])
            elif parts[0] == "cookie-echo":
                c = (self.headers.get("Cookie") or "none").encode()
                self.send(200, c, len(c))
            elif parts[0] == "files" and len(parts) == 2 and files_dir and "/" not in parts[1]:
                with open(os.path.join(files_dir, parts[1]), "rb") as f:
                    data = f.read()
                self.send(200, data, len(data))
            elif parts[0] == "http-connections":
                c = str(http_connections).encode()
                self.send(200, c, len(c))
            elif parts[0] == "posts":
                c = str(post_count).encode()
                self.send(200, c, len(c))
            else:
                self.send(404, b"", 0)
        except FileNotFoundError:
            self.send(404, b"", 0)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            pass


    def do_POST(self):
        global post_count
        post_count += 1
        url = urlparse(self.path)
        n = int(self.headers.get("Content-Length") or 0)
        data = self.rfile.read(n)
        parts = [p for p in url.path.split("/") if p]
        if parts and parts[0] == "reply":
            with open(os.path.join(files_dir, "last-post") if files_dir else os.devnull, "wb") as f:
                f.write(data)
            out = parse_qs(url.query).get("body", [""])[0].encode()
            self.send(int(parts[1]), out, len(out))
        elif parts and parts[0] == "hang":
            time.sleep(60)
        elif parts and parts[0] == "echo":
            out = (self.headers.get("Content-Type") or "").encode() + b"\n" + data
            self.send(200, out, len(out))
        elif parts and parts[0] == "redirect":
            to = parse_qs(url.query)["to"][0]
            self.send(int(parts[1]), b"", 0, [("Location", to)])
        else:
            self.send(404, b"", 0)


def count_plain(sock):
    global http_connections
    while True:
        conn, _ = sock.accept()
        http_connections += 1
        conn.close()


def main():
    global files_dir
    cert, key = sys.argv[1], sys.argv[2]
    files_dir = sys.argv[3] if len(sys.argv) > 3 else None
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    plain = socket.socket()
    plain.bind(("127.0.0.1", 0))
    plain.listen(16)
    threading.Thread(target=count_plain, args=(plain,), daemon=True).start()
    clear = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    clear.daemon_threads = True
    threading.Thread(target=clear.serve_forever, daemon=True).start()
    print("PORTS %d %d %d" % (server.server_address[1], plain.getsockname()[1],
                              clear.server_address[1]), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
