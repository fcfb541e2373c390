#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""tqm7205ctl log --prom read by the real node_exporter and checked by promtool.

The alerting rules the package ships are tested by promtool test rules on the series
the real files hold: while every station is read, after one stopped answering, when a
logger was killed (its file frozen) and after it ended.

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

import yaml

CTL = SIM = NODE_EXPORTER = PROMTOOL = None  # set from the command line
RULES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging",
                     "service", "tqm7205-alerts.yml")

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

    def alerts(self, found, frozen=False):
        """The alerts of the shipped rules, 10 minutes into series that hold what
        `found` holds: {alert name: sorted label tuples}. The times of readings advance
        with the clock, as a running logger's do, unless `frozen` (a killed logger)."""
        with open(RULES) as source:
            rules = yaml.safe_load(source)
        names = []
        for group in rules["groups"]:
            for rule in group["rules"]:
                rule.pop("annotations", None)  # only which alerts fire, and their labels
                names.append(rule["alert"])
        rules_file = self.path("rules.yml")
        with open(rules_file, "w") as out:
            yaml.safe_dump(rules, out)
        series = []
        for (name, labels), value in found.items():
            if not name.startswith("tqm7205_"):
                continue
            text = name + "{" + ",".join('%s="%s"' % label for label in sorted(labels)) + "}"
            timestamp = name.endswith("_timestamp_seconds")
            # promtool's clock starts at 0: a time is given as its age.
            values = ("0x20" if frozen else "0+60x20") if timestamp else "%gx20" % value
            series.append({"series": text, "values": values})
        # One test a rule, each expecting nothing: promtool's complaint lists what fired.
        fired = {}
        for alert in names:
            test = {"rule_files": [rules_file], "evaluation_interval": "1m",
                    "tests": [{"interval": "1m", "input_series": series,
                               "alert_rule_test": [{"eval_time": "10m", "alertname": alert,
                                                    "exp_alerts": []}]}]}
            test_file = self.path("rules-test.yml")
            with open(test_file, "w") as out:
                yaml.safe_dump(test, out)
            checked = subprocess.run([PROMTOOL, "test", "rules", test_file],
                                     capture_output=True, text=True, timeout=TIMEOUT_S)
            got = checked.stdout + checked.stderr
            if checked.returncode == 0:
                continue
            self.assertIn("got:", got)
            labels = re.findall(r"Labels:\{([^}]*)\}", got.split("got:")[1])
            fired[alert] = sorted(tuple(sorted((key, value) for key, value in LABEL.findall(text)
                                               if key not in ("alertname", "severity")))
                                  for text in labels)
        return fired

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
        # CH3 of the module at 1 is switched off: no sensor, no fault.
        self.set_enable(bus_gateway, 1, 3, "off")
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
        self.assertEqual(len(series_of(found, temperature, port=line_port)), 18)
        self.assertEqual(series_of(found, "tqm7205_channel_error", port=line_port, station=1,
                                   channel=3), {}, "a channel switched off is no fault")
        self.assertEqual(of(found, "tqm7205_channel_error", port=line_port, station=1,
                            module=500, channel=4), 0)
        line_2 = (("port", line_port), ("station", "2"))
        self.assertEqual(self.alerts(found),
                         {"TQM7205ChannelFault": [(("channel", "5"), ("module", "501"))
                                                  + line_2]})
        # A killed logger leaves its last round, whose times no longer move.
        self.assertEqual(self.alerts(found, frozen=True)["TQM7205LoggerStale"],
                         [(("port", line_port),), (("port", other_port),)])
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
        self.assertEqual(self.alerts(found), {"TQM7205StationNotRead": [line_2]})
        self.promtool(line_file)
        self.move_station(bus_gateway, 9, 2)
        wait_until(station_2(1), "station 2 back")
        found = exporter.scrape()
        self.assertEqual(of(found, temperature, port=line_port, station=2, module=501,
                            channel=1), -12.5)

        # Ended, the loggers leave no reading behind, and every station not read, so
        # that the alerts fire for a line nobody reads; no link dangles.
        for process, name in ((line_logger, "line"), (gateway_logger, "gateway")):
            process.send_signal(signal.SIGTERM)
            code = process.wait(timeout=TIMEOUT_S)
            self.assertEqual(code, 0, read_text(self.path(name + ".err")))
        found = exporter.scrape()
        self.assertEqual(of(found, "node_textfile_scrape_error"), 0)
        self.assertEqual(series_of(found, temperature), {})
        self.assertEqual(series_of(found, "tqm7205_channel_error"), {})
        for port, station in ((line_port, 1), (line_port, 2), (other_port, 1)):
            self.assertEqual(of(found, success, port=port, station=station), 0)
            self.assertIsNotNone(of(found, "tqm7205_last_success_timestamp_seconds", port=port,
                                    station=station))
        self.promtool(line_file)
        fired = self.alerts(found)
        self.assertEqual(fired["TQM7205StationNotRead"],
                         [(("port", line_port), ("station", "1")), line_2,
                          (("port", other_port), ("station", "1"))])
        self.assertEqual(fired["TQM7205LoggerStale"],
                         [(("port", line_port),), (("port", other_port),)])

    def set_enable(self, gateway, station, channel, state):
        done = subprocess.run([CTL, "write", "enable", str(channel), state,
                               "--port", "tcp://" + gateway, "--station", str(station)],
                              capture_output=True, timeout=TIMEOUT_S)
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_a_reader_that_goes_away_ends_the_log_in_order(self):
        """log --json --prom F | head -2: output lost, the log ends (exit 10) and F
        says that the station is not read, as after any end."""
        line = self.simulator("line", "--link", self.path("line"), "--station", "1")
        prom = self.path("line.prom")
        with open(self.path("log.err"), "w") as err:
            logger = subprocess.Popen([CTL, "log", "--interval", "100ms", "--port", line,
                                       "--json", "--prom", prom],
                                      stdout=subprocess.PIPE, stderr=err,
                                      preexec_fn=die_with_parent)
        self.processes.append(logger)
        for _ in range(2):
            self.assertTrue(logger.stdout.readline())
        logger.stdout.close()
        self.assertEqual(logger.wait(timeout=TIMEOUT_S), 10, read_text(self.path("log.err")))
        self.assertIn("cannot write to standard output", read_text(self.path("log.err")))
        found = samples(read_text(prom))
        self.assertEqual(of(found, "tqm7205_reading_success", port=line, station=1), 0)
        self.assertEqual(of(found, "tqm7205_logger_running", port=line), 0)
        self.assertEqual(series_of(found, "tqm7205_temperature_celsius"), {})


if __name__ == "__main__":
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    CTL, SIM, NODE_EXPORTER, PROMTOOL = sys.argv[1:5]
    del sys.argv[1:5]
    unittest.main()
