#!/usr/bin/env python3
"""Loopback HTTP and HTTPS hosts with simulated round trips, for bench/latency_bench.sh.

Every host is a loopback address (127.0.2.1, 127.0.2.2, ...) with a round trip of its own,
read from the hosts file (one "address rtt_ms" per line). A new connection costs one round
trip before the server reads from it, a TLS connection one more (its handshake runs at once,
the round trip it stands for is charged after it), and each request one round trip before its
answer: 200, "ok", keep-alive. This process serves the hosts
whose index modulo --workers is --worker, so that TLS handshakes spread over several cores.

A control listener on 127.0.0.1:--control answers GET /stats with the connections accepted and
the requests answered since the last GET /reset, as JSON.
"""
import argparse
import asyncio
import json
import ssl

OK = b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\n"
stats = {"connections": 0, "tls_connections": 0, "requests": 0}


async def serve(reader, writer, rtt, tls):
    stats["connections"] += 1
    try:
        if tls:
            stats["tls_connections"] += 1
        await asyncio.sleep(rtt * (2 if tls else 1))  # the TCP handshake, and the TLS one
        while True:
            head = await reader.readuntil(b"\r\n\r\n")
            await asyncio.sleep(rtt)
            stats["requests"] += 1
            writer.write(OK if head.startswith(b"HEAD ") else OK + b"ok")
            await writer.drain()
    except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError, ssl.SSLError,
            OSError):
        pass
    finally:
        writer.close()


async def control(reader, writer):
    try:
        head = await reader.readuntil(b"\r\n\r\n")
        if head.startswith(b"GET /reset"):
            for key in stats:
                stats[key] = 0
        body = json.dumps(stats).encode()
        writer.write(b"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: %d\r\n\r\n%s"
                     % (len(body), body))
        await writer.drain()
    except (asyncio.IncompleteReadError, ConnectionError):
        pass
    finally:
        writer.close()


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--hosts", required=True)
    ap.add_argument("--http-port", type=int, required=True)
    ap.add_argument("--https-port", type=int, required=True)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--control", type=int, required=True)
    ap.add_argument("--worker", type=int, default=0)
    ap.add_argument("--workers", type=int, default=1)
    args = ap.parse_args()
    tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    tls.load_cert_chain(args.cert, args.key)
    servers = [await asyncio.start_server(control, "127.0.0.1", args.control)]
    with open(args.hosts) as f:
        hosts = [line.split() for line in f if line.strip()]
    for index, (addr, rtt_ms) in enumerate(hosts):
        if index % args.workers != args.worker:
            continue
        assert addr.startswith("127."), addr
        rtt = float(rtt_ms) / 1000
        for port, ctx in ((args.http_port, None), (args.https_port, tls)):
            handler = lambda r, w, rtt=rtt, is_tls=ctx is not None: serve(r, w, rtt, is_tls)
            servers.append(await asyncio.start_server(handler, addr, port, ssl=ctx, backlog=1024))
    print("ready", flush=True)
    await asyncio.gather(*(s.serve_forever() for s in servers))


if __name__ == "__main__":
    asyncio.run(main())
