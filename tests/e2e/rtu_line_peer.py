#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A far end of a serial line that misbehaves as real lines do, for the end-to-end
tests of tqm7205ctl, written from the public Modbus RTU framing alone, sharing no code with the tool.

Usage: rtu_line_peer.py DEVICE noise:MS
       rtu_line_peer.py DEVICE [hold:ADDRESS | lag:ADDRESS] [ADDRESS=VALUE ...]

noise:MS writes a random byte every MS milliseconds and answers nothing, as a line
with a bad ground or without its termination does.

Otherwise it is a module answering reads of holding registers (function 03) at every
station; ADDRESS is hexadecimal, VALUE decimal, registers not given are zero.
hold:ADDRESS holds the answer to the first read from ADDRESS until that read comes
again (the master's retry), then sends it, and the retry's own answer 100 ms later:
the retry gets the first answer, and the second comes while the master asks its next
question.
lag:ADDRESS holds the answer to the first read from ADDRESS until the next request
comes, whatever it asks, and from then on answers every request only when the next
one comes, with the answer it held: each answer is one request late.

Prints "ready" on stdout once DEVICE is open.
"""
import os
import sys
import termios
import time
import tty

RETRY_ANSWER_DELAY = 0.1


def crc16(frame):
    crc = 0xFFFF
    for byte in frame:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return bytes([crc & 0xFF, crc >> 8])


def open_line(device):
    fd = os.open(device, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd, termios.TCSANOW)
    return fd


def make_noise(fd, interval_ms):
    while True:
        os.write(fd, os.urandom(1))
        time.sleep(interval_ms / 1000)


def read_request(fd):
    """A read request: station, 03, address, count, CRC; None for anything else."""
    frame = b""
    while len(frame) < 8:
        frame += os.read(fd, 8 - len(frame))
    if frame[1] != 0x03 or crc16(frame[:6]) != frame[6:]:
        return None
    return frame


def answer(frame, registers):
    address = int.from_bytes(frame[2:4], "big")
    count = int.from_bytes(frame[4:6], "big")
    data = b"".join(registers.get(address + i, 0).to_bytes(2, "big") for i in range(count))
    body = bytes([frame[0], 0x03, len(data)]) + data
    return body + crc16(body)


def serve_late(fd, registers, lag):
    held = None
    while True:
        request = read_request(fd)
        if request is None:
            termios.tcflush(fd, termios.TCIFLUSH)
            continue
        if held is not None:
            os.write(fd, answer(held, registers))
            held = request
        elif int.from_bytes(request[2:4], "big") == lag:
            held = request
        else:
            os.write(fd, answer(request, registers))


def serve(fd, registers, hold):
    held = None
    while True:
        request = read_request(fd)
        if request is None:
            termios.tcflush(fd, termios.TCIFLUSH)
            continue
        address = int.from_bytes(request[2:4], "big")
        if address == hold and held is None:
            held = request
            continue
        if request == held:
            os.write(fd, answer(held, registers))
            time.sleep(RETRY_ANSWER_DELAY)
            held = hold = None
        os.write(fd, answer(request, registers))


def main(arguments):
    if not arguments:
        sys.exit(__doc__)
    fd = open_line(arguments[0])
    registers = {}
    hold = None
    noise = None
    lag = None
    for argument in arguments[1:]:
        if argument.startswith("noise:"):
            noise = int(argument[len("noise:"):])
        elif argument.startswith("hold:"):
            hold = int(argument[len("hold:"):], 16)
        elif argument.startswith("lag:"):
            lag = int(argument[len("lag:"):], 16)
        else:
            address, value = argument.split("=")
            registers[int(address, 16)] = int(value)
    print("ready", flush=True)
    if noise is not None:
        make_noise(fd, noise)
    if lag is not None:
        serve_late(fd, registers, lag)
    serve(fd, registers, hold)


if __name__ == "__main__":
    main(sys.argv[1:])
