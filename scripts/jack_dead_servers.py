#!/usr/bin/env python3
"""Prints the names of this user's dead test JACK servers that still hold a slot.

JACK's registry in /dev/shm has eight server slots and frees a dead server's
slot only when a server of the same name starts again, so runs that were
killed leave theirs behind until no test server can start.
"""
import os
import struct

REGISTRY = "/dev/shm/jack-shm-registry"
SLOTS = 8
FIRST_SLOT = 24  # magic, protocol, type, size, header length, entry length
OURS = ("korvalin-test-", "kr-test-", "korvalin-e2e-")


def main():
    try:
        with open(REGISTRY, "rb") as f:
            data = f.read()
    except OSError:
        return
    if len(data) < FIRST_SLOT or data[:4] != b"KCAJ":
        return
    header_length = struct.unpack_from("<I", data, 16)[0]
    stride = (header_length - FIRST_SLOT) // SLOTS
    if stride < 8 or header_length > len(data):
        return
    prefix = f"jack-{os.getuid()}"
    for slot in range(SLOTS):
        at = FIRST_SLOT + slot * stride
        pid = struct.unpack_from("<i", data, at)[0]
        name = data[at + 4:at + stride].split(b"\0")[0].decode("utf-8", "replace")
        parts = name.split(":")
        if pid <= 0 or os.path.exists(f"/proc/{pid}") or len(parts) < 2 or parts[0] != prefix:
            continue
        if parts[1].startswith(OURS):
            print(parts[1])


main()
