#!/usr/bin/python3
"""The simulated internet's servers: one DNS server and the web servers of every planned host.

    servers.py WORK [--workers N] [--control PORT]

Runs inside the benchmark's network namespace (it binds port 53 and ports 80/443 on every
loopback address). Reads WORK/plan.json (plan.py); writes the local authority WORK/ca.pem and
one certificate per group of up to 100 HTTPS hosts (the server picks it by SNI), then prints
"ready".

DNS: UDP on 127.0.0.53:53. A name of the plan gets its host's address (A), no AAAA record;
any other name is NXDOMAIN.

Web: --workers processes, each listening on 0.0.0.0:80 and 0.0.0.0:443 with SO_REUSEPORT, so
the kernel spreads connections over them; the host of a connection is its local address. A
new connection waits one round trip of its host before it is read, a TLS connection one more
after its handshake, and each request one before its answer (so the first answer on a new
HTTPS connection comes three round trips after the connect). What a request answers is in its
path (see plan.py). HTTP/2 is offered by ALPN on the hosts planned so (Debian's python3-h2).

Control: GET http://127.0.0.1:PORT/stats gives the counters since the last GET /reset as
JSON: connections, tls, h2, requests, bytes (TCP bytes the clients' kernels acknowledged),
open connections, DNS queries, the CPU time the web server processes spent, and what the
clients waited on, sampled ten times a second: connections in their TCP or TLS set-up
("setup"), requests from their arrival to their answer's headers, hangs included ("wait"), and
bodies from their headers to their last byte or the client's close ("body"). busy_per_s holds,
for each second since the reset, the mean of the three together; slot_s the seconds each of
them held a client's slot, summed over the clients. A checker at concurrency N keeps busy at N
while it has work; where it is lower, its slots were idle or busy on its own side.
"""
import argparse
import asyncio
import contextlib
import json
import mmap
import os
import signal
import socket
import ssl
import struct
import subprocess

import h2.config
import h2.connection
import h2.errors
import h2.events
import h2.exceptions

PHASES = ["setup", "wait", "body"]  # what a client's slot waits on (see the docstring)
FIELDS = ["connections", "tls", "h2", "requests", "bytes", "open", "dns"] + PHASES
GAUGES = {"open", *PHASES}  # levels, kept across a reset
BODY = (b"<p>Some page text, as a site would send it, " * 30000)[: 1 << 20]
CHUNK = 64 * 1024
TCP_INFO_BYTES_ACKED = 120  # offset of tcpi_bytes_acked in struct tcp_info
# A host outside every URL set with no round trip, to measure what the servers can do.
CAPACITY_HOST = {"name": "capacity.test", "address": "127.19.0.1", "rtt_ms": 0, "idle_s": 75,
                 "tls": True, "h2": False, "close": False, "chunked": False}


class Counters:
    """One row of 64-bit counters per process in memory shared across fork: no locks."""

    def __init__(self, rows):
        self.map = mmap.mmap(-1, rows * len(FIELDS) * 8)
        self.cells = memoryview(self.map).cast("q")
        self.row = 0

    def add(self, field, n=1):
        self.cells[self.row * len(FIELDS) + FIELDS.index(field)] += n

    def gauge(self, field):
        i = FIELDS.index(field)
        return sum(self.cells[r * len(FIELDS) + i] for r in range(len(self.cells) // len(FIELDS)))

    def totals(self):
        rows = len(self.cells) // len(FIELDS)
        return {f: sum(self.cells[r * len(FIELDS) + i] for r in range(rows))
                for i, f in enumerate(FIELDS)}

    def reset(self):
        for i, f in enumerate(FIELDS):
            if f not in GAUGES:
                for r in range(len(self.cells) // len(FIELDS)):
                    self.cells[r * len(FIELDS) + i] = 0


@contextlib.contextmanager
def busy(counters, phase):
    """Counts a client waiting on phase (one of PHASES) for as long as the block runs."""
    counters.add(phase)
    try:
        yield
    finally:
        counters.add(phase, -1)


# --- certificates -------------------------------------------------------------------------

def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def make_certs(work, hosts):
    """The authority and one certificate per group of hosts; gives (names, cert, key) per group.
    Every host of a group agrees on HTTP/2, since the group's context carries the ALPN list."""
    d = os.path.join(work, "certs")
    os.makedirs(d, exist_ok=True)
    ca, ca_key = os.path.join(work, "ca.pem"), os.path.join(d, "ca.key")
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-days", "2", "-subj", "/CN=korvel simnet authority", "-keyout", ca_key, "-out", ca,
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")
    groups = []
    for h2_flag in (False, True):
        names = [h["name"] for h in hosts if h["tls"] and h["h2"] == h2_flag]
        for start in range(0, len(names), 100):
            g = len(groups)
            key, csr, crt, ext = (os.path.join(d, f"{g}.{x}") for x in ("key", "csr", "pem", "cnf"))
            with open(ext, "w") as f:
                f.write("subjectAltName=" + ",".join(f"DNS:{n}" for n in names[start:start + 100])
                        + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
            openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-subj", f"/CN=simnet group {g}", "-keyout", key, "-out", csr)
            openssl("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
                    "-days", "2", "-extfile", ext, "-out", crt)
            groups.append((names[start:start + 100], h2_flag, crt, key))
    return groups


def tls_contexts(groups):
    """A context per group, chosen by the name the client sends (SNI). A client that sends no
    known name gets the first group's certificate, which does not name it."""
    by_name = {}
    contexts = []
    for names, h2_flag, crt, key in groups:
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(crt, key)
        ctx.set_alpn_protocols(["h2", "http/1.1"] if h2_flag else ["http/1.1"])
        contexts.append(ctx)
        by_name.update((n, ctx) for n in names)

    def pick(ssl_object, server_name, _ctx):
        chosen = by_name.get((server_name or "").lower())
        if chosen is not None:
            ssl_object.context = chosen

    contexts[0].sni_callback = pick
    return contexts[0]


# --- what a request answers ------------------------------------------------------------------

def answer(path):
    """(status, body size, location, fault) for a request path; fault is "hang" or "reset"."""
    parts = path.split("?")[0].strip("/").split("/")
    try:
        if parts[0] == "ok":
            return 200, int(parts[1]), None, None
        if parts[0] == "status":
            return int(parts[1]), int(parts[2]), None, None
        if parts[0] == "redirect":
            hops = int(parts[1])
            if hops == 0:
                return 200, int(parts[2]), None, None
            return 301, 162, "/".join(["", "redirect", str(hops - 1)] + parts[2:]), None
        if parts[0] == "loop":
            other = "b" if parts[1] == "a" else "a"
            return 302, 162, "/".join(["", "loop", other] + parts[2:]), None
        if parts[0] in ("hang", "reset"):
            return 0, 0, None, parts[0]
    except (IndexError, ValueError):
        pass
    return 404, 2048, None, None


REASONS = {200: "OK", 301: "Moved Permanently", 302: "Found", 403: "Forbidden", 404: "Not Found",
           410: "Gone", 429: "Too Many Requests", 500: "Internal Server Error"}


class SlowStart:
    """Paces a connection's bodies as TCP slow start does on a distant link: the first round
    trip carries ten segments, each round trip that fills its window doubles it (up to 4 MiB).
    So a large body takes several round trips to arrive, as on the real internet, and a client
    that stops reading after the headers has been sent only the first window or so. A wait
    for the next round ends early when the client closes (closed: an asyncio.Event)."""

    FIRST = 10 * 1460
    LARGEST = 4 << 20

    def __init__(self, rtt, closed):
        self.rtt = rtt
        self.closed = closed
        self.window = self.FIRST
        self.left = self.window
        self.start = asyncio.get_running_loop().time()

    def new_round(self, now, grow):
        if grow:
            self.window = min(2 * self.window, self.LARGEST)
        self.left = self.window
        self.start = now

    async def allow(self, want):
        """How many of want bytes may go now, after waiting for a round if needed: at least one,
        or none when the client has closed."""
        loop = asyncio.get_running_loop()
        if loop.time() - self.start >= self.rtt:
            self.new_round(loop.time(), self.left <= 0)
        while self.left <= 0 and not self.closed.is_set():
            try:
                await asyncio.wait_for(self.closed.wait(), self.start + self.rtt - loop.time())
            except asyncio.TimeoutError:
                self.new_round(loop.time(), True)
        if self.closed.is_set():
            return 0
        n = min(want, self.left)
        self.left -= n
        return n


# --- HTTP/1.1 ---------------------------------------------------------------------------------

async def serve_h1(reader, writer, host, counters, closed):
    pace = SlowStart(host["rtt_ms"] / 1000, closed)
    while True:
        try:
            head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), host["idle_s"])
        except (asyncio.TimeoutError, asyncio.IncompleteReadError, asyncio.LimitOverrunError):
            return  # idle time-out, or the client closed
        if not await answer_h1(reader, writer, host, counters, head, pace):
            return


async def answer_h1(reader, writer, host, counters, head, pace):
    """Answers one request whose head has arrived; False when the connection ends with it."""
    chunked = host["chunked"]
    method, path = (head.split(b" ", 2)[:2] + [b"/"])[:2]
    close = host["close"] or b"\r\nconnection: close" in head.lower()
    with busy(counters, "wait"):
        await asyncio.sleep(host["rtt_ms"] / 1000)
        counters.add("requests")
        status, size, location, fault = answer(path.decode("latin-1"))
        if fault == "hang":
            await reader.read()  # until the client gives up
            return False
    if fault == "reset":
        writer.get_extra_info("socket").setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                                    struct.pack("ii", 1, 0))
        writer.transport.abort()
        return False
    with busy(counters, "body"):
        lines = [f"HTTP/1.1 {status} {REASONS.get(status, 'Status')}", "Content-Type: text/html",
                 "Server: simnet"]
        lines.append("Transfer-Encoding: chunked" if chunked else f"Content-Length: {size}")
        if location:
            lines.append(f"Location: {location}")
        if close:
            lines.append("Connection: close")
        writer.write(("\r\n".join(lines) + "\r\n\r\n").encode())
        if method != b"HEAD":
            at = 0
            while at < size:
                n = await pace.allow(min(CHUNK, size - at))
                if n == 0:
                    return False  # the client closed: nobody waits for the rest
                piece = BODY[at:at + n]
                writer.write(b"%x\r\n%s\r\n" % (n, piece) if chunked else piece)
                at += n
                await writer.drain()
            if chunked:
                writer.write(b"0\r\n\r\n")
        await writer.drain()
    return not close


# --- HTTP/2 -----------------------------------------------------------------------------------

async def serve_h2(reader, writer, host, counters, closed):
    conn = h2.connection.H2Connection(h2.config.H2Configuration(client_side=False,
                                                                 header_encoding="utf-8"))
    conn.initiate_connection()
    writer.write(conn.data_to_send())
    pace = SlowStart(host["rtt_ms"] / 1000, closed)
    streams = {}  # stream id -> (task, window event)

    def flush():
        data = conn.data_to_send()
        if data:
            writer.write(data)

    async def respond(sid, headers, window):
        with busy(counters, "wait"):
            await asyncio.sleep(host["rtt_ms"] / 1000)
            counters.add("requests")
            status, size, location, fault = answer(headers.get(":path", "/"))
            if fault == "hang":
                await asyncio.Event().wait()  # until the stream or the connection ends
        with busy(counters, "body"):
            await answer_stream(sid, headers, window, status, size, location, fault)

    async def answer_stream(sid, headers, window, status, size, location, fault):
        if fault == "reset":
            conn.reset_stream(sid, h2.errors.ErrorCodes.INTERNAL_ERROR)
            flush()
            return
        body = size if headers.get(":method") != "HEAD" else 0
        out = [(":status", str(status)), ("content-type", "text/html"), ("server", "simnet"),
               ("content-length", str(size))]
        if location:
            out.append(("location", location))
        conn.send_headers(sid, out, end_stream=body == 0)
        flush()
        at = 0
        while at < body:
            room = min(conn.local_flow_control_window(sid), conn.max_outbound_frame_size, body - at)
            if room <= 0:
                window.clear()
                await window.wait()
                continue
            room = await pace.allow(room)
            if room == 0:
                return  # the client closed
            room = min(room, conn.local_flow_control_window(sid))
            if room <= 0:
                continue
            conn.send_data(sid, BODY[at:at + room], end_stream=at + room == body)
            at += room
            flush()
            await writer.drain()

    def finished(sid):
        streams.pop(sid, None)

    try:
        while True:
            idle = None if streams else host["idle_s"]
            try:
                data = await asyncio.wait_for(reader.read(65536), idle)
            except asyncio.TimeoutError:
                conn.close_connection()
                flush()
                return
            if not data:
                return
            for event in conn.receive_data(data):
                if isinstance(event, h2.events.RequestReceived):
                    window = asyncio.Event()
                    task = asyncio.create_task(respond(event.stream_id, dict(event.headers), window))
                    task.add_done_callback(lambda _t, sid=event.stream_id: finished(sid))
                    streams[event.stream_id] = (task, window)
                elif isinstance(event, h2.events.WindowUpdated):
                    for sid, (_task, window) in streams.items():
                        if event.stream_id in (0, sid):
                            window.set()
                elif isinstance(event, h2.events.StreamReset) and event.stream_id in streams:
                    streams[event.stream_id][0].cancel()
                elif isinstance(event, h2.events.ConnectionTerminated):
                    return
            flush()
    except (h2.exceptions.ProtocolError, h2.exceptions.StreamClosedError):
        return
    finally:
        for task, _window in list(streams.values()):
            task.cancel()


# --- connections ------------------------------------------------------------------------------

class Protocol(asyncio.StreamReaderProtocol):
    """A stream's protocol that also sets closed when the client closes or resets its side."""

    def __init__(self, reader):
        super().__init__(reader)
        self.closed = asyncio.Event()

    def eof_received(self):
        self.closed.set()
        return super().eof_received()

    def connection_lost(self, exc):
        self.closed.set()
        super().connection_lost(exc)


def acked_bytes(sock):
    try:
        info = sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 256)
        return struct.unpack_from("Q", info, TCP_INFO_BYTES_ACKED)[0]
    except OSError:
        return 0


async def connection(sock, hosts, tls, counters):
    loop = asyncio.get_running_loop()
    counters.add("connections")
    counters.add("open")
    writer = None
    probe = sock.dup()  # keeps the socket readable for its byte count after the transport closes it
    try:
        host = hosts.get(sock.getsockname()[0])
        if host is None or (tls is not None) != host["tls"]:
            return  # nothing listens there: the connection is refused in effect
        rtt = host["rtt_ms"] / 1000
        with busy(counters, "setup"):
            await asyncio.sleep(rtt)  # the TCP handshake
            reader = asyncio.StreamReader(limit=1 << 16)
            protocol = Protocol(reader)
            handshake = {"ssl": tls, "ssl_handshake_timeout": 10} if tls else {}
            transport, _ = await loop.connect_accepted_socket(lambda: protocol, sock, **handshake)
            writer = asyncio.StreamWriter(transport, protocol, reader, loop)
            if tls is not None:
                counters.add("tls")
                await asyncio.sleep(rtt)  # the TLS handshake
        if transport.get_extra_info("ssl_object") and \
                transport.get_extra_info("ssl_object").selected_alpn_protocol() == "h2":
            counters.add("h2")
            await serve_h2(reader, writer, host, counters, protocol.closed)
        else:
            await serve_h1(reader, writer, host, counters, protocol.closed)
    except (ConnectionError, OSError, ssl.SSLError, asyncio.TimeoutError):
        pass
    finally:
        if writer is None:
            sock.close()
        else:
            writer.close()
            try:
                await asyncio.wait_for(writer.wait_closed(), 5)
            except (ConnectionError, OSError, ssl.SSLError, asyncio.TimeoutError):
                pass
        counters.add("bytes", acked_bytes(probe))
        probe.close()
        counters.add("open", -1)


def listener(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    s.bind(("0.0.0.0", port))
    s.listen(4096)
    s.setblocking(False)
    return s


async def accept_loop(lsock, hosts, tls, counters):
    loop = asyncio.get_running_loop()
    tasks = set()  # the loop keeps only weak references to its tasks
    while True:
        sock, _ = await loop.sock_accept(lsock)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        task = asyncio.create_task(connection(sock, hosts, tls, counters))
        tasks.add(task)
        task.add_done_callback(tasks.discard)


async def worker(hosts, tls, counters):
    await asyncio.gather(accept_loop(listener(80), hosts, None, counters),
                         accept_loop(listener(443), hosts, tls, counters))


# --- DNS and control --------------------------------------------------------------------------

class Dns(asyncio.DatagramProtocol):
    def __init__(self, addresses, counters):
        self.addresses = addresses
        self.counters = counters

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, peer):
        try:
            labels, at = [], 12
            while data[at]:
                labels.append(data[at + 1:at + 1 + data[at]].decode("ascii").lower())
                at += 1 + data[at]
            qtype = struct.unpack_from("!H", data, at + 1)[0]
            question = data[12:at + 5]
        except (IndexError, UnicodeDecodeError, struct.error):
            return
        self.counters.add("dns")
        address = self.addresses.get(".".join(labels))
        answers = b""
        if address and qtype == 1:
            answers = b"\xc0\x0c" + struct.pack("!HHIH", 1, 1, 300, 4) + socket.inet_aton(address)
        rcode = 0 if address else 3
        header = data[:2] + struct.pack("!HHHHH", 0x8180 | rcode, 1, 1 if answers else 0, 0, 0)
        self.transport.sendto(header + question + answers, peer)


def cpu_seconds(pids):
    """User and system time of the web server processes, from /proc."""
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            pass
    return total / os.sysconf("SC_CLK_TCK")


class Timeline:
    """What the clients wait on, sampled ten times a second since the last reset: the mean of
    all phases per second, and the slot-seconds of each phase."""

    def __init__(self, counters):
        self.counters = counters
        self.reset()

    def reset(self):
        self.start = asyncio.get_running_loop().time()
        self.sums, self.samples = [], []
        self.slot_s = dict.fromkeys(PHASES, 0.0)

    async def sample(self):
        loop = asyncio.get_running_loop()
        while True:
            second = int(loop.time() - self.start)
            while len(self.sums) <= second:
                self.sums.append(0)
                self.samples.append(0)
            levels = {p: self.counters.gauge(p) for p in PHASES}
            self.sums[second] += sum(levels.values())
            self.samples[second] += 1
            for p, n in levels.items():
                self.slot_s[p] += n * 0.1
            await asyncio.sleep(0.1)

    def per_second(self):
        return [round(t / n, 1) if n else 0 for t, n in zip(self.sums, self.samples)]


async def control(reader, writer, counters, children, since, timeline):
    try:
        head = await reader.readuntil(b"\r\n\r\n")
        if head.startswith(b"GET /reset"):
            counters.reset()
            timeline.reset()
            since[0] = cpu_seconds(children)
        totals = counters.totals()
        totals["server_cpu_s"] = round(cpu_seconds(children) - since[0], 2)
        totals["busy_per_s"] = timeline.per_second()
        totals["slot_s"] = {p: round(t, 1) for p, t in timeline.slot_s.items()}
        body = json.dumps(totals).encode()
        writer.write(b"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: application/json\r\n"
                     b"Content-Length: %d\r\n\r\n%s" % (len(body), body))
        await writer.drain()
    except (asyncio.IncompleteReadError, ConnectionError):
        pass
    finally:
        writer.close()


async def supervise(addresses, counters, port, children):
    loop = asyncio.get_running_loop()
    await loop.create_datagram_endpoint(lambda: Dns(addresses, counters),
                                        local_addr=("127.0.0.53", 53))
    since = [cpu_seconds(children)]
    timeline = Timeline(counters)
    sampler = asyncio.create_task(timeline.sample())  # held here: the loop keeps weak references
    server = await asyncio.start_server(
        lambda r, w: control(r, w, counters, children, since, timeline), "127.0.0.1", port)
    print("ready", flush=True)
    await server.serve_forever()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("work")
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--control", type=int, default=8999)
    args = ap.parse_args()
    with open(os.path.join(args.work, "plan.json")) as f:
        plan_hosts = json.load(f)["hosts"] + [CAPACITY_HOST]
    tls = tls_contexts(make_certs(args.work, plan_hosts))
    hosts = {h["address"]: h for h in plan_hosts}
    counters = Counters(args.workers + 1)
    children = []
    for w in range(args.workers):
        pid = os.fork()
        if pid == 0:
            counters.row = w + 1
            signal.signal(signal.SIGTERM, signal.SIG_DFL)
            asyncio.run(worker(hosts, tls, counters))
            os._exit(0)
        children.append(pid)

    def stop(*_):
        for pid in children:
            os.kill(pid, signal.SIGTERM)
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    try:
        asyncio.run(supervise({h["name"]: h["address"] for h in plan_hosts}, counters, args.control,
                              children))
    finally:
        stop()


if __name__ == "__main__":
    main()
