#!/usr/bin/env python3
"""A stand-in for Tavrin's share service, for tests only: loopback, standard library, in memory.

It answers every request the program sends as a plausible service would (tokens, phones, shares,
upload plans with signed upload targets, commits with versions, the published page and its media)
and records each request. Tests steer it through requests under /__fake/:

  POST /__fake/reset                 forget everything, rules and log included
  POST /__fake/rules   [rule, ...]   add answers that replace the normal ones (see Rule)
  POST /__fake/flags   {name: value} "upload_method", "foreign_upload_host", "delete_204", "empty_share_url";
                                     "forget_blobs": true drops every stored file at once
  GET  /__fake/log                   the request log, one JSON object a line
  POST /__fake/phones/<id>/opened    the phone opened its pairing address: lastSeenAt is set

Usage: share_service.py [--port N]   (default 47811; 0 picks a free port, printed on stdout)
"""
import argparse
import hashlib
import json
import re
import secrets
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DEFAULT_PORT = 47811
SIGNATURE_HEADER = "X-Fake-Signature"


def now_ms():
    return int(time.time() * 1000)


class Rule:
    """One replaced answer: matched on method and path prefix, used `times` times (forever when
    absent). It answers `status` with `body` (text) and `contentType`; with `stall` seconds it
    first waits that long (or until a reset) and then closes without answering. Misbehaving
    answers: `huge` N sends N bytes of a JSON-looking body with no length, ended by closing;
    `trickle` S sends `body` one byte every S seconds. A token with a line break in it is a body:
    {"path": "/tokens", "status": 200, "body": {"token": "a\r\nX-Injected: 1"}}."""

    def __init__(self, spec):
        self.method = spec.get("method")
        self.path = spec.get("path", "/")
        self.status = spec.get("status", 500)
        self.body = spec.get("body", "")
        if not isinstance(self.body, str):
            self.body = json.dumps(self.body, separators=(",", ":"))
        self.content_type = spec.get("contentType", "application/json")
        self.times = spec.get("times")
        self.stall = spec.get("stall")
        self.huge = spec.get("huge")
        self.trickle = spec.get("trickle")

    def matches(self, method, path):
        return (self.method is None or self.method == method) and path.startswith(self.path)


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.reset_event = threading.Event()
        self.reset()

    def reset(self):
        self.reset_event.set()
        self.reset_event = threading.Event()
        self.tokens = set()
        self.phones = {}  # token -> list of phone dicts
        self.shares = {}  # id -> {"token", "revoked", "version", "page", "manifest"}
        self.blobs = {}  # digest -> (content type, bytes)
        self.signatures = {}  # digest -> signature the PUT must echo
        self.rules = []
        self.flags = {}
        self.log = []
        self.counter = 0

    def next_id(self, prefix):
        self.counter += 1
        return f"{prefix}{self.counter}{secrets.token_hex(3)}"

    def take_rule(self, method, path):
        for rule in self.rules:
            if rule.matches(method, path):
                if rule.times is not None:
                    rule.times -= 1
                    if rule.times <= 0:
                        self.rules.remove(rule)
                return rule
        return None


def error(status, code, message, **extra):
    return status, dict(error=code, message=message, **extra)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeShare"
    sys_version = ""

    def log_message(self, *args):
        pass

    # ---- plumbing ----
    def base(self):
        return f"http://127.0.0.1:{self.server.server_address[1]}"

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            chunks = []
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(chunks)
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def send(self, status, body=b"", content_type="application/json"):
        if isinstance(body, (dict, list)):
            body = json.dumps(body, separators=(",", ":"))
        if isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        if status != 204:
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if status != 204 and body:
            self.wfile.write(body)

    def send_huge(self, status, size):
        """A body of `size` bytes, its length never stated, until the client hangs up."""
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        piece = b'{"phones":[' + b" " * (65536 - 11)
        sent = 0
        try:
            while sent < size:
                chunk = piece[: min(len(piece), size - sent)]
                self.wfile.write(chunk)
                sent += len(chunk)
                piece = b" " * 65536
        except OSError:
            pass

    def send_trickle(self, rule, reset):
        """The rule's body one byte at a time, stating its full length first."""
        body = rule.body.encode()
        self.send_response(rule.status)
        self.send_header("Content-Type", rule.content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.close_connection = True
        try:
            for i in range(len(body)):
                self.wfile.write(body[i : i + 1])
                self.wfile.flush()
                if reset.wait(rule.trickle):
                    return
        except OSError:
            pass

    def record(self, method, path, body):
        entry = {"method": method, "path": path, "headers": {k: v for k, v in self.headers.items()}}
        if path.startswith("/upload/"):
            entry["bodySha256"] = hashlib.sha256(body).hexdigest()
            entry["bodySize"] = len(body)
        else:
            entry["body"] = body.decode("utf-8", "replace")
        self.server.state.log.append(entry)

    def handle_any(self, method):
        state = self.server.state
        path = self.path
        body = self.read_body()
        if path.startswith("/__fake/"):
            with state.lock:
                status, reply = self.control(method, path, body)
            return self.send(status, reply, "application/x-ndjson" if path == "/__fake/log" else "application/json")
        with state.lock:
            self.record(method, path, body)
            rule = state.take_rule(method, path)
            reset = state.reset_event
        if rule and rule.stall is not None:
            reset.wait(rule.stall)
            self.close_connection = True
            return
        if rule and rule.huge is not None:
            return self.send_huge(rule.status, rule.huge)
        if rule and rule.trickle is not None:
            return self.send_trickle(rule, reset)
        if rule:
            return self.send(rule.status, rule.body, rule.content_type)
        with state.lock:
            result = self.route(method, path, body)
        self.send(*result)

    do_GET = lambda self: self.handle_any("GET")
    do_POST = lambda self: self.handle_any("POST")
    do_PUT = lambda self: self.handle_any("PUT")
    do_DELETE = lambda self: self.handle_any("DELETE")

    # ---- control ----
    def control(self, method, path, body):
        state = self.server.state
        if path == "/__fake/reset" and method == "POST":
            state.reset()
            return 200, {}
        if path == "/__fake/rules" and method == "POST":
            specs = json.loads(body or b"[]")
            state.rules.extend(Rule(spec) for spec in (specs if isinstance(specs, list) else [specs]))
            return 200, {}
        if path == "/__fake/flags" and method == "POST":
            flags = json.loads(body or b"{}")
            if flags.pop("forget_blobs", False):
                state.blobs.clear()
            state.flags.update(flags)
            return 200, {}
        if path == "/__fake/log" and method == "GET":
            return 200, "".join(json.dumps(entry) + "\n" for entry in state.log)
        opened = re.fullmatch(r"/__fake/phones/([^/]+)/opened", path)
        if opened and method == "POST":
            for phones in state.phones.values():
                for phone in phones:
                    if phone["id"] == opened.group(1):
                        phone["lastSeenAt"] = now_ms()
                        return 200, {}
            return 404, {}
        return 404, {"error": "not_found", "message": "No such control request."}

    # ---- the service ----
    def token(self):
        value = self.headers.get("Authorization", "")
        if value.startswith("Bearer ") and value[7:] in self.server.state.tokens:
            return value[7:]
        return None

    def route(self, method, path, body):
        state = self.server.state
        if method == "POST" and path == "/tokens":
            token = secrets.token_urlsafe(24)
            state.tokens.add(token)
            return 200, {"token": token}
        page = re.fullmatch(r"/s/([^/]+)", path)
        if method == "GET" and page:
            share = state.shares.get(page.group(1))
            if not share or share["revoked"] or share["page"] is None:
                return 404, "Not found", "text/plain"
            return 200, share["page"], "text/html; charset=utf-8"
        media = re.fullmatch(r"/m/(?:stream/([0-9a-f]{64})\.mp3|cover/([0-9a-f]{64}))", path)
        if method == "GET" and media:
            blob = state.blobs.get(media.group(1) or media.group(2))
            return (200, blob[1], blob[0]) if blob else (404, "Not found", "text/plain")
        upload = re.fullmatch(r"/upload/([0-9a-f]{64})", path)
        if method == "PUT" and upload:
            return self.receive_blob(upload.group(1), body)

        token = self.token()
        if token is None:
            return error(401, "token_invalid", "Sign in again.")
        phones = state.phones.setdefault(token, [])
        if path == "/phones" and method == "GET":
            return 200, {"phones": phones}
        if path == "/phones" and method == "POST":
            label = json.loads(body or b"{}").get("label")
            phone_id = state.next_id("ph")
            code = f"{secrets.randbelow(10**6):06d}"
            phones.append({"id": phone_id, "label": label, "createdAt": now_ms(), "lastSeenAt": None})
            return 200, {"id": phone_id, "code": code, "pairUrl": f"{self.base()}/pair/{code}"}
        phone = re.fullmatch(r"/phones/(.+)", path)
        if phone and method == "DELETE":
            kept = [p for p in phones if p["id"] != phone.group(1)]
            if len(kept) == len(phones):
                return error(404, "phone_not_found", "That phone isn't paired.")
            state.phones[token] = kept
            return (204, b"") if state.flags.get("delete_204") else (200, {})
        if path == "/shares" and method == "POST":
            share_id = state.next_id("sh")
            state.shares[share_id] = {"token": token, "revoked": False, "version": None, "page": None}
            return 200, {"id": share_id, "url": f"{self.base()}/s/{share_id}"}
        share_path = re.fullmatch(r"/shares/([^/]+)(/uploads|/commit)?", path)
        if not share_path:
            return error(404, "not_found", "No such request.")
        share_id, action = share_path.group(1), share_path.group(2)
        share = state.shares.get(share_id)
        if share is None or share["token"] != token:
            return error(404, "share_not_found", "That link doesn't exist.")
        if method == "DELETE" and action is None:
            if share["revoked"]:
                return error(410, "share_revoked", "That link was turned off.")
            share["revoked"] = True
            return (204, b"") if state.flags.get("delete_204") else (200, {})
        if method == "GET" and action is None:
            url = "" if state.flags.get("empty_share_url") else f"{self.base()}/s/{share_id}"
            return 200, {"id": share_id, "url": url, "revoked": share["revoked"], "currentVersion": share["version"]}
        if share["revoked"]:
            return error(410, "share_revoked", "That link was turned off.")
        if method == "POST" and action == "/uploads":
            return self.plan(json.loads(body)["blobs"])
        if method == "POST" and action == "/commit":
            return self.commit(share_id, share, json.loads(body))
        return error(405, "method_not_allowed", "Not allowed.")

    def media_url(self, digest, content_type):
        if content_type == "audio/mpeg":
            return f"{self.base()}/m/stream/{digest}.mp3"
        return f"{self.base()}/m/cover/{digest}"

    def plan(self, blobs):
        state = self.server.state
        have, targets = [], []
        for blob in blobs:
            digest, content_type = blob["sha256"], blob["contentType"]
            if digest in state.blobs:
                have.append({"sha256": digest, "mediaUrl": self.media_url(digest, content_type)})
                continue
            signature = secrets.token_hex(8)
            state.signatures[digest] = (signature, content_type)
            host = "http://upload.example.invalid" if state.flags.get("foreign_upload_host") else self.base()
            targets.append({
                "sha256": digest,
                "method": state.flags.get("upload_method", "PUT"),
                "url": f"{host}/upload/{digest}",
                "headers": {SIGNATURE_HEADER: signature, "Content-Type": content_type,
                            "Content-Length": str(blob["size"])},
                "mediaUrl": self.media_url(digest, content_type),
            })
        return 200, {"have": have, "upload": targets}

    def receive_blob(self, digest, body):
        state = self.server.state
        expected = state.signatures.get(digest)
        if expected is None or self.headers.get(SIGNATURE_HEADER) != expected[0]:
            return 403, "<Error><Code>SignatureDoesNotMatch</Code></Error>", "application/xml"
        if hashlib.sha256(body).hexdigest() != digest:
            return 400, "<Error><Code>BadDigest</Code></Error>", "application/xml"
        state.blobs[digest] = (expected[1], body)
        return 200, b""

    def commit(self, share_id, share, body):
        state = self.server.state
        if body.get("baseVersion") != share["version"]:
            return error(409, "stale_version", "The share has a newer version.", currentVersion=share["version"])
        missing = [b["sha256"] for b in body["blobs"] if b["sha256"] not in state.blobs]
        if missing:
            return error(409, "blobs_missing", "Some files are missing.", missing=missing)
        share["version"] = (share["version"] or 0) + 1
        share["page"] = body["html"]
        share["manifest"] = body["manifest"]
        return 200, {"url": f"{self.base()}/s/{share_id}", "version": share["version"], "updatedAt": now_ms()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=DEFAULT_PORT)
    port = parser.parse_args().port
    server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    server.state = State()
    print(f"fake share service at http://127.0.0.1:{server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
