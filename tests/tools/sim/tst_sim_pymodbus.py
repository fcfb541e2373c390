#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""tqm7205-sim against an independent Modbus master: pymodbus's serial and TCP
clients.

Our simulator reuses the console's CRC code and tqm7205ctl's library, so a fault
shared by both would pass the C++ tests; here another implementation frames the
requests and checks the answers. Usage: tst_sim_pymodbus.py PATH-TO-tqm7205-sim [unittest options]
"""
import configparser
import ctypes
import os
import select
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from pymodbus.client import ModbusSerialClient, ModbusTcpClient
from pymodbus.pdu import ExceptionResponse
from pymodbus.utilities import computeCRC

SIMULATOR = None  # set from the command line

STATION = 5
IDENTITY = 4660
BOOT_TIME_MS = 100
START_TIMEOUT_S = 30
ERROR = 0xF800  # F800: a channel in error


def die_with_parent():
    """Runs in the child: the simulator ends when this test process dies."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def write_text(path, text):
    with open(path, "w", encoding="utf-8", newline="") as out:
        out.write(text)


def read_text(path):
    with open(path, encoding="utf-8", newline="") as source:
        return source.read()


class Simulator:
    """One simulator process in a temporary directory, ended and reaped on close()."""

    def __init__(self, *options, com=7, ports_ini=None):
        """ports_ini: a function of the link path giving the port map to start with."""
        self.dir = tempfile.TemporaryDirectory(prefix="tqm-sim-")
        self.link = os.path.join(self.dir.name, "com%d" % com)
        self.ports_ini = os.path.join(self.dir.name, "ports.ini")
        self.com = com
        if ports_ini:
            write_text(self.ports_ini, ports_ini(self.link))
        self.process = subprocess.Popen(
            [SIMULATOR, "--link", self.link, "--com", str(com), "--ports-ini", self.ports_ini,
             *options],
            stdout=subprocess.PIPE, preexec_fn=die_with_parent)

    def wait_ready(self):
        deadline = time.monotonic() + START_TIMEOUT_S
        line = b""
        while not line.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.process.stdout], [], [], left)[0]:
                raise AssertionError("no ready line within %d s" % START_TIMEOUT_S)
            chunk = os.read(self.process.stdout.fileno(), 1)
            if not chunk:
                raise AssertionError("the simulator ended before it was ready")
            line += chunk
        return line.decode().strip()

    def mapped(self):
        ini = configparser.ConfigParser()
        ini.optionxform = str
        ini.read(self.ports_ini)
        return dict(ini["Ports"]) if ini.has_section("Ports") else {}

    def stop(self, signum=signal.SIGTERM):
        self.process.send_signal(signum)
        return self.process.wait(timeout=START_TIMEOUT_S)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.process.stdout.close()
        self.dir.cleanup()


class ModuleOverPty(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = Simulator("--station", str(STATION), "--id", str(IDENTITY),
                            "--temp", "1=21.5", "--temp", "2=-3", "--temp", "4=30.0",
                            "--fault", "3", "--boot-time", str(BOOT_TIME_MS))
        try:
            cls.sim.wait_ready()
            cls.client = ModbusSerialClient(port=cls.sim.link, baudrate=9600, timeout=2,
                                            retries=0)
            if not cls.client.connect():
                raise AssertionError("pymodbus cannot open " + cls.sim.link)
        except BaseException:
            cls.sim.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.sim.close()

    def read(self, address, count=1, slave=STATION):
        answer = self.client.read_holding_registers(address, count, slave=slave)
        self.assertFalse(answer.isError(), "read of %04X: %s" % (address, answer))
        return answer.registers

    def write(self, address, value, slave=STATION):
        answer = self.client.write_register(address, value, slave=slave)
        self.assertFalse(answer.isError(), "write of %04X: %s" % (address, answer))
        self.assertEqual((answer.address, answer.value), (address, value))

    def assertException(self, answer, code):
        self.assertIsInstance(answer, ExceptionResponse, str(answer))
        self.assertEqual(answer.exception_code, code)

    def test_pinned_and_open_circuit_temperatures(self):
        self.assertEqual(self.read(0x0028, 4), [215, 0x10000 - 30, ERROR, 300])

    def test_settings_identity_and_device_temperature(self):
        station, baud, device, identity, stop, parity = self.read(0x001E, 6)
        self.assertEqual((station, baud, identity, stop, parity), (STATION, 5, IDENTITY, 0, 0))
        self.assertTrue(200 <= device <= 300, device)
        self.assertEqual(self.read(0x00DC), [0])

    def test_probe_on_station_zero(self):
        self.assertEqual(self.read(0x0000, 5, slave=0), [0x7205, 0x0102, 10, 0, 0])

    def test_offset_written_to_station_zero_is_added(self):
        self.write(0x02FB, 0x10000 - 10, slave=0)  # CH4: -1.0
        try:
            self.assertEqual(self.read(0x02FB), [0x10000 - 10])
            self.assertEqual(self.read(0x002B), [290])
        finally:
            self.write(0x02FB, 0, slave=0)

    def test_write_of_all_enables(self):
        answer = self.client.write_registers(0x0258, [0] * 10, slave=STATION)
        self.assertFalse(answer.isError(), str(answer))
        try:
            self.assertEqual(self.read(0x0258, 10), [0] * 10)
            self.assertEqual(self.read(0x0028, 10), [ERROR] * 10)
        finally:
            self.client.write_registers(0x0258, [1] * 10, slave=STATION)
        self.assertEqual(self.read(0x0028), [215])

    def test_exceptions(self):
        client, slave = self.client, STATION
        self.assertException(client.read_holding_registers(0x0024, 1, slave=slave), 2)
        self.assertException(client.read_holding_registers(0x0028, 11, slave=slave), 2)
        self.assertException(client.write_register(0x0028, 1, slave=slave), 2)
        self.assertException(client.write_register(0x001F, 12, slave=slave), 3)
        self.assertException(client.write_register(0x0025, 1, slave=slave), 3)
        self.assertException(client.read_input_registers(0x0028, 1, slave=slave), 1)

    def test_other_station_gets_no_answer(self):
        answer = self.client.read_holding_registers(0x0028, 1, slave=STATION + 1)
        self.assertTrue(answer.isError())
        self.assertNotIsInstance(answer, ExceptionResponse)
        self.assertEqual(self.read(0x0028), [215], "and the line works on")

    def test_new_station_and_restart_keep_the_settings(self):
        self.write(0x001E, 9)
        try:
            self.assertEqual(self.read(0x001E, slave=9), [9])
            self.write(0x0023, 2, slave=9)
            self.write(0x0025, 0x5AA5, slave=9)
            # The answer came before the restart, so the boot time runs from before now.
            time.sleep(2 * BOOT_TIME_MS / 1000)
            self.assertEqual(self.read(0x0023, slave=9), [2])
        finally:
            self.write(0x0023, 0, slave=9)
            self.write(0x001E, STATION, slave=9)


class OverPtyAndTcp(unittest.TestCase):
    """A simulator started with OPTIONS and --tcp 0, a pymodbus client on each side."""

    OPTIONS = ()

    @classmethod
    def setUpClass(cls):
        cls.sim = Simulator(*cls.OPTIONS, "--tcp", "0")
        try:
            tcp = cls.sim.wait_ready()
            if not tcp.startswith("ready tcp 127.0.0.1:"):
                raise AssertionError("no tcp ready line: " + tcp)
            cls.sim.wait_ready()  # the pty
            cls.port = int(tcp.rsplit(":", 1)[1])
            cls.tcp = ModbusTcpClient("127.0.0.1", port=cls.port, timeout=2, retries=0)
            cls.serial = ModbusSerialClient(port=cls.sim.link, baudrate=9600, timeout=2,
                                            retries=0)
            if not cls.tcp.connect() or not cls.serial.connect():
                raise AssertionError("pymodbus cannot reach the simulator")
        except BaseException:
            cls.sim.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.tcp.close()
        cls.serial.close()
        cls.sim.close()


class ModuleOverTcp(OverPtyAndTcp):
    """The same module as a Modbus TCP gateway shows it, beside its pty."""

    OPTIONS = ("--station", str(STATION), "--temp", "1=21.5")

    def test_unit_id_is_the_station(self):
        answer = self.tcp.read_holding_registers(0x001E, 2, slave=STATION)
        self.assertFalse(answer.isError(), str(answer))
        self.assertEqual(answer.registers, [STATION, 5])
        self.assertEqual(self.tcp.read_holding_registers(0x0028, 1, slave=0).registers, [215])

    def test_one_module_behind_both_lines(self):
        written = self.tcp.write_register(0x02F8, 5, slave=STATION)  # CH1 offset +0.5
        self.assertFalse(written.isError(), str(written))
        try:
            answer = self.serial.read_holding_registers(0x0028, 1, slave=STATION)
            self.assertEqual(answer.registers, [220])
        finally:
            self.tcp.write_register(0x02F8, 0, slave=STATION)

    def test_exceptions_and_a_station_that_keeps_quiet(self):
        refused = self.tcp.read_holding_registers(0x0024, 1, slave=STATION)
        self.assertIsInstance(refused, ExceptionResponse, str(refused))
        self.assertEqual(refused.exception_code, 2)
        quiet = self.tcp.read_holding_registers(0x0028, 1, slave=STATION + 1)
        self.assertIsInstance(quiet, ExceptionResponse, str(quiet))
        self.assertEqual(quiet.exception_code, 0x0B)  # gateway target failed to respond

    def test_multiple_write_and_a_second_client(self):
        other = ModbusTcpClient("127.0.0.1", port=self.port, timeout=2, retries=0)
        self.assertTrue(other.connect())
        try:
            answer = other.write_registers(0x0258, [1] * 10, slave=STATION)
            self.assertFalse(answer.isError(), str(answer))
            self.assertEqual(self.tcp.read_holding_registers(0x0258, 10, slave=STATION).registers,
                             [1] * 10)
        finally:
            other.close()


def framed(data):
    """An RTU frame: `data` and its CRC as pymodbus computes it."""
    return bytes(data) + computeCRC(bytes(data)).to_bytes(2, "big")


class ModuleBus(OverPtyAndTcp):
    """Three modules on one line, each with its own values, over the pty and TCP."""

    OPTIONS = ("--station", "1,2,5", "--temp", "1=20", "--temp", "2:1=22.5", "--id", "300",
               "--fault", "5:2")

    def test_each_station_answers_with_its_own_values(self):
        expected = {1: ([200, None], 300), 2: ([225, None], 301), 5: ([200, ERROR], 302)}
        for client in (self.serial, self.tcp):
            for station, (channels, identity) in expected.items():
                temps = client.read_holding_registers(0x0028, 2, slave=station)
                self.assertFalse(temps.isError(), "station %d: %s" % (station, temps))
                self.assertEqual(temps.registers[0], channels[0], station)
                if channels[1] is not None:
                    self.assertEqual(temps.registers[1], channels[1], station)
                else:
                    self.assertNotEqual(temps.registers[1], ERROR, station)
                self.assertEqual(client.read_holding_registers(0x0021, 1, slave=station).registers,
                                 [identity])

    def test_station_zero_gets_every_answer_run_together_on_the_line(self):
        with open(self.sim.link, "r+b", buffering=0) as line:
            os.set_blocking(line.fileno(), False)
            line.write(framed([0, 0x03, 0x00, 0x28, 0x00, 0x01]))
            received = b""
            deadline = time.monotonic() + START_TIMEOUT_S
            while len(received) < 3 * 7 and time.monotonic() < deadline:
                select.select([line], [], [], 0.5)
                received += line.read(64) or b""
        answers = [received[i:i + 7] for i in range(0, len(received), 7)]
        self.assertEqual(len(received), 21, received.hex())
        for answer, value in zip(answers, (200, 225, 200)):
            self.assertEqual(answer, framed([0, 0x03, 0x02, value >> 8, value & 0xFF]))

    def test_gateway_passes_on_no_collision_and_no_absent_station(self):
        for unit in (0, 3):
            answer = self.tcp.read_holding_registers(0x0028, 1, slave=unit)
            self.assertIsInstance(answer, ExceptionResponse, "unit %d: %s" % (unit, answer))
            self.assertEqual(answer.exception_code, 0x0B)
        self.assertEqual(self.tcp.read_holding_registers(0x0028, 1, slave=2).registers, [225])


class Lifecycle(unittest.TestCase):
    def run_until(self, signum):
        sim = Simulator(com=12)
        try:
            self.assertEqual(sim.wait_ready(), "ready " + sim.link)
            self.assertEqual(os.path.realpath(sim.link)[:9], "/dev/pts/")
            self.assertEqual(sim.mapped(), {"COM12": sim.link})
            self.assertEqual(sim.stop(signum), 0)
            self.assertFalse(os.path.lexists(sim.link))
            self.assertEqual(sim.mapped(), {})
        finally:
            sim.close()

    def test_sigterm_removes_link_and_map_entry(self):
        self.run_until(signal.SIGTERM)

    def test_sigint_removes_link_and_map_entry(self):
        self.run_until(signal.SIGINT)

    def test_map_entry_pointed_elsewhere_is_left_alone(self):
        sim = Simulator(com=3)
        try:
            sim.wait_ready()
            with open(sim.ports_ini, "w") as ini:
                ini.write("[Ports]\nCOM3=/dev/ttyUSB0\n")
            self.assertEqual(sim.stop(), 0)
            self.assertEqual(sim.mapped(), {"COM3": "/dev/ttyUSB0"})
        finally:
            sim.close()

    def test_refuses_to_replace_a_file(self):
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "not-a-link")
            with open(path, "w") as existing:
                existing.write("keep me")
            result = subprocess.run([SIMULATOR, "--link", path], capture_output=True, timeout=30)
            self.assertEqual(result.returncode, 1)
            with open(path) as existing:
                self.assertEqual(existing.read(), "keep me")


class PortMapByHand(unittest.TestCase):
    """--com in a port map the user keeps by hand: only the simulator's own line
    changes, and only while it runs."""

    USER_MAP = ("; my ports\n"
                "[Ports]\n"
                "# the bench adapter\n"
                "com3 = {device}   ; keep\n"
                "COM5=/tmp/a,b\n"
                "\n"
                "[Other]\n"
                "key=1\n")

    def test_refuses_a_number_that_names_another_device(self):
        with tempfile.TemporaryDirectory() as directory:
            ports_ini = os.path.join(directory, "ports.ini")
            link = os.path.join(directory, "com3")
            text = self.USER_MAP.format(device=os.devnull)
            write_text(ports_ini, text)
            result = subprocess.run(
                [SIMULATOR, "--link", link, "--com", "3", "--ports-ini", ports_ini],
                capture_output=True, timeout=30)
            self.assertNotEqual(result.returncode, 0)
            self.assertIn(b"COM3 already names " + os.devnull.encode(), result.stderr)
            self.assertEqual(result.stdout, b"")
            self.assertEqual(read_text(ports_ini), text)
            self.assertFalse(os.path.lexists(link))

    def run_with(self, com, ports_ini, while_running):
        sim = Simulator(com=com, ports_ini=ports_ini)
        try:
            sim.wait_ready()
            self.assertEqual(read_text(sim.ports_ini), while_running(sim.link))
            self.assertEqual(sim.stop(), 0)
            self.assertEqual(read_text(sim.ports_ini), ports_ini(sim.link))
        finally:
            sim.close()

    def test_adds_and_removes_only_its_own_line(self):
        text = self.USER_MAP.format(device=os.devnull)
        self.run_with(7, lambda link: text,
                      lambda link: text.replace("COM5=/tmp/a,b\n",
                                                "COM5=/tmp/a,b\nCOM7=%s\n" % link))

    def test_stands_in_for_a_line_whose_device_is_gone(self):
        text = self.USER_MAP.format(device="/dev/tqm-unplugged-adapter")
        self.run_with(3, lambda link: text,
                      lambda link: text.replace("com3 = /dev/tqm-unplugged-adapter   ; keep",
                                                "COM3=" + link))

    def test_a_line_that_names_the_link_already_stays(self):
        # The user mapped the link by hand before starting the simulator on it.
        self.run_with(9, lambda link: "[Ports]\r\nCOM9 = %s\r\n" % link,
                      lambda link: "[Ports]\r\nCOM9 = %s\r\n" % link)

    def test_a_path_with_a_comma(self):
        with tempfile.TemporaryDirectory() as directory:
            ports_ini = os.path.join(directory, "ports.ini")
            link = os.path.join(directory, "line,1")
            process = subprocess.Popen(
                [SIMULATOR, "--link", link, "--com", "4", "--ports-ini", ports_ini],
                stdout=subprocess.PIPE, preexec_fn=die_with_parent)
            try:
                self.assertEqual(process.stdout.readline().decode().strip(), "ready " + link)
                self.assertEqual(read_text(ports_ini), "[Ports]\nCOM4=%s\n" % link)
                process.send_signal(signal.SIGTERM)
                self.assertEqual(process.wait(timeout=START_TIMEOUT_S), 0)
                self.assertEqual(read_text(ports_ini), "[Ports]\n")
            finally:
                if process.poll() is None:
                    process.kill()
                process.wait()
                process.stdout.close()


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    SIMULATOR = sys.argv.pop(1)
    unittest.main()
