"""The python3-websockets side of the websocket benchmark, run as two
processes like the velth pair: `pair.py server PORTFILE` echoes one client
until it closes; `pair.py client PORT` does what client.vl does and prints
the seconds of the 1 KiB part and of the 1 MiB part."""
import asyncio
import os
import sys
import time

import websockets


async def serve(portfile):
    done = asyncio.get_running_loop().create_future()

    async def echo(ws, path=None):
        async for m in ws:
            await ws.send(m)
        done.set_result(None)

    async with websockets.serve(echo, "127.0.0.1", 0, max_size=None, compression=None) as server:
        with open(portfile + ".tmp", "w") as f:
            f.write(str(server.sockets[0].getsockname()[1]))
        os.replace(portfile + ".tmp", portfile)
        await done


async def rounds(ws, payload, count):
    start = time.perf_counter()
    for _ in range(count):
        await ws.send(payload)
        m = await ws.recv()
        assert len(m) == len(payload)
    return time.perf_counter() - start


async def client(port):
    async with websockets.connect("ws://127.0.0.1:%s/echo" % port, max_size=None, compression=None) as ws:
        small = await rounds(ws, b"k" * 1024, 20000)
        large = await rounds(ws, b"M" * 1048576, 200)
    print(small, large)

if sys.argv[1] == "server":
    asyncio.run(serve(sys.argv[2]))
else:
    asyncio.run(client(sys.argv[2]))
