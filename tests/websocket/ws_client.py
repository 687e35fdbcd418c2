#!/usr/bin/python3
"""A client of the relay's WebSocket door, written with Debian's python3-websockets.

ws_client.py receive URL COUNT [ORIGIN]: receives binary messages until COUNT bytes have come,
then prints "bytes messages texts sha256" on one line; "refused STATUS" when the handshake is
turned away; a wss:// URL trusts the authority in $WS_CA. ws_client.py many URL COUNT ORIGIN N:
as receive, with N clients at once, a line each. ws_client.py oversize URL BYTES ORIGIN: sends one message of BYTES and prints the close
code the relay answers with. ws_client.py flood URL ORIGIN: sends a thousand messages of
1000 bytes at once and prints "closed" once the relay has closed. ws_client.py malformed HOST PORT ORIGIN: makes the handshake by hand,
sends a frame with a reserved opcode and prints the close code.
"""

import asyncio
import base64
import hashlib
import os
import socket
import ssl
import struct
import sys

import websockets


async def receive_many(url, count, origin, clients):
    await asyncio.gather(*(receive(url, count, origin) for _ in range(clients)))


async def receive(url, count, origin):
    digest = hashlib.sha256()
    got = messages = texts = 0
    try:
        async with websockets.connect(url, origin=origin, max_size=None,
                                      ssl=context(url)) as client:
            while got < count:
                message = await asyncio.wait_for(client.recv(), 60)
                if isinstance(message, str):
                    texts += 1
                    message = message.encode()
                digest.update(message)
                got += len(message)
                messages += 1
    except websockets.exceptions.InvalidStatusCode as refused:
        print("refused", refused.status_code)
        return
    print(got, messages, texts, digest.hexdigest())


def context(url):
    """The TLS context of a wss:// URL: trusting the authority in $WS_CA."""
    return ssl.create_default_context(cafile=os.environ["WS_CA"]) if url.startswith("wss:") \
        else None


async def flood(url, origin):
    async with websockets.connect(url, origin=origin, max_size=None) as client:
        try:
            for _ in range(1000):
                await client.send(b"f" * 1000)
            while True:
                await asyncio.wait_for(client.recv(), 30)
        except websockets.exceptions.ConnectionClosed:
            print("closed")


async def oversize(url, size, origin):
    async with websockets.connect(url, origin=origin, max_size=None) as client:
        await client.send(b"x" * size)
        try:
            while True:
                await asyncio.wait_for(client.recv(), 30)
        except websockets.exceptions.ConnectionClosed as closed:
            print(closed.rcvd.code if closed.rcvd else "none")


def malformed(host, port, origin):
    with socket.create_connection((host, port), timeout=30) as raw:
        key = base64.b64encode(os.urandom(16)).decode()
        raw.sendall(("GET /stream HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\n"
                     "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\nOrigin: %s\r\n"
                     "Sec-WebSocket-Version: 13\r\n\r\n" % (host, port, key, origin)).encode())
        answer = b""
        while b"\r\n\r\n" not in answer:
            answer += raw.recv(4096)
        rest = answer.split(b"\r\n\r\n", 1)[1]
        # Opcode 0xB is reserved; masked, empty.
        raw.sendall(b"\x8b\x80" + b"\x00\x00\x00\x00")
        data = rest
        while True:
            chunk = raw.recv(65536)
            if not chunk:
                break
            data += chunk
        # The last frame the relay sent is its close frame: opcode 8, code in its payload.
        at = data.rfind(b"\x88")
        print(struct.unpack(">H", data[at + 2:at + 4])[0] if at >= 0 and len(data) >= at + 4
              else "none")


def main():
    mode = sys.argv[1]
    if mode == "many":
        asyncio.run(receive_many(sys.argv[2], int(sys.argv[3]), sys.argv[4], int(sys.argv[5])))
    elif mode == "receive":
        asyncio.run(receive(sys.argv[2], int(sys.argv[3]),
                            sys.argv[4] if len(sys.argv) > 4 else None))
    elif mode == "flood":
        asyncio.run(flood(sys.argv[2], sys.argv[3]))
    elif mode == "oversize":
        asyncio.run(oversize(sys.argv[2], int(sys.argv[3]), sys.argv[4]))
    else:
        malformed(sys.argv[2], int(sys.argv[3]), sys.argv[4])


main()
