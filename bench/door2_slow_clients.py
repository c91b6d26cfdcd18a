#!/usr/bin/env python3
"""Door 2 under slow clients: the time a valid command takes while N clients without the token
send their request heads a byte a second (connecting again whenever the door closes them), beside
the same command with no such clients, in the same run, with the machine's load printed.

Usage: door2_slow_clients.py PROGRAM [--clients N] [--requests R]
(PROGRAM: build/tavrin_studio_testhooks or build/tavrin_studio; it is started with --serve in a
throw-away home.)
"""
import argparse
import http.client
import os
import resource
import shutil
import socket
import statistics
import subprocess
import tempfile
import threading
import time


def start(program, home):
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_STATE_HOME=os.path.join(home, "state"), TAVRIN_TEST_SECOND_INSTANCE="open",
               TAVRIN_TEST_CAPTURE_PORT="0")
    process = subprocess.Popen([program, "--serve"], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    while True:
        line = process.stdout.readline()
        if not line:
            raise SystemExit("the program ended before serving")
        if "serving at http://127.0.0.1:" in line:
            address = line.split("serving at ")[1].strip()
            port = int(address.split(":")[2].split("/")[0])
            return process, port, address.split("#token=")[1]


def timed_command(port, token):
    started = time.monotonic()
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    connection.request("POST", "/ipc/get_keep_in_tray", body="{}",
                       headers={"X-Tavrin-Token": token, "Content-Type": "application/json"})
    reply = connection.getresponse()
    reply.read()
    connection.close()
    if reply.status != 200:
        raise SystemExit(f"the command failed: {reply.status}")
    return time.monotonic() - started


def slow_clients(port, count, stop):
    head = f"GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode()
    sockets = [None] * count
    sent = [0] * count
    while not stop.is_set():
        for i in range(count):
            if stop.is_set():
                break
            if sockets[i] is None:
                s = socket.socket()
                s.setblocking(False)
                try:
                    s.connect(("127.0.0.1", port))
                except BlockingIOError:
                    pass
                sockets[i], sent[i] = s, 0
            try:
                sockets[i].send(head[sent[i] % len(head):][:1])
                sent[i] += 1
            except (BlockingIOError, InterruptedError):
                pass
            except OSError:
                sockets[i].close()
                sockets[i] = None
        stop.wait(1.0)
    for s in sockets:
        if s is not None:
            s.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--clients", type=int, default=3000)
    parser.add_argument("--requests", type=int, default=9)
    options = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, options.clients + 512)), hard))
    home = tempfile.mkdtemp(prefix="tavrin-door2-bench-")
    process, port, token = start(options.program, home)
    try:
        bare = [timed_command(port, token) for _ in range(options.requests)]
        stop = threading.Event()
        attacker = threading.Thread(target=slow_clients, args=(port, options.clients, stop))
        attacker.start()
        time.sleep(3)
        loaded = []
        for _ in range(options.requests):
            loaded.append(timed_command(port, token))
            time.sleep(0.3)
        stop.set()
        attacker.join()
        with open("/proc/loadavg") as f:
            load = f.read().split()[0]
        bare_ms, loaded_ms = statistics.median(bare) * 1000, statistics.median(loaded) * 1000
        print(f"load {load}; {options.clients} slow clients: median {loaded_ms:.1f} ms, slowest "
              f"{max(loaded) * 1000:.1f} ms; no slow clients: median {bare_ms:.1f} ms; ratio {loaded_ms / bare_ms:.1f}")
    finally:
        process.terminate()
        process.wait()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
