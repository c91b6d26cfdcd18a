"""Walks the fake share service through its normal answers and every scenario, checking the log."""
import hashlib
import http.client
import json
import os
import socket
import subprocess
import sys
import time
import unittest
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))


class FakeShareServiceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.process = subprocess.Popen([sys.executable, os.path.join(HERE, "share_service.py"), "--port", "0"],
                                       stdout=subprocess.PIPE, text=True)
        cls.base = cls.process.stdout.readline().split(" at ")[1].strip()

    @classmethod
    def tearDownClass(cls):
        cls.process.terminate()
        cls.process.wait()
        cls.process.stdout.close()

    def setUp(self):
        self.call("POST", "/__fake/reset")

    def call(self, method, path, body=None, token=None, headers=None, raw=False):
        data = body if isinstance(body, bytes) or body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path if path.startswith("/") else path, data=data, method=method)
        for name, value in (headers or {}).items():
            request.add_header(name, value)
        if token:
            request.add_header("Authorization", "Bearer " + token)
        try:
            with urllib.request.urlopen(request, timeout=5) as reply:
                status, text = reply.status, reply.read()
        except urllib.error.HTTPError as failure:
            status, text = failure.code, failure.read()
        if raw:
            return status, text
        return status, (json.loads(text) if text.strip().startswith((b"{", b"[")) else text.decode())

    def log(self):
        _, text = self.call("GET", "/__fake/log", raw=True)
        return [json.loads(line) for line in text.decode().splitlines()]

    def rules(self, *rules):
        self.call("POST", "/__fake/rules", list(rules))

    def token(self):
        return self.call("POST", "/tokens")[1]["token"]

    def publish_blob(self, token, share_id, content, content_type="audio/mpeg"):
        digest = hashlib.sha256(content).hexdigest()
        _, plan = self.call("POST", f"/shares/{share_id}/uploads", {"blobs": [
            {"contentType": content_type, "sha256": digest, "size": len(content)}]}, token)
        return digest, plan

    def test_token_phones_and_pairing(self):
        token = self.token()
        self.assertEqual(self.call("GET", "/phones", token=token), (200, {"phones": []}))
        status, paired = self.call("POST", "/phones", {"label": None}, token)
        self.assertEqual(list(paired), ["id", "code", "pairUrl"])
        phone = self.call("GET", "/phones", token=token)[1]["phones"][0]
        self.assertIsNone(phone["lastSeenAt"])
        self.call("POST", f"/__fake/phones/{paired['id']}/opened")
        self.assertIsNotNone(self.call("GET", "/phones", token=token)[1]["phones"][0]["lastSeenAt"])
        self.assertEqual(self.call("DELETE", f"/phones/{paired['id']}", token=token), (200, {}))
        self.assertEqual(self.call("DELETE", f"/phones/{paired['id']}", token=token)[1]["error"], "phone_not_found")
        self.assertEqual(self.call("GET", "/phones", token="wrong")[1]["error"], "token_invalid")
        self.assertEqual([(e["method"], e["path"]) for e in self.log()][:2], [("POST", "/tokens"), ("GET", "/phones")])
        self.assertEqual(self.log()[2]["body"], '{"label": null}')

    def test_publication_versions_and_refusals(self):
        token = self.token()
        _, share = self.call("POST", "/shares", token=token)
        content = b"ID3 listening copy"
        digest, plan = self.publish_blob(token, share["id"], content)
        target = plan["upload"][0]
        self.assertEqual(target["mediaUrl"], f"{self.base}/m/stream/{digest}.mp3")
        commit = {"html": "<p>hi</p>", "manifest": {}, "blobs": [{"sha256": digest, "contentType": "audio/mpeg"}],
                  "baseVersion": None}
        missing = self.call("POST", f"/shares/{share['id']}/commit", commit, token)
        self.assertEqual((missing[0], missing[1]["error"], missing[1]["missing"]), (409, "blobs_missing", [digest]))
        # A PUT without the signature is refused; a chunked PUT with it is kept.
        self.assertEqual(self.call("PUT", target["url"], content)[0], 403)
        connection = http.client.HTTPConnection(self.base[len("http://"):])
        connection.request("PUT", target["url"][len(self.base):], body=iter([content[:5], content[5:]]),
                           headers={"X-Fake-Signature": target["headers"]["X-Fake-Signature"]},
                           encode_chunked=True)
        self.assertEqual(connection.getresponse().status, 200)
        connection.close()
        self.assertEqual(self.log()[-1]["bodySha256"], digest)
        self.assertEqual(self.publish_blob(token, share["id"], content)[1]["upload"], [])
        status, committed = self.call("POST", f"/shares/{share['id']}/commit", commit, token)
        self.assertEqual((status, committed["version"]), (200, 1))
        self.assertEqual(self.call("GET", f"/s/{share['id']}"), (200, "<p>hi</p>"))
        self.assertEqual(self.call("GET", f"/m/stream/{digest}.mp3", raw=True), (200, content))
        stale = self.call("POST", f"/shares/{share['id']}/commit", commit, token)[1]
        self.assertEqual((stale["error"], stale["currentVersion"]), ("stale_version", 1))
        self.assertEqual(self.call("GET", f"/shares/{share['id']}", token=token)[1]["currentVersion"], 1)
        self.assertEqual(self.call("DELETE", f"/shares/{share['id']}", token=token), (200, {}))
        self.assertEqual(self.call("DELETE", f"/shares/{share['id']}", token=token)[1]["error"], "share_revoked")
        self.assertEqual(self.call("GET", "/shares/nothing", token=token)[1]["error"], "share_not_found")

    def test_rules_replace_answers(self):
        token = self.token()
        cases = [
            ({"path": "/phones", "status": 503, "body": "<html>down</html>", "contentType": "text/html"},
             503, "<html>down</html>"),
            ({"path": "/phones", "status": 403, "body": "<Error/>", "contentType": "application/xml"}, 403, "<Error/>"),
            ({"path": "/phones", "status": 500, "body": ""}, 500, ""),
            ({"path": "/phones", "status": 401, "body": {"error": "token_revoked", "message": "m"}},
             401, {"error": "token_revoked", "message": "m"}),
            ({"path": "/phones", "status": 200, "body": {"phones": [{"id": 5}]}}, 200, {"phones": [{"id": 5}]}),
        ]
        for rule, status, body in cases:
            with self.subTest(rule=rule):
                self.rules(dict(rule, times=1))
                self.assertEqual(self.call("GET", "/phones", token=token), (status, body))
        self.rules({"method": "GET", "path": "/phones", "status": 503, "times": 2})
        self.assertEqual([self.call("GET", "/phones", token=token)[0] for _ in range(3)], [503, 503, 200])

    def test_flags_change_upload_targets_and_deletions(self):
        token = self.token()
        self.call("POST", "/__fake/flags", {"upload_method": "POST", "foreign_upload_host": True, "delete_204": True,
                                            "empty_share_url": True})
        share = self.call("POST", "/shares", token=token)[1]
        target = self.publish_blob(token, share["id"], b"x")[1]["upload"][0]
        self.assertEqual(target["method"], "POST")
        self.assertTrue(target["url"].startswith("http://upload.example.invalid/"))
        self.assertEqual(self.call("GET", f"/shares/{share['id']}", token=token)[1]["url"], "")
        self.assertEqual(self.call("DELETE", f"/shares/{share['id']}", token=token, raw=True), (204, b""))

    def test_stall_holds_the_reply_until_reset(self):
        self.rules({"path": "/tokens", "stall": 30})
        with socket.create_connection(("127.0.0.1", int(self.base.rsplit(":", 1)[1]))) as stalled:
            stalled.sendall(b"POST /tokens HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n")
            stalled.settimeout(0.5)
            with self.assertRaises(socket.timeout):
                stalled.recv(1)
            started = time.monotonic()
            self.call("POST", "/__fake/reset")
            stalled.settimeout(5)
            self.assertEqual(stalled.recv(1), b"")
            self.assertLess(time.monotonic() - started, 5)

    def test_misbehaving_answers_flood_and_trickle(self):
        self.rules({"path": "/phones", "huge": 3 << 20}, {"path": "/shares", "trickle": 0.05, "status": 200, "body": "{}x"})
        port = int(self.base.rsplit(":", 1)[1])
        with socket.create_connection(("127.0.0.1", port)) as flooded:
            flooded.sendall(b"GET /phones HTTP/1.1\r\nHost: x\r\n\r\n")
            received = b""
            while chunk := flooded.recv(1 << 16):
                received += chunk
        head, body = received.split(b"\r\n\r\n", 1)
        self.assertNotIn(b"content-length", head.lower())
        self.assertEqual(len(body), 3 << 20)
        self.assertTrue(body.startswith(b'{"phones":['))
        with socket.create_connection(("127.0.0.1", port)) as trickled:
            asked = time.monotonic()
            trickled.sendall(b"POST /shares HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n")
            trickled.settimeout(5)
            head = b""
            while not head.endswith(b"\r\n\r\n"):
                head += trickled.recv(1)
            self.assertIn(b"Content-Length: 3", head)
            body = b""
            while len(body) < 3:
                body += trickled.recv(16)
            took = time.monotonic() - asked
        # A late reader may find several bytes waiting at once, so what the trickle promises is the
        # whole body and the pauses between its bytes: two of them at least.
        self.assertEqual(body, b"{}x")
        self.assertGreaterEqual(took, 2 * 0.05)


if __name__ == "__main__":
    unittest.main()
