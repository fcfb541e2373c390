#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""tqm7205ctl log --mqtt against a real broker.

Each case starts Debian's mosquitto on a free loopback port with a configuration of
its own (in a temporary directory, never the system's), the module simulator on a
pseudo-terminal and over Modbus TCP, and subscribes with paho-mqtt, a client
independent of the logger's libmosquitto, to check what arrives. Home Assistant's
discovery messages are judged by the rules its documentation gives, and their
templates rendered by Jinja, the engine Home Assistant renders them with.

Usage: tst_ctl_mqtt.py TQM7205CTL TQM7205-SIM MOSQUITTO MOSQUITTO_PASSWD
                       [unittest options, e.g. a class name]
"""
import ctypes
import getpass
import json
import os
import re
import select
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import paho.mqtt.client as mqtt

CTL = SIM = MOSQUITTO = MOSQUITTO_PASSWD = None  # set from the command line

# Generous: a loaded two-core machine may be slow; what works ends the wait at once.
TIMEOUT_S = 60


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
        time.sleep(0.05)


def read_text(path):
    try:
        with open(path, encoding="utf-8") as source:
            return source.read()
    except FileNotFoundError:
        return ""


class Broker:
    """mosquitto on a loopback port of its own, with its own configuration."""

    def __init__(self, directory, users=None, persistence=False, tls=None, acl=None,
                 sys_interval=None):
        """users: {name: password}; then nobody gets in without one.
        persistence: keep sessions and retained messages over a restart, in `directory`.
        tls: (ca, certificate, key) for a TLS listener.
        acl: lines of an access control file; what it does not allow is denied.
        sys_interval: seconds between the broker's $SYS messages."""
        self.dir = directory
        self.port = free_port()
        self.process = None
        # Run as root, mosquitto would become the user "mosquitto", who cannot read
        # the test's directory: it stays whoever runs the test.
        lines = ["user " + getpass.getuser(),
                 "listener %d 127.0.0.1" % self.port,
                 "log_dest file %s" % os.path.join(directory, "broker.log")]
        if users:
            passwords = os.path.join(directory, "broker.passwd")
            open(passwords, "w").close()
            for user, password in users.items():
                subprocess.run([MOSQUITTO_PASSWD, "-b", passwords, user, password], check=True)
            lines += ["allow_anonymous false", "password_file " + passwords]
        else:
            lines.append("allow_anonymous true")
        if persistence:
            lines += ["persistence true", "persistence_location %s/" % directory]
        else:
            lines.append("persistence false")
        if tls:
            lines += ["cafile " + tls[0], "certfile " + tls[1], "keyfile " + tls[2]]
        if acl:
            rules = os.path.join(directory, "broker.acl")
            with open(rules, "w") as file:
                file.write("\n".join(acl) + "\n")
            lines.append("acl_file " + rules)
        if sys_interval:
            lines.append("sys_interval %d" % sys_interval)
        self.config = os.path.join(directory, "broker.conf")
        with open(self.config, "w") as config:
            config.write("\n".join(lines) + "\n")

    def start(self):
        with open(os.path.join(self.dir, "broker.err"), "a") as err:
            self.process = subprocess.Popen([MOSQUITTO, "-c", self.config], stderr=err,
                                            preexec_fn=die_with_parent)

        def listening():
            if self.process.poll() is not None:
                raise AssertionError("mosquitto ended: " + read_text(
                    os.path.join(self.dir, "broker.err")) + read_text(
                    os.path.join(self.dir, "broker.log")))
            with socket.socket() as probe:
                return probe.connect_ex(("127.0.0.1", self.port)) == 0

        wait_until(listening, "mosquitto to listen on %d" % self.port)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGCONT)  # a broker frozen by a case
            self.process.terminate()
            self.process.wait(timeout=TIMEOUT_S)

    def freeze(self):
        """A half-open link: the connections stand, the kernel takes what is sent, and
        nothing answers."""
        self.process.send_signal(signal.SIGSTOP)

    def thaw(self):
        self.process.send_signal(signal.SIGCONT)


class Subscriber:
    """paho-mqtt on PREFIX/#, at QoS 1, keeping every message with its arrival time."""

    def __init__(self, port, prefix, client_id="checker", persistent=False, user=None,
                 ca=None):
        self.messages = []
        self.lock = threading.Lock()
        self.subscribed = threading.Event()
        self.client = mqtt.Client(client_id=client_id, clean_session=not persistent)
        if user:
            self.client.username_pw_set(*user)
        if ca:
            self.client.tls_set(ca_certs=ca)
        self.client.reconnect_delay_set(min_delay=1, max_delay=1)
        self.client.on_connect = lambda client, *_: client.subscribe(prefix + "/#", qos=1)
        self.client.on_subscribe = lambda *_: self.subscribed.set()
        self.client.on_message = self.take
        self.client.connect("localhost" if ca else "127.0.0.1", port)
        self.client.loop_start()
        if not self.subscribed.wait(TIMEOUT_S):
            raise AssertionError("the subscriber did not get its subscription")

    def take(self, client, userdata, message):
        with self.lock:
            self.messages.append((message.topic, message.payload.decode(), time.time(),
                                  message.retain))

    def on(self, topic):
        with self.lock:
            return [payload for t, payload, _, _ in self.messages if t == topic]

    def rows(self, topic):
        return [json.loads(payload) for payload in self.on(topic)]

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()


class Case(unittest.TestCase):
    """A temporary directory, and every process started is ended with the case."""

    def setUp(self):
        self.directory = tempfile.TemporaryDirectory(prefix="tqm-mqtt-")
        self.dir = self.directory.name
        self.processes = []
        self.addCleanup(self.directory.cleanup)
        self.addCleanup(self.end_all)

    def end_all(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.kill()
            process.wait()

    def path(self, name):
        return os.path.join(self.dir, name)

    def broker(self, **options):
        broker = Broker(self.dir, **options)
        broker.start()
        self.addCleanup(broker.stop)
        return broker

    def subscriber(self, *arguments, **options):
        subscriber = Subscriber(*arguments, **options)
        self.addCleanup(subscriber.close)
        return subscriber

    def simulator(self, name, *options):
        """The simulator; its gateway's address when it serves TCP, else its line."""
        # Unbuffered, so that select() sees each ready line.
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

    def logger(self, name, *arguments, env=None):
        """tqm7205ctl log, its output in NAME.out and NAME.err."""
        environment = dict(os.environ)
        environment.pop("TQM_MQTT_PASSWORD", None)
        environment.update(env or {})
        with open(self.path(name + ".out"), "w") as out, \
                open(self.path(name + ".err"), "w") as err:
            process = subprocess.Popen([CTL, "log", "--timeout", "5s", *arguments],
                                       stdout=out, stderr=err, env=environment,
                                       preexec_fn=die_with_parent)
        self.processes.append(process)
        return process

    def finished(self, process, name):
        code = process.wait(timeout=TIMEOUT_S)
        return code, read_text(self.path(name + ".out")), read_text(self.path(name + ".err"))

    def csv_rows(self, name):
        """(time, station) of each row of a --stations CSV file, in order."""
        lines = read_text(self.path(name))
        return [tuple(line.split(",")[:2]) for line in lines.splitlines()[1:]]


class Bus(Case):
    def test_three_stations_on_a_line_and_one_behind_a_gateway(self):
        broker = self.broker()
        subscriber = self.subscriber(broker.port, "plant")
        line = self.simulator("line", "--link", self.path("line"), "--station", "1-3",
                              "--id", "500", "--temp", "1:1=11.0", "--temp", "2:1=12.0",
                              "--temp", "3:1=13.0", "--fault", "3:5")
        gateway = self.simulator("gateway", "--tcp", "0", "--station", "4", "--id", "900",
                                 "--temp", "1=14.0")
        common = ["--interval", "300ms", "--count", "4"]
        serial = self.logger("serial", "--port", line, "--stations", "1-3", *common,
                             "--csv", self.path("serial.csv"),
                             "--mqtt", "mqtt://127.0.0.1:%d/plant/line-a" % broker.port)
        tcp = self.logger("tcp", "--port", "tcp://" + gateway, "--stations", "4", *common,
                          "--csv", self.path("tcp.csv"),
                          "--mqtt", "mqtt://127.0.0.1:%d/plant/gw" % broker.port)
        for process, name in ((serial, "serial"), (tcp, "tcp")):
            code, out, err = self.finished(process, name)
            self.assertEqual(code, 0, err)
        wait_until(lambda: subscriber.on("plant/gw/4/status")[-1:] == ["offline"],
                   "the gateway logger's offline status")
        csv = {"plant/line-a": self.csv_rows("serial.csv"), "plant/gw": self.csv_rows("tcp.csv")}
        for prefix, station, identity in (("plant/line-a", 1, 500), ("plant/line-a", 2, 501),
                                          ("plant/line-a", 3, 502), ("plant/gw", 4, 900)):
            rows = subscriber.rows("%s/%d/temperatures" % (prefix, station))
            self.assertEqual([(row["time"], str(row["station"])) for row in rows],
                             [row for row in csv[prefix] if row[1] == str(station)])
            for row in rows:
                self.assertEqual(row["id"], identity)
                self.assertEqual(row["temps"][0], 10.0 + station)
                self.assertEqual(len(row["temps"]), 10)
                self.assertEqual(row["status"], "error CH5" if station == 3 else "ok")
                self.assertEqual(row["temps"][4] is None, station == 3)
            self.assertEqual(subscriber.on("%s/%d/status" % (prefix, station)),
                             ["online", "offline"])
        for prefix in ("plant/line-a", "plant/gw"):
            self.assertEqual(subscriber.on(prefix + "/status"), ["online", "offline"])

    def test_a_station_that_stops_answering(self):
        broker = self.broker()
        subscriber = self.subscriber(broker.port, "hall")
        # The first ready line is the gateway's: the same line, reached over TCP.
        gateway = self.simulator("bus", "--link", self.path("bus"), "--station", "1,2",
                                 "--tcp", "0")
        logger = self.logger("log", "--port", self.path("bus"), "--stations", "1,2", "--interval", "300ms",
                             "--timeout", "100ms", "--retries", "0",
                             "--mqtt", "mqtt://127.0.0.1:%d/hall" % broker.port)
        wait_until(lambda: len(subscriber.on("hall/2/temperatures")) >= 2, "rows of station 2")
        # Station 2 moves to 9, through the gateway side of the same line.
        moved = subprocess.run([CTL, "write", "station", "9", "--port", "tcp://" + gateway,
                                "--station", "2", "--no-verify"], capture_output=True,
                               timeout=TIMEOUT_S)
        self.assertEqual(moved.returncode, 0, moved.stderr)
        wait_until(lambda: len([r for r in subscriber.rows("hall/2/temperatures")
                                if r["status"] == "no answer"]) >= 2, "failed rows of station 2")
        answered = len(subscriber.on("hall/1/temperatures"))
        wait_until(lambda: len(subscriber.on("hall/1/temperatures")) >= answered + 2,
                   "station 1 going on")
        # Its status follows the module, while the logger's stays online.
        self.assertEqual(subscriber.on("hall/2/status"), ["online", "offline"])
        self.assertEqual(subscriber.on("hall/1/status"), ["online"])
        self.assertEqual(subscriber.on("hall/status"), ["online"])
        # Back at 2, it answers again, and is online again.
        moved = subprocess.run([CTL, "write", "station", "2", "--port", "tcp://" + gateway,
                                "--station", "9", "--no-verify"], capture_output=True,
                               timeout=TIMEOUT_S)
        self.assertEqual(moved.returncode, 0, moved.stderr)
        wait_until(lambda: subscriber.on("hall/2/status") == ["online", "offline", "online"],
                   "station 2 online again")
        logger.send_signal(signal.SIGTERM)
        code, out, err = self.finished(logger, "log")
        self.assertEqual(code, 0, err)
        failed = [r for r in subscriber.rows("hall/2/temperatures") if r["status"] != "ok"]
        self.assertTrue(all(r["temps"] is None and r["id"] is None for r in failed), failed)
        self.assertTrue(all(r["status"] == "ok" for r in subscriber.rows("hall/1/temperatures")))
        self.assertIn("station 2: no answer from station 2", err)
        self.assertIn("station 2 answers again", err)
        wait_until(lambda: subscriber.on("hall/status")[-1:] == ["offline"], "the end")
        self.assertEqual(subscriber.on("hall/2/status")[-1], "offline")


class Outage(Case):
    def test_rows_read_while_the_broker_is_away_arrive_in_order(self):
        # The broker keeps the subscriber's session over its restart, so that what the
        # logger publishes before the subscriber is back waits for it.
        broker = self.broker(persistence=True)
        subscriber = self.subscriber(broker.port, "site", client_id="historian",
                                     persistent=True)
        line = self.simulator("line", "--link", self.path("line"), "--station", "1,2")
        logger = self.logger("log", "--port", line, "--stations", "1,2", "--interval", "250ms",
                             "--csv", self.path("log.csv"),
                             "--mqtt", "mqtt://127.0.0.1:%d/site" % broker.port)
        wait_until(lambda: len(subscriber.on("site/2/temperatures")) >= 2, "the first rows")
        broker.stop()
        read_before = len(self.csv_rows("log.csv"))
        wait_until(lambda: len(self.csv_rows("log.csv")) >= read_before + 8,
                   "rows read while the broker is away")
        broker.start()
        back = len(self.csv_rows("log.csv"))
        wait_until(lambda: len(subscriber.on("site/1/temperatures"))
                   + len(subscriber.on("site/2/temperatures")) > back,
                   "the rows read meanwhile")
        logger.send_signal(signal.SIGTERM)
        code, out, err = self.finished(logger, "log")
        self.assertEqual(code, 0, err)
        self.assertIn("lost the MQTT broker at mqtt://127.0.0.1:%d" % broker.port, err)
        self.assertIn("is back after", err)
        csv = self.csv_rows("log.csv")
        for station in ("1", "2"):
            wanted = [time for time, st in csv if st == station]
            received = [row["time"] for row in subscriber.rows("site/%s/temperatures" % station)]
            first_seen = list(dict.fromkeys(received))  # duplicates allowed at QoS 1
            self.assertEqual(first_seen, wanted, "station %s: every row, in order" % station)


class FrozenBroker(Case):
    def test_a_broker_that_stops_answering_is_noticed_and_its_outage_told_as_it_was(self):
        broker = self.broker()
        subscriber = self.subscriber(broker.port, "cold")
        line = self.simulator("line", "--link", self.path("line"), "--station", "1")
        logger = self.logger("log", "--port", line, "--interval", "250ms",
                             "--csv", self.path("log.csv"),
                             "--mqtt", "mqtt://127.0.0.1:%d/cold" % broker.port)
        wait_until(lambda: len(subscriber.on("cold/1/temperatures")) >= 2, "the first rows")
        broker.freeze()
        frozen = time.monotonic()
        # The default keepalive notices it within two keepalives, 14 s; the library
        # that kept its 30 s took 75 s.
        wait_until(lambda: "lost the MQTT broker" in read_text(self.path("log.err")),
                   "the frozen broker to be noticed", timeout=30)
        noticed = time.monotonic()
        broker.thaw()
        thawed = time.monotonic()
        wait_until(lambda: "is back after" in read_text(self.path("log.err")), "the broker back")
        logger.send_signal(signal.SIGTERM)
        code, out, err = self.finished(logger, "log")
        self.assertEqual(code, 0, err)
        self.assertLess(noticed - frozen, 30)
        held = float(err.split("is back after ")[1].split(" s")[0])
        # Rows were held from the freeze on, not from the moment it was noticed.
        self.assertGreaterEqual(held, thawed - frozen - 1, err)
        csv = [time for time, _ in self.csv_rows("log.csv")]
        wait_until(lambda: len(set(row["time"] for row in subscriber.rows("cold/1/temperatures")))
                   >= len(csv), "every row")
        received = [row["time"] for row in subscriber.rows("cold/1/temperatures")]
        self.assertEqual(list(dict.fromkeys(received)), csv, "every row, in order")


class Refusal(Case):
    def test_rows_the_broker_refuses_fail_the_log(self):
        # The statuses may be published, the rows may not.
        broker = self.broker(acl=["topic write site/status", "topic write site/+/status",
                                  "topic read #"])
        subscriber = self.subscriber(broker.port, "site")
        line = self.simulator("line", "--link", self.path("line"), "--station", "1,2")
        logger = self.logger("log", "--port", line, "--stations", "1,2", "--count", "2",
                             "--interval", "100ms",
                             "--mqtt", "mqtt://127.0.0.1:%d/site" % broker.port)
        code, out, err = self.finished(logger, "log")
        self.assertEqual(code, 11, err)
        self.assertIn("refused a row of station 1 on site/1/temperatures (not authorized)", err)
        self.assertIn("4 rows were not published to the MQTT broker at mqtt://127.0.0.1:%d "
                      "(4 refused by it)" % broker.port, err)
        wait_until(lambda: subscriber.on("site/1/status") == ["online", "offline"],
                   "the statuses, which the broker takes")
        self.assertEqual(subscriber.on("site/1/temperatures"), [], "the broker took none")

    def test_what_the_broker_would_refuse_or_ignore_is_refused_before_the_log(self):
        broker = self.broker()
        subscriber = self.subscriber(broker.port, "plant")
        line = self.simulator("line", "--link", self.path("line"))
        for name, prefix, env, wanted in (
                ("system", "$SYS/plant", {}, "no topic prefix starting with $"),
                ("userless", "plant", {"TQM_MQTT_PASSWORD": "pw"}, "a password needs a user")):
            with self.subTest(name):
                logger = self.logger(name, "--port", line, "--count", "1", "-v",
                                     "--mqtt", "mqtt://127.0.0.1:%d/%s" % (broker.port, prefix),
                                     env=env)
                code, out, err = self.finished(logger, name)
                self.assertEqual(code, 2, err)
                self.assertIn(wanted, err)
                self.assertNotIn(" tx ", err, "nothing sent to the module")
        self.assertEqual([topic for topic, *_ in subscriber.messages], [])


# What Home Assistant's MQTT discovery documents for a sensor: the configuration's keys
# (the sensor's own and the common ones), those of its device, origin and availability
# entries, and the values it takes for the fields the logger sets.
HA_SENSOR_KEYS = {
    "availability", "availability_mode", "availability_template", "availability_topic",
    "default_entity_id", "device", "device_class", "enabled_by_default", "encoding",
    "entity_category", "entity_picture", "expire_after", "force_update", "icon",
    "json_attributes_template", "json_attributes_topic", "last_reset_value_template", "name",
    "object_id", "options", "origin", "payload_available", "payload_not_available", "platform",
    "qos", "state_class", "state_topic", "suggested_display_precision", "unique_id",
    "unit_of_measurement", "value_template"}
HA_DEVICE_KEYS = {
    "configuration_url", "connections", "hw_version", "identifiers", "manufacturer", "model",
    "model_id", "name", "serial_number", "suggested_area", "sw_version", "via_device"}
HA_ORIGIN_KEYS = {"name", "sw_version", "support_url"}
HA_AVAILABILITY_KEYS = {"topic", "payload_available", "payload_not_available", "value_template"}
HA_AVAILABILITY_MODES = {"all", "any", "latest"}
HA_STATE_CLASSES = {"measurement", "measurement_angle", "total", "total_increasing"}
HA_TEMPERATURE_UNITS = {"°C", "°F", "K"}
# <discovery_prefix>/<component>/[<node_id>/]<object_id>/config, the ids of these
# characters only.
HA_CONFIG_TOPIC = re.compile(r"^homeassistant/sensor/(?:[A-Za-z0-9_-]+/)?[A-Za-z0-9_-]+/config$")
# A value template that renders this sets the sensor's state to unknown.
HA_UNKNOWN = "None"


def render(template, payload):
    """A value template as Home Assistant renders it: the payload as value and, when
    it is JSON, value_json, in a sandbox."""
    import jinja2.sandbox  # only this case needs it
    environment = jinja2.sandbox.ImmutableSandboxedEnvironment()
    return environment.from_string(template).render(value=payload,
                                                    value_json=json.loads(payload)).strip()


MODBUS_PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "modbus_peer.py")


class HomeAssistant(Case):
    def gateway_peer(self, identity, port=None):
        """pymodbus as a gateway with a module of `identity` behind it; its port."""
        process = subprocess.Popen([sys.executable, MODBUS_PEER,
                                    "tcp:%d" % port if port else "tcp",
                                    "0021=%d" % identity, "0028=215", "0258=1"],
                                   stdout=subprocess.PIPE, text=True,
                                   preexec_fn=die_with_parent)
        self.processes.append(process)
        self.addCleanup(process.stdout.close)
        ready = process.stdout.readline().split()
        if ready[:2] != ["ready", "tcp"]:
            raise AssertionError("the pymodbus gateway did not start: %s" % ready)
        return process, int(ready[2].rsplit(":", 1)[1])

    def test_a_module_swapped_behind_a_gateway_is_announced_and_the_one_gone_is_not(self):
        """pymodbus serves module 700, then, after a restart on the same port,
        module 900: the rows name 900 from its first good reading on, 900 is
        announced, and Home Assistant's birth brings back 900's sensors only."""
        try:
            import pymodbus  # noqa: F401
        except ImportError:
            self.skipTest("pymodbus is missing")
        broker = self.broker()
        plant = self.subscriber(broker.port, "plant")
        ha = self.subscriber(broker.port, "homeassistant", client_id="ha")
        first, port = self.gateway_peer(700)
        logger = self.logger("log", "--port", "tcp://127.0.0.1:%d" % port, "--interval",
                             "200ms", "--timeout", "1s", "--retries", "0",
                             "--mqtt", "mqtt://127.0.0.1:%d/plant" % broker.port,
                             "--ha-discovery")
        config = "homeassistant/sensor/tqm7205_%d/ch1/config"
        wait_until(lambda: ha.on(config % 700), "module 700 announced")
        wait_until(lambda: any(row["id"] == 700 for row in plant.rows("plant/1/temperatures")),
                   "a row of module 700")
        first.kill()
        first.wait()
        self.gateway_peer(900, port)
        wait_until(lambda: any(row["id"] == 900 for row in plant.rows("plant/1/temperatures")),
                   "a row of module 900")
        wait_until(lambda: ha.on(config % 900), "module 900 announced")
        ids = [row["id"] for row in plant.rows("plant/1/temperatures")]
        after_swap = ids[ids.index(900):]
        self.assertNotIn(700, after_swap, "no row of 900 names 700: %s" % ids)
        self.assertTrue(all(row["temps"] is None for row in plant.rows("plant/1/temperatures")
                            if row["id"] is None), "a row that names no module has no reading")
        # Home Assistant starts: only the module that answers now is announced again.
        said_700 = len(ha.on(config % 700))
        said_900 = len(ha.on(config % 900))
        publisher = mqtt.Client(client_id="home-assistant")
        publisher.connect("127.0.0.1", broker.port)
        publisher.loop_start()
        self.addCleanup(publisher.loop_stop)
        publisher.publish("homeassistant/status", "online", qos=1).wait_for_publish()
        wait_until(lambda: len(ha.on(config % 900)) > said_900, "900 announced again")
        time.sleep(0.5)  # what else the birth brings arrives with it
        self.assertEqual(len(ha.on(config % 700)), said_700, "module 700 is gone from the line")
        logger.send_signal(signal.SIGTERM)
        code, out, err = self.finished(logger, "log")
        self.assertEqual(code, 0, err)

    def test_two_modules_with_one_identity_are_two_devices(self):
        broker = self.broker()
        ha = self.subscriber(broker.port, "homeassistant", client_id="ha")
        line = self.simulator("line", "--link", self.path("line"), "--station", "1,2",
                              "--id", "1:700", "--id", "2:700")
        logger = self.logger("log", "--port", line, "--stations", "1,2", "--count", "2",
                             "--interval", "200ms",
                             "--mqtt", "mqtt://127.0.0.1:%d/plant" % broker.port,
                             "--ha-discovery")
        code, out, err = self.finished(logger, "log")
        self.assertEqual(code, 0, err)
        wait_until(lambda: ha.on("homeassistant/sensor/tqm7205_700_s2/ch1/config"),
                   "station 2's module kept apart")
        devices = {}
        for topic in ("homeassistant/sensor/tqm7205_700/ch1/config",
                      "homeassistant/sensor/tqm7205_700_s2/ch1/config"):
            config = json.loads(ha.on(topic)[-1])
            devices[config["device"]["identifiers"][0]] = config["state_topic"]
        self.assertEqual(devices, {"tqm7205_700": "plant/1/temperatures",
                                   "tqm7205_700_s2": "plant/2/temperatures"})
        self.assertEqual(err.count("answer with the same identity 700"), 1, err)
    def judge(self, topic, payload, logger_prefix):
        """Checks one configuration by the documented rules; its station."""
        self.assertRegex(topic, HA_CONFIG_TOPIC)
        config = json.loads(payload)
        self.assertLessEqual(set(config), HA_SENSOR_KEYS, topic)
        self.assertLessEqual(set(config["device"]), HA_DEVICE_KEYS, topic)
        self.assertLessEqual(set(config.get("origin", {})), HA_ORIGIN_KEYS, topic)
        self.assertTrue(config["device"]["identifiers"], "a device needs identifiers")
        self.assertIsInstance(config["unique_id"], str)
        self.assertEqual(config["device_class"], "temperature")
        self.assertIn(config["unit_of_measurement"], HA_TEMPERATURE_UNITS)
        self.assertEqual(config["unit_of_measurement"], "°C")
        self.assertIn(config["state_class"], HA_STATE_CLASSES)
        self.assertEqual(config["state_class"], "measurement")
        self.assertIn(config.get("qos", 0), (0, 1, 2))
        self.assertIsInstance(config["expire_after"], int)
        self.assertGreaterEqual(config["expire_after"], 10)
        station = re.fullmatch(re.escape(logger_prefix) + r"/(\d+)/temperatures",
                               config["state_topic"])
        self.assertTrue(station, config["state_topic"])
        self.assertIn(station.group(1), config["device"]["name"], "the name has the station")
        self.assertEqual(config["availability_mode"], "all")
        self.assertIn(config["availability_mode"], HA_AVAILABILITY_MODES)
        self.assertNotIn("availability_topic", config, "not together with availability")
        for entry in config["availability"]:
            self.assertLessEqual(set(entry), HA_AVAILABILITY_KEYS)
            self.assertEqual((entry.get("payload_available", "online"),
                              entry.get("payload_not_available", "offline")),
                             ("online", "offline"), "what the logger says")
        self.assertEqual(sorted(entry["topic"] for entry in config["availability"]),
                         sorted([logger_prefix + "/status",
                                 "%s/%s/status" % (logger_prefix, station.group(1))]))
        return int(station.group(1))

    def test_modules_become_home_assistant_sensors_that_follow_them(self):
        broker = self.broker()
        plant = self.subscriber(broker.port, "plant")
        ha = self.subscriber(broker.port, "homeassistant", client_id="ha")
        gateway = self.simulator("bus", "--link", self.path("bus"), "--station", "1,2",
                                 "--id", "500", "--fault", "1:5", "--tcp", "0")
        # A sensor of an earlier log, for a channel that is switched off since.
        switched_off = "homeassistant/sensor/tqm7205_501/ch3/config"
        publisher = mqtt.Client(client_id="earlier")
        publisher.connect("127.0.0.1", broker.port)
        publisher.loop_start()
        self.addCleanup(publisher.loop_stop)
        publisher.publish(switched_off, '{"state_topic": "old"}', qos=1,
                          retain=True).wait_for_publish()
        wait_until(lambda: ha.on(switched_off), "the earlier sensor")

        def ctl(*words):
            done = subprocess.run([CTL, *words, "--port", "tcp://" + gateway], timeout=TIMEOUT_S,
                                  capture_output=True)
            self.assertEqual(done.returncode, 0, done.stderr)

        ctl("write", "enable", "3", "off", "--station", "2")
        logger = self.logger("log", "--port", self.path("bus"), "--stations", "1,2",
                             "--interval", "300ms", "--timeout", "100ms", "--retries", "0",
                             "--mqtt", "mqtt://127.0.0.1:%d/plant" % broker.port,
                             "--ha-discovery")

        def configs():
            return [(topic, payload) for topic, payload, _, _ in list(ha.messages)
                    if topic.startswith("homeassistant/sensor/")][1:]  # not the earlier one

        wait_until(lambda: len(configs()) >= 20, "a configuration for each channel")
        first = dict(configs()[:20])
        self.assertEqual(first.pop(switched_off), "", "switched off: removed")
        stations = {topic: self.judge(topic, payload, "plant") for topic, payload in first.items()}
        self.assertEqual(sorted(stations.values()), [1] * 10 + [2] * 9)
        unique = {json.loads(payload)["unique_id"] for payload in first.values()}
        self.assertEqual(len(unique), 19, "one sensor each")

        # Station 2 stops answering (moved to 9) and comes back: unavailable and back,
        # and announced again.
        ctl("write", "station", "9", "--station", "2", "--no-verify")
        wait_until(lambda: plant.on("plant/2/status")[-1:] == ["offline"], "station 2 offline")
        ctl("write", "station", "2", "--station", "9", "--no-verify")
        wait_until(lambda: plant.on("plant/2/status") == ["online", "offline", "online"],
                   "station 2 online again")
        wait_until(lambda: len(configs()) >= 30, "station 2 announced again")
        self.assertEqual(dict(configs()[20:30]),
                         {topic: payload for topic, payload in configs()[:20]
                          if "tqm7205_501" in topic})

        # Home Assistant starts again: every configuration once more.
        publisher.publish("homeassistant/status", "online", qos=1).wait_for_publish()
        wait_until(lambda: len(configs()) >= 50, "the configurations after the birth message")
        self.assertEqual(dict(configs()[30:50]), dict(configs()[:20]))

        logger.send_signal(signal.SIGTERM)
        code, out, err = self.finished(logger, "log")
        self.assertEqual(code, 0, err)

        # Every row as each sensor takes it: the reading, or unknown where the row has
        # none (a channel in error, a failed row).
        failed = errors = 0
        for topic, payload in first.items():
            config = json.loads(payload)
            channel = int(topic.split("/")[-2][2:])
            for row in plant.on(config["state_topic"]):
                value = json.loads(row)
                rendered = render(config["value_template"], row)
                if value["temps"] is None or value["temps"][channel - 1] is None \
                        or str(value["id"]) != config["device"]["serial_number"]:
                    failed += value["temps"] is None
                    errors += value["temps"] is not None
                    self.assertEqual(rendered, HA_UNKNOWN, row)
                else:
                    self.assertEqual(float(rendered), value["temps"][channel - 1], row)
        self.assertGreater(failed, 0, "rows of station 2 while it did not answer")
        self.assertGreater(errors, 0, "rows of station 1 with CH5 in error")

        # What a Home Assistant starting now finds on the broker: the sensors, and none
        # for the channel switched off.
        late = self.subscriber(broker.port, "homeassistant", client_id="late")
        publisher.publish("homeassistant/end", "", qos=1).wait_for_publish()
        wait_until(lambda: late.on("homeassistant/end"), "the messages retained before it")
        retained = {topic for topic, payload, _, kept in late.messages if kept}
        self.assertEqual(retained, set(first))


class OneConnection(Case):
    def test_a_log_of_64_stations_holds_one_connection(self):
        broker = self.broker(sys_interval=1)
        subscriber = self.subscriber(broker.port, "big")
        clients = self.subscriber(broker.port, "$SYS/broker/clients", client_id="counter")
        line = self.simulator("line", "--link", self.path("line"), "--station", "1-64")
        logger = self.logger("log", "--port", line, "--stations", "1-64", "--interval", "2s",
                             "--mqtt", "mqtt://127.0.0.1:%d/big" % broker.port)
        wait_until(lambda: all(subscriber.on("big/%d/status" % station) == ["online"]
                               for station in range(1, 65)), "every station online")
        # The broker says the count when it changes, each second at most: the logger
        # and the two subscribers, and never more.
        wait_until(lambda: clients.on("$SYS/broker/clients/connected")[-1:] == ["3"],
                   "the broker's count of clients")
        time.sleep(1.5)  # another second of the broker's counts
        counts = [int(count) for count in clients.on("$SYS/broker/clients/connected")]
        self.assertEqual(max(counts), 3, counts)
        logger.send_signal(signal.SIGTERM)
        code, out, err = self.finished(logger, "log")
        self.assertEqual(code, 0, err)
        connected = [line for line in read_text(self.path("broker.log")).splitlines()
                     if "New client connected" in line and " as tqm7205ctl-" in line]
        self.assertEqual(len(connected), 1, connected)


class LastWill(Case):
    def test_a_logger_killed_is_offline(self):
        broker = self.broker()
        subscriber = self.subscriber(broker.port, "works")
        line = self.simulator("line", "--link", self.path("line"), "--station", "3,4")
        logger = self.logger("log", "--port", line, "--stations", "3,4",
                             "--mqtt", "mqtt://127.0.0.1:%d/works" % broker.port)
        wait_until(lambda: subscriber.on("works/3/status") == ["online"]
                   and subscriber.on("works/4/status") == ["online"], "online")
        logger.kill()
        logger.wait()
        wait_until(lambda: subscriber.on("works/status") == ["online", "offline"],
                   "the last will")
        late = self.subscriber(broker.port, "works", client_id="late")
        wait_until(lambda: late.on("works/status") == ["offline"], "the retained status")
        # What the logger said of its stations stays as it was: a reader takes a
        # station as up only while both say online.
        wait_until(lambda: late.on("works/4/status") == ["online"], "the station's status")


class Passwords(Case):
    def setUp(self):
        super().setUp()
        self.broker_ = self.broker(users={"logger": "s3cret-pw", "reader": "reader-pw"})
        self.line = self.simulator("line", "--link", self.path("line"))
        self.url = "mqtt://logger@127.0.0.1:%d/secure" % self.broker_.port

    def test_password_from_a_file(self):
        subscriber = self.subscriber(self.broker_.port, "secure", user=("reader", "reader-pw"))
        password = self.path("password")
        with open(password, "w") as file:
            file.write("s3cret-pw\n")
        os.chmod(password, 0o600)
        logger = self.logger("log", "--port", self.line, "--count", "2", "--interval", "100ms",
                             "--mqtt", self.url, "--mqtt-password-file", password, "-v")
        code, out, err = self.finished(logger, "log")
        self.assertEqual(code, 0, err)
        self.assertNotIn("s3cret", out + err)
        wait_until(lambda: len(subscriber.on("secure/1/temperatures")) == 2, "the rows")

    def test_a_wrong_password_is_a_clear_error_before_any_reading(self):
        for extra in ([], ["--json"]):
            logger = self.logger("log", "--port", self.line, "-v", "--mqtt", self.url,
                                 "--csv", self.path("none.csv"), *extra,
                                 env={"TQM_MQTT_PASSWORD": "wrong-pw"})
            code, out, err = self.finished(logger, "log")
            self.assertEqual(code, 11, err)
            self.assertIn("refused the connection: not authorized (check the user and the "
                          "password)", out + err)
            self.assertNotIn("wrong-pw", out + err)
            self.assertNotIn(" tx ", err, "nothing sent to the module")
            self.assertEqual(len(self.csv_rows("none.csv")), 0)


class NoBroker(Case):
    def test_a_broker_started_after_the_logger_gets_every_row(self):
        # The broker keeps the subscriber's session over its restart, so that what the
        # logger publishes the moment the broker is up waits for the subscriber.
        broker = self.broker(persistence=True)
        subscriber = self.subscriber(broker.port, "late", client_id="historian",
                                     persistent=True)
        broker.stop()
        line = self.simulator("line", "--link", self.path("line"), "--station", "1,2")
        logger = self.logger("log", "--port", line, "--stations", "1,2", "--interval", "250ms",
                             "--csv", self.path("log.csv"),
                             "--mqtt", "mqtt://127.0.0.1:%d/late" % broker.port)
        wait_until(lambda: len(self.csv_rows("log.csv")) >= 8, "rows read without the broker")
        self.assertIn("cannot reach the MQTT broker at mqtt://127.0.0.1:%d (Connection refused); "
                      "the log goes on" % broker.port, read_text(self.path("log.err")))
        broker.start()
        wait_until(lambda: "is reached after" in read_text(self.path("log.err")),
                   "the broker reached")
        logger.send_signal(signal.SIGTERM)
        code, out, err = self.finished(logger, "log")
        self.assertEqual(code, 0, err)
        csv = self.csv_rows("log.csv")
        for station in ("1", "2"):
            wanted = [time for time, st in csv if st == station]
            wait_until(lambda: len(set(row["time"] for row in subscriber.rows(
                "late/%s/temperatures" % station))) >= len(wanted), "station %s's rows" % station)
            received = [row["time"] for row in subscriber.rows("late/%s/temperatures" % station)]
            self.assertEqual(list(dict.fromkeys(received)), wanted,
                             "station %s: every row, in order" % station)
        wait_until(lambda: subscriber.on("late/status")[-1:] == ["offline"], "the end")
        # A subscriber that comes back late is given the retained status once more.
        said = subscriber.on("late/status")
        self.assertEqual([status for n, status in enumerate(said)
                          if n == 0 or said[n - 1] != status], ["online", "offline"])

    def test_rows_that_never_reach_the_broker_fail_the_log(self):
        line = self.simulator("line", "--link", self.path("line"))
        port = free_port()
        logger = self.logger("log", "--port", line, "--count", "2", "--interval", "100ms",
                             "--csv", self.path("log.csv"),
                             "--mqtt", "mqtt://127.0.0.1:%d/nowhere" % port)
        code, out, err = self.finished(logger, "log")
        self.assertEqual(code, 11, err)
        self.assertEqual(out, "", "the rows went to the CSV and the queue, not to stdout")
        self.assertEqual(len(self.csv_rows("log.csv")), 2)
        self.assertIn("cannot reach the MQTT broker at mqtt://127.0.0.1:%d (Connection refused)"
                      % port, err)
        self.assertIn("2 rows were not published to the MQTT broker at mqtt://127.0.0.1:%d; %s "
                      "has them" % (port, self.path("log.csv")), err)


class Tls(Case):
    def make_certificates(self):
        """A certificate authority, and the broker's certificate for localhost."""
        ca, ca_key = self.path("ca.pem"), self.path("ca.key")
        server, server_key = self.path("server.pem"), self.path("server.key")
        request = self.path("server.csr")
        quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "check": True}
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=test authority", "-keyout", ca_key, "-out", ca], **quiet)
        subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj",
                        "/CN=localhost", "-keyout", server_key, "-out", request], **quiet)
        names = self.path("names.ext")
        with open(names, "w") as file:
            file.write("subjectAltName=DNS:localhost\n")
        subprocess.run(["openssl", "x509", "-req", "-in", request, "-CA", ca, "-CAkey", ca_key,
                        "-CAcreateserial", "-days", "1", "-extfile", names, "-out", server],
                       **quiet)
        return ca, server, server_key

    def test_tls_with_the_brokers_authority(self):
        ca, certificate, key = self.make_certificates()
        broker = self.broker(tls=(ca, certificate, key))
        subscriber = self.subscriber(broker.port, "tls", ca=ca)
        line = self.simulator("line", "--link", self.path("line"))
        url = "mqtts://localhost:%d/tls" % broker.port
        logger = self.logger("log", "--port", line, "--count", "1", "--mqtt", url,
                             "--mqtt-ca", ca)
        code, out, err = self.finished(logger, "log")
        self.assertEqual(code, 0, err)
        wait_until(lambda: len(subscriber.on("tls/1/temperatures")) == 1, "the row")
        # The system's authorities do not know the test's.
        logger = self.logger("system", "--port", line, "--count", "1", "--mqtt", url)
        code, out, err = self.finished(logger, "system")
        self.assertEqual(code, 11, err)
        self.assertIn("TLS handshake failed", err)
        # An authority's certificate that cannot be read is a file that cannot be read.
        logger = self.logger("missing", "--port", line, "--count", "1", "--mqtt", url,
                             "--mqtt-ca", self.path("missing.pem"))
        code, out, err = self.finished(logger, "missing")
        self.assertEqual(code, 10, err)
        self.assertIn("cannot read the authority's certificate", err)


if __name__ == "__main__":
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    CTL, SIM, MOSQUITTO, MOSQUITTO_PASSWD = sys.argv[1:5]
    del sys.argv[1:5]
    unittest.main()
