#!/usr/bin/python3
"""An HTTPS front on 127.0.0.1 that speaks HTTP/2 alone and passes every stream on to an
HTTP/1.1 server on 127.0.0.1, so that the tests' route tables can be served over HTTP/2.

    h2_front.py BACKEND_PORT CERT KEY COUNT_FILE

It offers only "h2" by ALPN, prints its port on a line of its own once it listens, and writes
the number of connections it accepted to COUNT_FILE after each one. Each stream is one request
to the backend on a connection of its own, its answer sent back as that stream's headers and
data; a stream the client resets drops its request. Needs Debian's python3-h2.
"""
import asyncio
import http.client
import os
import ssl
import sys

import h2.config
import h2.connection
import h2.events
import h2.exceptions

# Headers that belong to one HTTP/1.1 connection and have no place in HTTP/2.
HOP_BY_HOP = {"connection", "keep-alive", "proxy-connection", "transfer-encoding", "upgrade"}


def ask_backend(port, path, headers):
    """One request to the backend; its status, headers and body."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        conn.request("GET", path, headers=headers)
        resp = conn.getresponse()
        return resp.status, resp.getheaders(), resp.read()
    finally:
        conn.close()


class Connection:
    def __init__(self, reader, writer, backend):
        self.reader, self.writer, self.backend = reader, writer, backend
        self.h2 = h2.connection.H2Connection(
            h2.config.H2Configuration(client_side=False, header_encoding="utf-8"))
        self.streams = {}  # stream id -> its task
        self.window_open = asyncio.Event()

    def flush(self):
        data = self.h2.data_to_send()
        if data:
            self.writer.write(data)

    async def run(self):
        self.h2.initiate_connection()
        self.flush()
        try:
            while data := await self.reader.read(65536):
                try:
                    events = self.h2.receive_data(data)
                except h2.exceptions.ProtocolError:
                    break
                for event in events:
                    self.handle(event)
                self.flush()
                await self.writer.drain()
        except (ConnectionError, ssl.SSLError, OSError):
            pass
        finally:
            for task in self.streams.values():
                task.cancel()
            self.writer.close()

    def handle(self, event):
        if isinstance(event, h2.events.RequestReceived):
            self.streams[event.stream_id] = asyncio.create_task(
                self.answer(event.stream_id, dict(event.headers)))
        elif isinstance(event, h2.events.StreamReset):
            task = self.streams.pop(event.stream_id, None)
            if task:
                task.cancel()
        elif isinstance(event, h2.events.WindowUpdated):
            self.window_open.set()
        elif isinstance(event, h2.events.DataReceived):
            self.h2.acknowledge_received_data(event.flow_controlled_length, event.stream_id)

    async def answer(self, stream, request):
        headers = {k: v for k, v in request.items() if not k.startswith(":")}
        headers["Host"] = request.get(":authority", "127.0.0.1")
        try:
            status, response, body = await asyncio.to_thread(
                ask_backend, self.backend, request[":path"], headers)
        except OSError:
            status, response, body = 502, [], b""
        try:
            bodiless = status in (204, 304)
            out = [(":status", str(status))] + [
                (k.lower(), v) for k, v in response
                if k.lower() not in HOP_BY_HOP and not (bodiless and k.lower() == "content-length")]
            self.h2.send_headers(stream, out, end_stream=bodiless or not body)
            self.flush()
            while body and not bodiless:
                room = min(self.h2.local_flow_control_window(stream),
                           self.h2.max_outbound_frame_size)
                if room <= 0:
                    self.window_open.clear()
                    await self.window_open.wait()
                    continue
                piece, body = body[:room], body[room:]
                self.h2.send_data(stream, piece, end_stream=not body)
                self.flush()
            await self.writer.drain()
        except (h2.exceptions.StreamClosedError, h2.exceptions.ProtocolError, ConnectionError):
            pass
        finally:
            self.streams.pop(stream, None)


async def main():
    backend, cert, key, count_file = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(cert, key)
    tls.set_alpn_protocols(["h2"])
    accepted = 0

    async def serve(reader, writer):
        nonlocal accepted
        accepted += 1
        with open(count_file + ".new", "w") as f:
            f.write(str(accepted))
        os.replace(count_file + ".new", count_file)
        await Connection(reader, writer, backend).run()

    server = await asyncio.start_server(serve, "127.0.0.1", 0, ssl=tls)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
