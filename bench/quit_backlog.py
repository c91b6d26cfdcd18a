#!/usr/bin/env python3
"""Quitting with a backlog: the headless core (tavrin-cli capture, pinned to two processors) takes a
10,000 events/s burst from live-sim for 10 s, quits 5 s after it ends, and the events stored in the
library are counted against those queued. Prints the capture counters at the quit, how long the
quit took and the load.

Run: python3 bench/quit_backlog.py [BUILD_DIR]   (default: build; TAVRIN_BENCH_CPUS picks the two processors,
default 0,1). The core's log lines about the quit are printed at the end."""
import glob, os, re, shutil, sqlite3, subprocess, sys, tempfile, threading, time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
home = tempfile.mkdtemp(prefix="tavrin-quit-backlog-")
env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/data", XDG_STATE_HOME=home + "/state")
log = open(home + "/core.log", "w+")
core = subprocess.Popen(["taskset", "-c", os.environ.get("TAVRIN_BENCH_CPUS", "0,1"), build + "/tavrin-cli", "capture",
                         "--port", "0"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log, env=env, text=True,
                        bufsize=1)
for line in core.stdout:
    bound = re.search(r"127\.0\.0\.1:(\d+)", line)
    if bound:
        break
replies = []


def read_replies():
    for line in core.stdout:
        if line.startswith("REPLY"):
            replies.append(line.strip())


threading.Thread(target=read_replies, daemon=True).start()
sim = subprocess.run([build + "/live-sim", root + "/tests/fixtures/scenarios/knobs.jsonl", "--port", bound.group(1),
                      "--rate", "10000", "--seconds", "10"], capture_output=True, text=True)
print(sim.stdout.strip(), "| load", open("/proc/loadavg").read().split()[0])
time.sleep(5)
core.stdin.write("get_bridge_metrics\n")
core.stdin.flush()
while not replies:
    time.sleep(0.05)
print("at the quit:", replies[-1][6:])
started = time.monotonic()
core.stdin.close()
core.wait()
library = sqlite3.connect(glob.glob(home + "/data/*/tavrin-studio.sqlite")[0])
print(f"quit took {time.monotonic() - started:.1f} s (exit {core.returncode}); events stored:",
      library.execute("SELECT COUNT(*) FROM events").fetchone()[0], "| load", open("/proc/loadavg").read().split()[0])
log.seek(0)
for line in log:
    if re.search(r"Quitting|Quit was forced|not stored|dropped", line):
        print("log:", line.strip())
library.close()
shutil.rmtree(home)
