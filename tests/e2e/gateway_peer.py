#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A Modbus TCP gateway that sends a frame short, for the end-to-end tests of
tqm7205ctl, written from the public Modbus TCP framing alone, sharing no code with the tool.

Usage: gateway_peer.py cut:MS [ADDRESS=VALUE ...]

Answers reads of holding registers (function 03) at every unit; ADDRESS is
hexadecimal, VALUE decimal, registers not given are zero. The first request gets,
MS milliseconds late, the first ten bytes of its answer and nothing more: the rest
of a frame whose length says more. Every later request is answered whole, at once.

Prints "ready tcp 127.0.0.1:PORT" on stdout once it listens on a free loopback port.
"""
import socket
import sys
import time

CUT_LENGTH = 10


def read_exactly(connection, count):
    data = b""
    while len(data) < count:
        piece = connection.recv(count - len(data))
        if not piece:
            return None
        data += piece
    return data


def read_request(connection):
    header = read_exactly(connection, 6)
    if header is None:
        return None
    rest = read_exactly(connection, int.from_bytes(header[4:6], "big"))
    return None if rest is None else header + rest


def answer(request, registers):
    address = int.from_bytes(request[8:10], "big")
    count = int.from_bytes(request[10:12], "big")
    data = b"".join(registers.get(address + i, 0).to_bytes(2, "big") for i in range(count))
    pdu = bytes([request[6], 0x03, len(data)]) + data
    return request[0:4] + len(pdu).to_bytes(2, "big") + pdu


def serve(connection, registers, cut_ms):
    first = True
    while True:
        request = read_request(connection)
        if request is None:
            return
        whole = answer(request, registers)
        if first:
            first = False
            time.sleep(cut_ms / 1000)
            connection.sendall(whole[:CUT_LENGTH])
        else:
            connection.sendall(whole)


def main(arguments):
    if not arguments or not arguments[0].startswith("cut:"):
        sys.exit(__doc__)
    cut_ms = int(arguments[0][len("cut:"):])
    registers = {}
    for argument in arguments[1:]:
        address, value = argument.split("=")
        registers[int(address, 16)] = int(value)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print("ready tcp 127.0.0.1:%d" % listener.getsockname()[1], flush=True)
    while True:
        connection, _ = listener.accept()
        with connection:
            serve(connection, registers, cut_ms)


if __name__ == "__main__":
    main(sys.argv[1:])
