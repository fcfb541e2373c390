#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A Modbus server from pymodbus standing in for the module in the end-to-end tests:
RTU on a serial device, or TCP on a free loopback port.

Usage: modbus_peer.py DEVICE|tcp|tcp:PORT [ADDRESS=VALUE ...] [late:ADDRESS=MS ...]
                      [delay:MS]
ADDRESS is hexadecimal, VALUE decimal (0..65535). Holding registers 0000..03FF exist,
zero unless given; every unit id, 0 included, is answered from the same registers.
late:ADDRESS=MS answers the first read from ADDRESS on MS milliseconds late, as a
slow module or gateway would; the server does nothing else meanwhile. delay:MS answers
every read MS milliseconds late, as a module behind a gateway at a slow rate.
Prints "ready" on stdout once DEVICE is open, or "ready tcp 127.0.0.1:PORT" once it
listens, on a free port or on PORT (a module swapped behind the same gateway).
"""
import asyncio
import sys
import time

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server.async_io import ModbusSerialServer, ModbusTcpServer
from pymodbus.transaction import ModbusRtuFramer

REGISTER_COUNT = 0x400


class LateRegisters(ModbusSlaveContext):
    """Registers whose first read from a chosen address is answered late."""

    def __init__(self, late, **kwargs):
        super().__init__(**kwargs)
        self.late = late

    def getValues(self, fc_as_hex, address, count=1):
        delay = self.late.get("every", 0) + self.late.pop(address, 0)
        time.sleep(delay / 1000)
        return super().getValues(fc_as_hex, address, count)


def registers(assignments):
    values = [0] * REGISTER_COUNT
    for assignment in assignments:
        if "=" in assignment and ":" not in assignment:
            address, value = assignment.split("=")
            values[int(address, 16)] = int(value)
    return values


def late_reads(assignments):
    late = {}
    for assignment in assignments:
        if assignment.startswith("late:"):
            address, delay = assignment[len("late:"):].split("=")
            late[int(address, 16)] = int(delay)
        elif assignment.startswith("delay:"):
            late["every"] = int(assignment[len("delay:"):])
    return late


async def serve(device, values, late):
    block = ModbusSequentialDataBlock(0, values)
    # zero_mode: request address n is register n, with no offset of one.
    await serve_context(device, LateRegisters(late, hr=block, zero_mode=True))


async def serve_context(device, registers):
    """Serves `registers` (a slave context) on DEVICE, or on TCP."""
    context = ModbusServerContext(slaves=registers, single=True)
    if device == "tcp" or device.startswith("tcp:"):
        port = int(device[len("tcp:"):]) if device.startswith("tcp:") else 0
        # Reusable, so that another peer can take the port over once this one ended
        # (a module swapped behind the same gateway), its connections lingering.
        server = ModbusTcpServer(context, address=("127.0.0.1", port),
                                 allow_reuse_address=True)
        serving = asyncio.create_task(server.serve_forever())
        await server.serving
        print("ready tcp 127.0.0.1:%d" % server.server.sockets[0].getsockname()[1], flush=True)
        await serving
        return
    server = ModbusSerialServer(context, framer=ModbusRtuFramer, port=device, baudrate=9600)
    await server.start()
    if server.transport is None:
        sys.exit("modbus_peer: cannot open " + device)
    print("ready", flush=True)
    await server.serve_forever()


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    asyncio.run(serve(sys.argv[1], registers(sys.argv[2:]), late_reads(sys.argv[2:])))
