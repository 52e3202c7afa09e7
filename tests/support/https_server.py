#!/usr/bin/env python3
"""HTTPS stand-in for the report service, used by the upload tests.

Listens on 127.0.0.1 on a free port and writes that port to <dir>/port. Every
request is appended to <dir>/requests.jsonl (method, path, headers, whether the
body came chunked) with its body in <dir>/body-<n>.bin. Requests without the
expected Basic credential get a 401 challenge. The replies come from files the
test writes beforehand: <dir>/get_reply (body of a GET), <dir>/get_status and
<dir>/put_status (status codes), <dir>/put_reply (body of a PUT's reply).
<dir>/put_location, when not empty, is sent as the Location header of a PUT's
reply (for redirects).
<dir>/stall makes requests misbehave: "silent" never answers (until the client
hangs up), "trickle" sends its headers and then two bytes a second, "steady"
sends status 200 and then 50 bytes every 50 ms (faster than any stall limit,
yet never done), "endless" sends status 200 and then a body without end as
fast as it goes. A method after the mode ("endless PUT") limits it to the
requests of that method. Every mode ends by itself within a minute.
"""
import base64
import http.server
import json
import os
import ssl
import sys
import threading
import time

work_dir = sys.argv[1]
expected_auth = "Basic " + base64.b64encode(sys.argv[2].encode()).decode()
record_lock = threading.Lock()
record_count = 0


def read_setting(name, default):
    try:
        with open(os.path.join(work_dir, name), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return default


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip(), 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return body, True
                body += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length", "0"))
        return self.rfile.read(length), False

    def record(self, body, chunked, authorized):
        global record_count
        with record_lock:
            index = record_count
            record_count += 1
            with open(os.path.join(work_dir, "body-%d.bin" % index), "wb") as f:
                f.write(body)
            entry = {
                "method": self.command,
                "path": self.path,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "chunked": chunked,
                "authorized": authorized,
                "body_file": "body-%d.bin" % index,
            }
            with open(os.path.join(work_dir, "requests.jsonl"), "a") as f:
                f.write(json.dumps(entry) + "\n")

    def reply(self, status, body=b"", extra_headers=()):
        self.send_response(status)
        for name, value in extra_headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def stall(self, mode):
        deadline = time.monotonic() + 60
        try:
            if mode == b"silent":
                while self.rfile.read(1):
                    pass
            elif mode == b"trickle":
                self.send_response(200)
                self.send_header("Content-Length", "100000")
                self.end_headers()
                self.wfile.flush()
                for _ in range(50000):
                    self.wfile.write(b"..")
                    self.wfile.flush()
                    time.sleep(1)
            elif mode == b"steady":
                self.send_response(200)
                self.send_header("Content-Length", "100000")
                self.end_headers()
                while time.monotonic() < deadline:
                    self.wfile.write(b"." * 50)
                    self.wfile.flush()
                    time.sleep(0.05)
            elif mode == b"endless":
                self.send_response(200)
                self.send_header("Content-Length", str(1 << 40))
                self.end_headers()
                block = b"x" * 65536
                while time.monotonic() < deadline:
                    self.wfile.write(block)
        except (OSError, ValueError):
            pass
        self.close_connection = True

    def handle_request(self, default_status, reply_body):
        body, chunked = self.read_body()
        authorized = self.headers.get("Authorization") == expected_auth
        self.record(body, chunked, authorized)
        mode = read_setting("stall", b"").split()
        if mode and (len(mode) == 1 or mode[1].decode() == self.command):
            self.stall(mode[0])
            return
        if not authorized:
            self.reply(401, b"", [("WWW-Authenticate", 'Basic realm="reports"')])
            return
        status = int(read_setting(default_status[0], default_status[1]))
        headers = []
        location = read_setting("put_location", b"").decode().strip()
        if self.command == "PUT" and location:
            headers.append(("Location", location))
        self.reply(status, reply_body, headers)

    def do_GET(self):
        self.handle_request(("get_status", b"200"), read_setting("get_reply", b""))

    def do_PUT(self):
        self.handle_request(("put_status", b"201"), read_setting("put_reply", b""))


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(work_dir, "server.pem"), os.path.join(work_dir, "server.key"))
server.socket = context.wrap_socket(server.socket, server_side=True)
port_file = os.path.join(work_dir, "port")
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
