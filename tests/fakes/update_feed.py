#!/usr/bin/env python3
"""A stand-in for the update feed: HTTPS on loopback with a certificate from its own test CA.

    update_feed.py WORKDIR [--port N]

Prints one line, "update feed https://127.0.0.1:PORT ca PATH", then serves until killed.
Every request is appended to WORKDIR/requests.jsonl ({"method", "path", "accept", "user_agent"}).
What it answers is read from WORKDIR/scenario.json at each request:
    {"routes": {"/latest.json": {"status": 200, "body": "...", "file": "path", "length": true,
                                 "chunk": 4096, "stall_after": 100, "drop_after": 100,
                                 "redirect": "http://..."}}}
An unknown path answers 404.
"""
import http.server
import json
import os
import socket
import ssl
import subprocess
import sys
import threading
import time

WORKDIR = sys.argv[1]
PORT = int(sys.argv[sys.argv.index("--port") + 1]) if "--port" in sys.argv else 0
LOG_LOCK = threading.Lock()


def make_certificates():
    ca, key, cert = (os.path.join(WORKDIR, name) for name in ("ca.pem", "server.key", "server.pem"))
    if os.path.exists(cert):
        return ca, key, cert
    run = lambda *args: subprocess.run(args, check=True, capture_output=True)
    ca_key = os.path.join(WORKDIR, "ca.key")
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", ca_key, "-out", ca, "-days", "2", "-subj", "/CN=Tavrin test CA")
    csr = os.path.join(WORKDIR, "server.csr")
    run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    extensions = os.path.join(WORKDIR, "server.ext")
    with open(extensions, "w") as out:
        out.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n")
    run("openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
        "-out", cert, "-days", "2", "-extfile", extensions)
    return ca, key, cert


def scenario():
    try:
        with open(os.path.join(WORKDIR, "scenario.json")) as source:
            return json.load(source)
    except (OSError, ValueError):
        return {}


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        entry = {"method": "GET", "path": self.path, "accept": self.headers.get("Accept"),
                 "user_agent": self.headers.get("User-Agent")}
        with LOG_LOCK, open(os.path.join(WORKDIR, "requests.jsonl"), "a") as log:
            log.write(json.dumps(entry) + "\n")
        route = scenario().get("routes", {}).get(self.path.split("?")[0])
        if route is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if "redirect" in route:
            self.send_response(302)
            self.send_header("Location", route["redirect"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if "file" in route:
            with open(route["file"], "rb") as source:
                body = source.read()
        else:
            body = route.get("body", "").encode()
        self.send_response(route.get("status", 200))
        if route.get("length", True):
            self.send_header("Content-Length", str(route.get("announce", len(body))))
        self.end_headers()
        chunk = route.get("chunk", 65536)
        sent = 0
        try:
            while sent < len(body):
                if "stall_after" in route and sent >= route["stall_after"]:
                    time.sleep(3600)
                if "drop_after" in route and sent >= route["drop_after"]:
                    self.connection.shutdown(socket.SHUT_RDWR)
                    return
                piece = body[sent:sent + chunk]
                self.wfile.write(piece)
                self.wfile.flush()
                sent += len(piece)
                if route.get("pause_ms"):
                    time.sleep(route["pause_ms"] / 1000)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass


def main():
    ca, key, cert = make_certificates()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"update feed https://127.0.0.1:{server.server_address[1]} ca {ca}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
