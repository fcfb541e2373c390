#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""tqm7205ctl log --prom read by the real node_exporter and checked by promtool.

The module simulator serves a bus on a pseudo-terminal (and the same bus over Modbus
TCP, through which a test moves a station away and back) and a second line over
Modbus TCP. A logger of each line writes its textfile; Debian's node_exporter,
started on a free loopback port with only its textfile collector, reads the
directory, and the test scrapes it over HTTP. promtool, Prometheus's own linter,
checks the files.

Usage: tst_ctl_prom.py TQM7205CTL TQM7205-SIM NODE_EXPORTER PROMTOOL
                       [unittest options, e.g. a class name]
"""
import ctypes
import os
import re
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

CTL = SIM = NODE_EXPORTER = PROMTOOL = None  # set from the command line

# Generous: a loaded two-core machine may be slow; what works ends the wait at once.
TIMEOUT_S = 60

SAMPLE = re.compile(r'^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? (\S+)$')
LABEL = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"')


def die_with_parent():
    """Runs in each child: it ends when this test process dies."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_until(condition, what, timeout=TIMEOUT_S):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.1)


def read_text(path):
    try:
        with open(path, encoding="utf-8") as source:
            return source.read()
    except FileNotFoundError:
        return ""


def samples(text):
    """{(name, frozenset of (label, value)): value} of an exposition text."""
    found = {}
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        match = SAMPLE.match(line)
        if not match:
            raise AssertionError("not a sample line: " + line)
        name, labels, value = match.groups()
        found[(name, frozenset(LABEL.findall(labels or "")))] = float(value)
    return found


def of(found, name, **labels):
    """The value of the series with exactly these labels, or None."""
    return found.get((name, frozenset((key, str(value)) for key, value in labels.items())))


def series_of(found, name, **labels):
    """Every series of `name` whose labels include these."""
    wanted = set((key, str(value)) for key, value in labels.items())
    return {key: value for key, value in found.items() if key[0] == name and wanted <= key[1]}


class NodeExporter:
    """node_exporter on a loopback port of its own, with its textfile collector only."""

    def __init__(self, directory, log):
        self.port = free_port()
        self.log = log
        with open(log, "w") as out:
            self.process = subprocess.Popen(
                [NODE_EXPORTER, "--collector.disable-defaults", "--collector.textfile",
                 "--collector.textfile.directory=" + directory,
                 "--web.listen-address=127.0.0.1:%d" % self.port,
                 "--web.disable-exporter-metrics"],
                stdout=out, stderr=subprocess.STDOUT, preexec_fn=die_with_parent)

        def listening():
            if self.process.poll() is not None:
                raise AssertionError("node_exporter ended: " + read_text(log))
            with socket.socket() as probe:
                return probe.connect_ex(("127.0.0.1", self.port)) == 0

        wait_until(listening, "node_exporter to listen on %d" % self.port)

    def scrape(self):
        url = "http://127.0.0.1:%d/metrics" % self.port
        with urllib.request.urlopen(url, timeout=TIMEOUT_S) as answer:
            return samples(answer.read().decode("utf-8"))

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=TIMEOUT_S)


class Scrape(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory(prefix="tqm-prom-")
        self.dir = self.directory.name
        self.processes = []
        self.addCleanup(self.directory.cleanup)
        self.addCleanup(self.end_all)

    def end_all(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.kill()
            process.wait()

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def simulator(self, name, *options):
        """The simulator; its gateway's address when it serves TCP, else its line."""
        process = subprocess.Popen([SIM, *options], stdout=subprocess.PIPE, bufsize=0,
                                   preexec_fn=die_with_parent)
        self.processes.append(process)
        self.addCleanup(process.stdout.close)
        wanted = 2 if "--tcp" in options and "--link" in options else 1
        ready = []
        while len(ready) < wanted:
            if not select.select([process.stdout], [], [], TIMEOUT_S)[0]:
                raise AssertionError("simulator %s is not ready" % name)
            line = process.stdout.readline().decode()
            if not line:
                raise AssertionError("simulator %s ended" % name)
            ready.append(line.split()[-1])
        return ready[0]

    def logger(self, name, *arguments):
        with open(self.path(name + ".out"), "w") as out, \
                open(self.path(name + ".err"), "w") as err:
            process = subprocess.Popen([CTL, "log", "--interval", "300ms", "--timeout", "200ms",
                                        "--retries", "0", *arguments],
                                       stdout=out, stderr=err, preexec_fn=die_with_parent)
        self.processes.append(process)
        return process

    def move_station(self, gateway, old, new):
        moved = subprocess.run([CTL, "write", "station", str(new), "--port", "tcp://" + gateway,
                                "--station", str(old), "--no-verify"], capture_output=True,
                               timeout=TIMEOUT_S)
        self.assertEqual(moved.returncode, 0, moved.stderr)

    def promtool(self, path):
        """promtool check metrics on the file: no fault, and nothing to say of it."""
        with open(path, "rb") as text:
            checked = subprocess.run([PROMTOOL, "check", "metrics"], stdin=text,
                                     capture_output=True, timeout=TIMEOUT_S)
        self.assertEqual((checked.returncode, checked.stdout + checked.stderr), (0, b""))

    def test_two_lines_into_one_directory_read_by_node_exporter(self):
        textfiles = self.path("textfile")
        os.mkdir(textfiles)
        os.mkdir(self.path("state"))
        # The logger of the serial line writes where it may; a link shows the file in
        # node_exporter's directory. The gateway's logger writes there itself.
        line_file = self.path("state", "line.prom")
        os.symlink(line_file, os.path.join(textfiles, "line.prom"))
        gateway_file = os.path.join(textfiles, "gateway.prom")
        # The first ready line is the gateway's: the same bus, reached over TCP.
        bus_gateway = self.simulator("bus", "--link", self.path("line"), "--station", "1,2",
                                     "--tcp", "0", "--id", "500", "--temp", "1:1=11.0",
                                     "--temp", "2:1=-12.5", "--fault", "2:5")
        other = self.simulator("other", "--tcp", "0", "--station", "1", "--id", "900",
                               "--temp", "1=31.5")
        exporter = NodeExporter(textfiles, self.path("node_exporter.log"))
        self.addCleanup(exporter.stop)
        line_logger = self.logger("line", "--port", self.path("line"), "--stations", "1,2",
                                  "--prom", line_file)
        gateway_logger = self.logger("gateway", "--port", "tcp://" + other,
                                     "--prom", gateway_file)
        line_port = self.path("line")
        other_port = "tcp://" + other
        success = "tqm7205_reading_success"
        temperature = "tqm7205_temperature_celsius"

        def all_read():
            found = exporter.scrape()
            return (of(found, success, port=line_port, station=1) == 1
                    and of(found, success, port=line_port, station=2) == 1
                    and of(found, success, port=other_port, station=1) == 1)

        wait_until(all_read, "every station read")
        found = exporter.scrape()
        self.assertEqual(of(found, "node_textfile_scrape_error"), 0)
        self.assertEqual(of(found, temperature, port=line_port, station=1, module=500,
                            channel=1), 11.0)
        self.assertEqual(of(found, temperature, port=line_port, station=2, module=501,
                            channel=1), -12.5)
        # Station 1 of the other line is another module, and another series.
        self.assertEqual(of(found, temperature, port=other_port, station=1, module=900,
                            channel=1), 31.5)
        self.assertEqual(of(found, "tqm7205_channel_error", port=line_port, station=2,
                            module=501, channel=5), 1)
        self.assertIsNone(of(found, temperature, port=line_port, station=2, module=501,
                             channel=5), "no value of a channel in error")
        self.assertEqual(len(series_of(found, temperature, port=line_port)), 19)
        read_at = of(found, "tqm7205_reading_timestamp_seconds", port=line_port, station=1)
        self.assertLess(abs(read_at - time.time()), TIMEOUT_S)
        self.promtool(line_file)
        self.promtool(gateway_file)

        # Station 2 moves to 9, through the gateway side of the same bus, and back.
        self.move_station(bus_gateway, 2, 9)

        def station_2(wanted):
            return lambda: of(exporter.scrape(), success, port=line_port, station=2) == wanted

        wait_until(station_2(0), "station 2 failed")
        found = exporter.scrape()
        self.assertEqual(series_of(found, temperature, port=line_port, station=2), {},
                         "no value of a station that does not answer")
        self.assertEqual(series_of(found, "tqm7205_channel_error", port=line_port, station=2),
                         {})
        self.assertLess(of(found, "tqm7205_last_success_timestamp_seconds", port=line_port,
                           station=2),
                        of(found, "tqm7205_reading_timestamp_seconds", port=line_port,
                           station=2))
        self.assertEqual(of(found, success, port=line_port, station=1), 1, "the other goes on")
        self.promtool(line_file)
        self.move_station(bus_gateway, 9, 2)
        wait_until(station_2(1), "station 2 back")
        found = exporter.scrape()
        self.assertEqual(of(found, temperature, port=line_port, station=2, module=501,
                            channel=1), -12.5)

        # Ended, the loggers leave no reading behind, and no link dangles.
        for process, name in ((line_logger, "line"), (gateway_logger, "gateway")):
            process.send_signal(signal.SIGTERM)
            code = process.wait(timeout=TIMEOUT_S)
            self.assertEqual(code, 0, read_text(self.path(name + ".err")))
        found = exporter.scrape()
        self.assertEqual([key for key in found if key[0].startswith("tqm7205_")], [])
        self.assertEqual(of(found, "node_textfile_scrape_error"), 0)
        self.assertEqual(read_text(line_file), "")


if __name__ == "__main__":
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    CTL, SIM, NODE_EXPORTER, PROMTOOL = sys.argv[1:5]
    del sys.argv[1:5]
    unittest.main()
