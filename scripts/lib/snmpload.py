#!/usr/bin/env python3
"""Requests for the measuring scripts, sent from one process so that no tool's
start is in a figure; the programs' CPU time comes from the scheduler's own
counters (/proc/PID/task/*/schedstat, nanoseconds).

  snmpload.py get PORT HEX COUNT PID...
      sends the request HEX (as snmpget encodes it) COUNT times, each after
      the answer to the one before; prints the wall seconds, then the CPU
      nanoseconds of each PID over the run.
  snmpload.py bulkwalk PORT COMMUNITY ROOT WALKS
      walks ROOT with GETBULK (max-repetitions 10, as snmpbulkwalk) WALKS
      times; prints the median wall milliseconds of one walk and the number of
      bindings of a walk.
  snmpload.py cpu PID...
      prints the CPU nanoseconds of each PID so far.
All requests go to 127.0.0.1.
"""
import os
import socket
import statistics
import sys
import time


def cpu_ns(pid):
    total = 0
    for task in os.listdir("/proc/%s/task" % pid):
        try:
            with open("/proc/%s/task/%s/schedstat" % (pid, task)) as f:
                total += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that ended meanwhile
    return total


def connect(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(5)
    s.connect(("127.0.0.1", port))
    return s


# ---- the little BER a GETBULK walk needs ---------------------------------------
def tlv(tag, body):
    n = len(body)
    if n < 0x80:
        head = bytes([n])
    elif n < 0x100:
        head = bytes([0x81, n])
    else:
        head = bytes([0x82, n >> 8, n & 0xFF])
    return bytes([tag]) + head + body


def integer(v):
    body = v.to_bytes(4, "big", signed=True).lstrip(b"\x00") or b"\x00"
    if body[0] & 0x80:
        body = b"\x00" + body
    return tlv(0x02, body)


def oid_bytes(arcs):
    out = bytearray([40 * arcs[0] + arcs[1]])
    for a in arcs[2:]:
        chunk = [a & 0x7F]
        a >>= 7
        while a:
            chunk.append(0x80 | (a & 0x7F))
            a >>= 7
        out += bytes(reversed(chunk))
    return tlv(0x06, bytes(out))


def parse(data, pos=0):
    """One TLV at pos: (tag, body start, body end)."""
    tag = data[pos]
    n = data[pos + 1]
    pos += 2
    if n & 0x80:
        count = n & 0x7F
        n = int.from_bytes(data[pos:pos + count], "big")
        pos += count
    return tag, pos, pos + n


def children(data, start, end):
    out = []
    while start < end:
        tag, s, e = parse(data, start)
        out.append((tag, s, e))
        start = e
    return out


def decode_oid(body):
    arcs = [body[0] // 40, body[0] % 40]
    v = 0
    for b in body[1:]:
        v = (v << 7) | (b & 0x7F)
        if not b & 0x80:
            arcs.append(v)
            v = 0
    return arcs


def getbulk(community, request_id, arcs):
    varbind = tlv(0x30, oid_bytes(arcs) + b"\x05\x00")
    pdu = tlv(0xA5, integer(request_id) + integer(0) + integer(10) + tlv(0x30, varbind))
    return tlv(0x30, integer(1) + tlv(0x04, community.encode()) + pdu)


def walk(s, community, root):
    arcs, count, request_id = list(root), 0, 1
    while True:
        s.send(getbulk(community, request_id, arcs))
        data = s.recv(65535)
        request_id += 1
        _, ms, me = parse(data)
        _, _, pdu = children(data, ms, me)
        fields = children(data, pdu[1], pdu[2])
        for _, vs, ve in children(data, fields[3][1], fields[3][2]):
            (_, os_, oe), (vtag, _, _) = children(data, vs, ve)
            name = decode_oid(data[os_:oe])
            if vtag == 0x82 or name[:len(root)] != list(root):
                return count
            arcs = name
            count += 1


def main():
    what = sys.argv[1]
    if what == "get":
        port, pdu, count = int(sys.argv[2]), bytes.fromhex(sys.argv[3]), int(sys.argv[4])
        pids = sys.argv[5:]
        s = connect(port)
        c0 = [cpu_ns(p) for p in pids]
        t0 = time.monotonic()
        for _ in range(count):
            s.send(pdu)
            s.recv(65535)
        wall = time.monotonic() - t0
        print(wall, *[cpu_ns(p) - c for p, c in zip(pids, c0)])
    elif what == "bulkwalk":
        port, community = int(sys.argv[2]), sys.argv[3]
        root = [int(a) for a in sys.argv[4].split(".")]
        walks = int(sys.argv[5])
        s = connect(port)
        times, count = [], 0
        for _ in range(walks):
            t0 = time.monotonic()
            count = walk(s, community, root)
            times.append((time.monotonic() - t0) * 1000)
        print(statistics.median(times), count)
    elif what == "cpu":
        print(*[cpu_ns(p) for p in sys.argv[2:]])
    else:
        sys.exit("snmpload.py: unknown request " + what)


if __name__ == "__main__":
    main()
