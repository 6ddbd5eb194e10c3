#!/usr/bin/env python3
"""A relay that imitates a dial-up line between a client and a server:
each direction carries RATE bits a second and adds DELAY seconds.

    paced_relay.py LISTEN_PORT SERVER_PORT [--rate 28800] [--delay 0.15]

Prints "port N" when it listens; after each connection it prints
"bytes_down N seconds S bytes_up M" (bytes the server sent, the connection's
time, and the bytes the client sent)."""
import argparse
import asyncio
import time


async def pipe(reader, writer, rate, delay, counter):
    bytes_per_s = rate / 8.0
    line_free = time.monotonic()
    queue = asyncio.Queue()

    async def deliver():
        while True:
            item = await queue.get()
            if item is None:
                break
            arrive, chunk = item
            wait = arrive - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            writer.write(chunk)
            await writer.drain()
        writer.close()

    task = asyncio.create_task(deliver())
    while True:
        chunk = await reader.read(512)
        if not chunk:
            break
        counter[0] += len(chunk)
        now = time.monotonic()
        start = max(now, line_free)
        line_free = start + len(chunk) / bytes_per_s
        await queue.put((line_free + delay, chunk))
    await queue.put(None)
    await task


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("listen", type=int)
    ap.add_argument("server", type=int)
    ap.add_argument("--rate", type=float, default=28800)
    ap.add_argument("--delay", type=float, default=0.15)
    a = ap.parse_args()

    async def handle(creader, cwriter):
        start = time.monotonic()
        sreader, swriter = await asyncio.open_connection("127.0.0.1", a.server)
        down, up = [0], [0]
        await asyncio.gather(pipe(sreader, cwriter, a.rate, a.delay, down),
                             pipe(creader, swriter, a.rate, a.delay, up))
        print(f"bytes_down {down[0]} seconds {time.monotonic() - start:.3f} bytes_up {up[0]}",
              flush=True)

    server = await asyncio.start_server(handle, "127.0.0.1", a.listen)
    print(f"port {server.sockets[0].getsockname()[1]}", flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
