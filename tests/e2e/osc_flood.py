#!/usr/bin/env python3
"""Floods the program's OSC listener and prints what each flood cost.

Usage: osc_flood.py <korvalin executable> [seconds per flood, default 60] [flood ...]

Runs the program (virtual audio, offscreen) in a private network namespace
when it can make one (as root), else on this machine's loopback. Each flood
(default: all, in this order) has two senders that send as fast as they can
for the given time:
  small  bundles of 8,000 of the smallest messages there are
  tags   65 KB datagrams of one message whose type tags are all "T"
  big    64 KB addresses from one sender, 64 KB strings from the other
A track-volume message goes out halfway through each. Prints the resident
memory before and at most during the flood, when the volume message was
applied, the log's growth and the drops the program reported; at the end,
whether the program quit cleanly on SIGTERM.
Not run by scripts/test: it measures, it does not judge.
"""

import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request

OSC_PORT = 9000
DIAG_PORT = 9080
MESSAGES = 8000
HANG_LIMIT = 60


def in_private_network():
    if os.environ.get("KR_FLOOD_NETNS") or os.geteuid() != 0 or not shutil.which("unshare"):
        return
    os.environ["KR_FLOOD_NETNS"] = "1"
    script = "ip link set lo up && exec python3 \"$0\" \"$@\""
    os.execvp("unshare", ["unshare", "--net", "sh", "-c", script, *sys.argv])


def padded(text):
    data = text.encode() + b"\0"
    return data + b"\0" * (-len(data) % 4)


def message(address, *floats):
    tags = "," + "f" * len(floats)
    return padded(address) + padded(tags) + b"".join(struct.pack(">f", f) for f in floats)


def flood_bundle():
    # The smallest message there is: a three-letter address and no type tags.
    element = padded("/xy")
    return b"#bundle\0" + struct.pack(">Q", 1) + (struct.pack(">I", len(element)) + element) * MESSAGES


# Each flood's two datagrams, one a sender, and the messages each holds.
FLOODS = {
    "small": ([flood_bundle()] * 2, MESSAGES),
    "tags": ([padded("/kr/playStop") + padded("," + "T" * 65000)] * 2, 1),
    "big": ([padded("/kr/" + "a" * 64000) + padded(","),
             padded("/kr/playStop") + padded(",s") + padded("s" * 64000)], 1),
}


SENDER = """
import socket, sys, time
bundle = open(sys.argv[1], "rb").read()
end = time.monotonic() + float(sys.argv[2])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sent = 0
while time.monotonic() < end:
    s.sendto(bundle, ("127.0.0.1", int(sys.argv[3])))
    sent += 1
print(sent)
"""


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def state():
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{DIAG_PORT}/state", timeout=0.5) as reply:
            return json.load(reply)
    except (OSError, ValueError):
        return None


def wait_for(what, probe):
    deadline = time.monotonic() + HANG_LIMIT
    while time.monotonic() < deadline:
        value = probe()
        if value:
            return value
        time.sleep(0.05)
    sys.exit(f"osc_flood: timed out waiting for {what}")


def track0_vol(s):
    return s["tracks"][0]["vol"] if s and s.get("tracks") else None


def flood(program, folder, log_path, kind, seconds, target):
    """One flood; prints and returns its figures."""
    datagrams, messages = FLOODS[kind]
    baseline = max(rss_kib(program.pid) for _ in range(5) if time.sleep(0.1) is None)
    log_before = os.path.getsize(log_path)
    senders = []
    for i, datagram in enumerate(datagrams):
        path = os.path.join(folder, f"{kind}-{i}.bin")
        with open(path, "wb") as f:
            f.write(datagram)
        senders.append(subprocess.Popen([sys.executable, "-c", SENDER, path, str(seconds),
                                         str(OSC_PORT)], stdout=subprocess.PIPE, text=True))
    start = time.monotonic()
    peak = baseline
    sent_at = applied_at = None
    while any(s.poll() is None for s in senders):
        peak = max(peak, rss_kib(program.pid))
        now = time.monotonic()
        if sent_at is None and now - start >= seconds / 2:
            socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto(
                message("/kr/track/0/vol", target / 2), ("127.0.0.1", OSC_PORT))
            sent_at = now
        if sent_at is not None and applied_at is None and track0_vol(state()) == target:
            applied_at = time.monotonic()
        time.sleep(0.05)
    flood_end = time.monotonic()
    sent = sum(int(s.stdout.read().strip() or 0) for s in senders)
    deadline = flood_end + HANG_LIMIT
    while applied_at is None and time.monotonic() < deadline:
        peak = max(peak, rss_kib(program.pid))
        if track0_vol(state()) == target:
            applied_at = time.monotonic()
        else:
            time.sleep(0.005)
    time.sleep(2)
    log_growth = os.path.getsize(log_path) - log_before
    with open(log_path) as f:
        printed = f.read()[log_before:]
    dropped = sum(int(n) for n in re.findall(r"OSC: dropped (\d+) messages", printed))
    drop_lines = len(re.findall(r"OSC: dropped", printed))
    hidden = sum(int(n) for n in re.findall(r"OSC: (\d+) more lines about unknown", printed))

    print(f"flood '{kind}': {seconds:.0f} s, {len(senders)} senders, {sent} datagrams "
          f"({sent * messages} messages)")
    print(f"  resident memory: {baseline / 1024:.1f} MB before, {peak / 1024:.1f} MB at most, "
          f"growth {(peak - baseline) / 1024:.1f} MB (goal < 32 MB)")
    if applied_at is None:
        print("  volume message sent halfway: never applied")
    else:
        print(f"  volume message sent halfway: applied {(applied_at - sent_at) * 1000:.0f} ms "
              f"after it was sent, {(applied_at - flood_end) * 1000:+.0f} ms from the flood's "
              f"end (goal: within 1 s of sending)")
    print(f"  log growth: {log_growth} bytes in {drop_lines} drop lines (goal < 1 MB); drops "
          f"said: {dropped}; unknown-address lines not shown: {hidden}")
    print(f"  program still running: {'yes' if program.poll() is None else 'NO'}")
    return peak


def main():
    in_private_network()
    executable = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
    kinds = sys.argv[3:] or list(FLOODS)
    folder = tempfile.mkdtemp(prefix="korvalin-flood-")
    home = os.path.join(folder, "home")
    os.makedirs(home)
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_RUNTIME_DIR": folder,
        "QT_QPA_PLATFORM": "offscreen",
        "KORVALIN_AUDIO_BACKEND": "virtual",
        "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(folder, "no-session-bus"),
    }
    log_path = os.path.join(folder, "korvalin.log")
    program = subprocess.Popen([executable], cwd=folder, env=env,
                               stdout=open(log_path, "w"), stderr=subprocess.STDOUT)
    try:
        wait_for("GET /state", state)
        wait_for("the OSC listener", lambda: "OSC: listening" in open(log_path).read())
        if not wait_for("GET /state", state)["trackCount"]:
            socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto(
                message("/kr/action/track_add"), ("127.0.0.1", OSC_PORT))
            wait_for("a track", lambda: (state() or {}).get("trackCount"))
        time.sleep(3)  # settle

        before = max(rss_kib(program.pid) for _ in range(5) if time.sleep(0.1) is None)
        peaks = []
        target = 0.5
        for kind in kinds:
            target = 0.75 if target == 0.5 else 0.5  # each flood moves the fader anew
            peaks.append(flood(program, folder, log_path, kind, seconds, target))
        print(f"all floods: resident memory {before / 1024:.1f} MB before the first, "
              f"{max(peaks) / 1024:.1f} MB at most (growth {(max(peaks) - before) / 1024:.1f} MB)")
        program.send_signal(signal.SIGTERM)
        try:
            code = program.wait(HANG_LIMIT)
        except subprocess.TimeoutExpired:
            code = None
        with open(log_path) as f:
            tail = f.read().splitlines()[-3:]
        print(f"quit on SIGTERM: {'exit code ' + str(code) if code is not None else 'HUNG'}; "
              f"last lines: {tail}")
    finally:
        if program.poll() is None:
            program.send_signal(signal.SIGTERM)
            try:
                program.wait(HANG_LIMIT)
            except subprocess.TimeoutExpired:
                program.kill()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
