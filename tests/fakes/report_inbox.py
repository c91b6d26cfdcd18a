#!/usr/bin/env python3
"""A fake problem-report inbox for tests: HTTPS on 127.0.0.1 with a test CA made at start.

    report_inbox.py FOLDER [CERTIFICATE_NAME]

Writes FOLDER/ca.pem (the CA to trust), prints "PORT <n>", then one JSON line per request:
{"path", "content_type", "parts": [{"name", "filename", "type", "bytes", "head", "text"?}]}.
The last path segment chooses the answer: a status number (204, 400, 429, 502, ...), "stall"
(no answer for 10 s) or "next" (whatever FOLDER/answer holds at that moment, else 204). Only loopback; stops on SIGTERM.
With CERTIFICATE_NAME ("{port}" in it becomes the port), the server's certificate carries that
name alone and no alternative names, so a client refuses it with an error text that quotes it.
"""
import email.parser
import email.policy
import http.server
import json
import os
import ssl
import subprocess
import sys
import time


def make_certificates(folder, name=None):
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    ca_key, ca = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, cert = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "server.ext")
    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *curve, "-keyout", ca_key, "-out", ca, "-days", "2", "-subj", "/CN=Tavrin Test Inbox CA")
    subject = "/CN=" + name.replace("/", "\\/") if name else "/CN=127.0.0.1"
    openssl("req", *curve, "-keyout", key, "-out", csr, "-subj", subject)
    with open(ext, "w") as f:
        f.write("basicConstraints=CA:FALSE\n" if name else "subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    openssl("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert,
            "-days", "2", "-extfile", ext)
    return cert, key


def parts_of(content_type, body):
    # The compatibility policy keeps each header exactly as it was sent.
    message = email.parser.BytesParser(policy=email.policy.compat32).parsebytes(
        b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
    parts = []
    for part in message.get_payload() if message.is_multipart() else []:
        data = part.get_payload(decode=True) or b""
        entry = {
            "name": part.get_param("name", header="content-disposition"),
            "filename": part.get_filename(),
            "type": part.get("Content-Type"),
            "bytes": len(data),
            "head": data[:4].hex(),
        }
        if entry["name"] == "payload_json":
            entry["text"] = data.decode("utf-8", "replace")
        parts.append(entry)
    return parts


class Inbox(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length)
        content_type = self.headers.get("Content-Type", "")
        record = {"path": self.path, "content_type": content_type, "parts": parts_of(content_type, body)}
        print(json.dumps(record), flush=True)
        answer = self.path.rstrip("/").rsplit("/", 1)[-1]
        if answer == "next":
            try:
                with open(os.path.join(FOLDER, "answer")) as f:
                    answer = f.read().strip()
            except OSError:
                answer = "204"
        if answer == "stall":
            time.sleep(10)
            return
        status = int(answer) if answer.isdigit() else 204
        self.send_response(status)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


FOLDER = "."


def main():
    global FOLDER
    folder = FOLDER = sys.argv[1]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Inbox)
    server.daemon_threads = True
    name = sys.argv[2].replace("{port}", str(server.server_address[1])) if len(sys.argv) > 2 else None
    cert, key = make_certificates(folder, name)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"PORT {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
