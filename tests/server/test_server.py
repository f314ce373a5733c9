#!/usr/bin/env python3
"""A small HTTP(S) server for tests, benchmarks and the demo, on 127.0.0.1.

It answers from a scenario file (JSON), read again whenever it changes:

    {
      "routes": {
        "/manifest.json": { "body": "{\\"files\\": [{\\"url\\": \\"{base}/part0\\"}]}" },
        "/part0": { "body_file": "/tmp/part0.bin" },
        "/flaky": { "sequence": [ { "status": 503, "body": "busy" }, { "body_file": "/tmp/p" } ] }
      }
    }

A route answers with one response; with "sequence" the n-th request of that route gets the
n-th entry (the last one repeats). A response may hold:

    status          HTTP status, 200 by default
    body            text; "{base}" becomes the server's own address (http://127.0.0.1:PORT)
    body_base64     bytes, base64-encoded
    body_file       bytes read from a file, streamed
    content_length  "auto" (the default: the body's length), "none" (no header) or a number
    cut_after       bytes to send before the connection is closed, whatever was announced
    delay_headers   seconds to wait before the status line
    hold_headers    a path: the status line waits until that file exists
    wait_for_file   a path: the body's first byte is sent at once, the rest once that file exists
    headers         extra headers, an object
    fail_first      the first K requests of the route get fail_status (503 by default) instead

While a request is held by hold_headers or wait_for_file, the file "<path>.held" exists, so a test
can wait for exactly that moment. Unknown paths get 404. Every request is appended to the log file as one JSON line
{"method", "path", "query"}. With --rate the bodies are sent at that many bytes per second.
"""

import argparse
import base64
import json
import os
import signal
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CHUNK = 64 * 1024


class Scenario:
    def __init__(self, path):
        self.path = path
        self.mtime = None
        self.routes = {}
        self.counts = {}
        self.lock = threading.Lock()

    def take(self, route_path):
        """The response for the next request of a path, and that request's number."""
        with self.lock:
            mtime = os.stat(self.path).st_mtime_ns
            if mtime != self.mtime:
                with open(self.path, "r", encoding="utf-8") as f:
                    self.routes = json.load(f).get("routes", {})
                self.mtime = mtime
                self.counts = {}
            route = self.routes.get(route_path)
            number = self.counts.get(route_path, 0)
            self.counts[route_path] = number + 1
        if route is None:
            return None, number
        if "sequence" in route:
            sequence = route["sequence"]
            return sequence[min(number, len(sequence) - 1)], number
        if number < route.get("fail_first", 0):
            return {"status": route.get("fail_status", 503), "body": "temporarily unavailable"}, number
        return route, number


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TestServer/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        parsed = urllib.parse.urlsplit(self.path)
        self.server.log_request_line({"method": "GET", "path": parsed.path, "query": parsed.query})
        response, _ = self.server.scenario.take(parsed.path)
        if response is None:
            response = {"status": 404, "body": "not found"}
        try:
            self.answer(response)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass

    def body_of(self, response):
        """(length, chunks) of the response body."""
        if "body_file" in response:
            path = response["body_file"]
            size = os.path.getsize(path)

            def chunks():
                with open(path, "rb") as f:
                    while True:
                        data = f.read(CHUNK)
                        if not data:
                            return
                        yield data
            return size, chunks()
        if "body_base64" in response:
            data = base64.b64decode(response["body_base64"])
        else:
            data = response.get("body", "").replace("{base}", self.server.base_url).encode("utf-8")
        return len(data), iter([data[i:i + CHUNK] for i in range(0, len(data), CHUNK)] or [b""])

    @staticmethod
    def hold_until(path):
        """Waits until the file exists; meanwhile "<path>.held" tells that a request waits here."""
        with open(path + ".held", "w"):
            pass
        while not os.path.exists(path):
            time.sleep(0.01)

    def answer(self, response):
        time.sleep(float(response.get("delay_headers", 0)))
        if "hold_headers" in response:
            self.hold_until(response["hold_headers"])
        length, chunks = self.body_of(response)
        self.send_response(int(response.get("status", 200)))
        announced = response.get("content_length", "auto")
        if announced == "auto":
            self.send_header("Content-Length", str(length))
        elif announced != "none":
            self.send_header("Content-Length", str(int(announced)))
        for name, value in response.get("headers", {}).items():
            self.send_header(name, str(value))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True

        limit = response.get("cut_after")
        sent = 0
        started = time.monotonic()
        rate = self.server.rate
        hold = response.get("wait_for_file")
        for data in chunks:
            if limit is not None:
                data = data[:max(0, int(limit) - sent)]
            if data and hold is not None:
                # A client sees the answer begin (a connect waits for the first body bytes); the rest waits.
                self.wfile.write(data[:1])
                sent += 1
                data = data[1:]
                self.wfile.flush()
                self.hold_until(hold)
                hold = None
            if data:
                self.wfile.write(data)
                sent += len(data)
            if rate:
                ahead = sent / rate - (time.monotonic() - started)
                if ahead > 0:
                    time.sleep(ahead)
            if limit is not None and sent >= int(limit):
                break
        self.wfile.flush()
        if limit is not None:
            # Close without a clean end, as a connection that broke off.
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, scenario, log_path, rate, tls):
        super().__init__(address, Handler)
        self.scenario = scenario
        self.log_path = log_path
        self.log_lock = threading.Lock()
        self.rate = rate
        scheme = "https" if tls else "http"
        self.base_url = f"{scheme}://127.0.0.1:{self.server_address[1]}"

    def log_request_line(self, entry):
        if not self.log_path:
            return
        with self.log_lock, open(self.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--scenario", required=True, help="scenario file (JSON)")
    parser.add_argument("--port", type=int, default=0, help="port, 0 for a free one")
    parser.add_argument("--port-file", help="file that receives the port once the server listens")
    parser.add_argument("--log", help="request log, one JSON line per request")
    parser.add_argument("--rate", type=float, default=0, help="body bytes per second, 0 for no limit")
    parser.add_argument("--tls-cert", help="certificate (PEM) for https")
    parser.add_argument("--tls-key", help="private key (PEM) for https")
    args = parser.parse_args()

    server = Server(("127.0.0.1", args.port), Scenario(args.scenario), args.log, args.rate, args.tls_cert)
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)

    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown).start())

    if args.port_file:
        temporary = args.port_file + ".tmp"
        with open(temporary, "w") as f:
            f.write(str(server.server_address[1]))
        os.replace(temporary, args.port_file)
    print(server.base_url, flush=True)
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
