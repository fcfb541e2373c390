#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A TQM7205 as pymodbus makes it, for calibrate's end-to-end tests: a module that adds
its offsets to what its channels measure, whose readings may change from one read to
the next, which may refuse a channel's offset and may answer late. RTU on a serial
device, or TCP on a free loopback port.

Usage: calibration_peer.py DEVICE|tcp [CH=DEGREES[,DEGREES...] ...] [offset:CH=DEGREES ...]
                           [refuse:CH ...] [late:ADDRESS=MS ...] [delay:MS]
CH=DEGREES,... is what channel CH measures at each read of the temperatures in turn,
the last one from then on (20.0 unless given). offset:CH=DEGREES is the offset it
holds at the start. refuse:CH answers a write to CH's offset with exception 02 and
keeps the old one. late: and delay: are modbus_peer.py's. The module is a PT100 with
identity 12097, every channel on, 31.2 degrees inside. Prints "ready" on stdout once
DEVICE is open, or "ready tcp 127.0.0.1:PORT" once it listens.
"""
import asyncio
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusSlaveContext

from modbus_peer import LateRegisters, late_reads, serve_context

CHANNELS = 10
FIRST_TEMPERATURE = 0x28
FIRST_ENABLE = 0x258
FIRST_OFFSET = 0x2F8
WRITE_SINGLE = 6


def tenths(degrees):
    return round(float(degrees) * 10)


def signed(value):
    return value - 0x10000 if value & 0x8000 else value


class Module(LateRegisters):
    """Registers whose temperatures are what each channel measures plus its offset."""

    def __init__(self, measured, refused, late, **kwargs):
        super().__init__(late, **kwargs)
        self.measured = measured
        self.refused = refused

    def validate(self, fc_as_hex, address, count=1):
        if fc_as_hex == WRITE_SINGLE and address - FIRST_OFFSET + 1 in self.refused:
            return False
        return super().validate(fc_as_hex, address, count)

    def getValues(self, fc_as_hex, address, count=1):
        values = super().getValues(fc_as_hex, address, count)
        first = max(address, FIRST_TEMPERATURE)
        last = min(address + count, FIRST_TEMPERATURE + CHANNELS)
        for register in range(first, last):
            channel = register - FIRST_TEMPERATURE + 1
            series = self.measured.get(channel, [200])
            measured = series.pop(0) if len(series) > 1 else series[0]
            offset = signed(
                ModbusSlaveContext.getValues(self, 3, FIRST_OFFSET + channel - 1, 1)[0])
            values[register - address] = (measured + offset) & 0xFFFF
        return values


def module_registers(assignments):
    values = [0] * 0x400
    values[0x20] = 312
    values[0x21] = 12097
    for channel in range(CHANNELS):
        values[FIRST_ENABLE + channel] = 1
    for assignment in assignments:
        if assignment.startswith("offset:"):
            channel, degrees = assignment[len("offset:"):].split("=")
            values[FIRST_OFFSET + int(channel) - 1] = tenths(degrees) & 0xFFFF
    return values


def measured_series(assignments):
    measured = {}
    for assignment in assignments:
        if ":" not in assignment and "=" in assignment:
            channel, series = assignment.split("=")
            measured[int(channel)] = [tenths(degrees) for degrees in series.split(",")]
    return measured


def refused_channels(assignments):
    return {int(a[len("refuse:"):]) for a in assignments if a.startswith("refuse:")}


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    words = sys.argv[2:]
    module = Module(measured_series(words), refused_channels(words), late_reads(words),
                    hr=ModbusSequentialDataBlock(0, module_registers(words)), zero_mode=True)
    asyncio.run(serve_context(sys.argv[1], module))
