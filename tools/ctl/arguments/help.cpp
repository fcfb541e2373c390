// SPDX-License-Identifier: GPL-3.0-or-later
#include "arguments/help.h"

namespace tqm::ctl {

namespace {

constexpr const char *kCommonOptions = R"(Options for every command:
  --port COMn|DEVICE|tcp://HOST[:PORT]
                          the module's port: a COM number as the console numbers
                          them (see 'tqm7205ctl ports'), a device path, or a Modbus
                          TCP gateway (port 502 unless given)
  --baud RATE             the line's rate in bit/s (9600)
  --stop 1|2              stop bits of the line (1)
  --parity none|odd|even  parity of the line (none)
  --rs485                 the serial driver's own RS-485 mode
  --rts up|down           drive RTS around each request, raised (up) or lowered
                          (down) while sending, for adapters switched by RTS
  --station N             the module's station address, 0 to 247 (1); every module
                          also answers 0, so use 0 only with one module on the line;
                          through a gateway, the unit id
  --timeout TIME          how long an answer may take to begin, and pause between
                          its pieces: 500ms, 1.5s; a bare number is in ms (500ms)
  --retries N             further tries after silence or a damaged answer, 0 to 10
                          (1; scan: 0)
  --json                  machine-readable output, errors included
  -v, --verbose           every request and every piece of an answer in hex on
                          stderr, with its time, the gap since the one before, and
                          why bytes were dropped or refused
  -h, --help              help on the command
  -V, --version           the tool's version
)";

constexpr const char *kExitCodes = R"(Exit codes:
  0    done
  1    internal error
  2    bad arguments or an invalid file; nothing was sent
  3    no answer, or no full answer, within the timeout
  4    an answer with a bad CRC
  5    Modbus exception
  6    the port cannot be opened or configured
  7    invalid answer (station, function, length)
  8    a value read back differs from the one written
  9    the line failed (device gone)
  10   a file or standard output cannot be written (or a file read); a remark
       lost on stderr after the work was done
  11   the MQTT broker refuses the connection (log --mqtt, before any reading),
       or rows were not published to it before the end, or it refused a status
       or a discovery configuration
  12   another module answers at the station a module would be moved to;
       nothing was written (--force moves it)
  13   calibrate: a channel was refused, or does not read its reference after
       the trim
  130  stopped by Ctrl-C or SIGTERM before done
)";

constexpr const char *kOverview = R"(Usage: tqm7205ctl COMMAND [ARGUMENTS] [OPTIONS]

Reads, configures and logs TQM7205 temperature transmitter modules over Modbus RTU,
or over Modbus TCP through a gateway.

Commands:
  ports               the COM numbers and the devices behind them
  read WHAT           temps, station, baud, stop, parity, type, id, device-temp,
                      enable CH, offset CH or all
  write SETTING VALUE
                      station, baud, stop, parity, type, enable, offset; read back
  restart             restart the module
  apply FILE.ini      write a whole configuration, then read it back
  dump                print the configuration in the form apply reads
  scan                find modules by port, rate and station
  log                 record the ten temperatures of one module or of a bus at
                      an interval, into CSV and to an MQTT broker
  calibrate           trim channels to a reference temperature, check them at a
                      second one, and keep a record
  help [COMMAND]      this text, or the page of a command

)";

constexpr const char *kPorts = R"(Usage: tqm7205ctl ports [--json]

Lists the COM numbers and the device behind each, as the console numbers them: the
port map ($XDG_CONFIG_HOME/TQM7205/ports.ini, section [Ports], COMn=DEVICE) first,
then the system's serial devices in natural name order.

)";

constexpr const char *kRead = R"(Usage: tqm7205ctl read WHAT --port PORT [OPTIONS]

WHAT is one of:
  temps         the ten channels in degrees; a channel in error shows "error"
  station       the station address
  baud          the module's line rate in bit/s
  stop          its stop bits: 1, 1.5 or 2
  parity        none, odd or even
  type          pt100 or pt1000
  id            the hardware identity number
  device-temp   the module's own temperature
  enable CH     on or off, CH 1 to 10
  offset CH     the channel's offset in degrees
  all           all of the above, every channel

With --json, temperatures in error are null.

)";

constexpr const char *kWrite
    = R"(Usage: tqm7205ctl write SETTING VALUE --port PORT [--no-verify] [--force] [OPTIONS]

  station N               1 to 247; the module answers at the old address and then
                          listens at N. Station N is asked first: where another
                          module answers, nothing is written (exit 12) unless
                          --force
  baud RATE               300 600 1200 2400 4800 9600 19200 38400 57600 115200;
                          43000 and 56000 only with --force: neither the console
                          nor most PC serial ports reach them
  stop 1|1.5|2
  parity none|odd|even
  type pt100|pt1000
  enable CH|all on|off    one channel (1 to 10) or all ten in one request
  offset CH DEGREES       one decimal at most, e.g. -0.5

Every value is checked before anything is sent. The module keeps each setting at
once; baud, stop and parity take effect on the line at the next restart. Each
write is read back and compared unless --no-verify is given; a new station is read
back at the new address. Offsets go to --station like every other request.

)";

constexpr const char *kRestart = R"(Usage: tqm7205ctl restart --port PORT [OPTIONS]

Restarts the module. It answers first, then stays deaf for its boot time and comes
back with its stored settings (a new baud, stop or parity among them).

)";

constexpr const char *kApply
    = R"(Usage: tqm7205ctl apply FILE.ini --port PORT [--no-verify] [--force] [OPTIONS]

Writes a whole configuration. The file is checked completely first, every fault
reported with its line, and nothing is sent unless all of it is valid. Then the
module's configuration is read, only the settings that differ are written (the
station address last, and only when the file sets one), and the whole
configuration is read back and compared unless --no-verify is given. Ctrl-C lets
the write in progress finish, writes nothing more and says what was not written
(exit 130). A baud of 43000 or 56000 needs --force, and so does a station where
another module answers: it is asked before anything is written (exit 12). The
file has the form that dump writes:

  [module]
  station = 1     (dump writes it as a comment: take the '#' off to move modules)
  baud = 9600
  stop = 1
  parity = none
  type = pt100

  [enable]
  CH1 = on        (or all = on, then single channels to differ)

  [offset]
  CH1 = -0.5

Every key may be left out. Lines starting with # or ; are comments.

)";

constexpr const char *kDump = R"(Usage: tqm7205ctl dump --port PORT [OPTIONS] > FILE.ini

Prints the module's configuration in the form that apply reads, so that
'dump > a.ini' followed by 'apply a.ini' gives the same module again, or another
module the same configuration. The station line is a comment, so that applying the
file to other modules leaves their addresses alone; take the '#' off to set it.
With --json, the same as one JSON object.

)";

constexpr const char *kScan
    = R"(Usage: tqm7205ctl scan [--ports LIST] [--bauds LIST] [--stations LIST] [OPTIONS]

Tries every port, rate and station given with the probe the console uses
(function 03, five registers from 0000) and prints every module that answers.
  --ports LIST      COM numbers, e.g. 1-16,20 (@PORTS@); or --port for one port
  --bauds LIST      rates, e.g. 9600,19200 (@BAUDS@)
  --stations LIST   stations, e.g. 1-247 (0: every module answers it, which finds a
                    lone module at any address; give 1-247 for a bus of several)
Once modules answered on a port, its other rates are not tried: the modules of one
line share its rate. Each module found is asked for its own address and for the
rate it is set to, shown beside the rate it answered at (a pseudo-terminal answers
at any). Through a gateway (--port tcp://HOST) only stations are tried.
Without an answer the probe is not repeated (--retries 0) unless asked.
On a terminal, a progress line shows on stderr. Exit code 3 when nothing answered,
6 when no port could be opened, 130 when Ctrl-C cut the scan short: what it found
so far is shown, and stderr says how far it got.

)";

constexpr const char *kLog
    = R"(Usage: tqm7205ctl log --port PORT [--stations LIST] [--interval TIME] [--count N]
       [--csv FILE] [--prom FILE] [--mqtt URL] [--mqtt-ca FILE]
       [--mqtt-password-file FILE] [--mqtt-keepalive TIME] [--mqtt-queue N]
       [--ha-discovery[=PREFIX]] [OPTIONS]

Reads the ten channels at every interval and prints one row a reading, stamped with
the local time in ISO 8601.
  --stations LIST   read several modules of one line in turn every interval,
                    e.g. 1,2,5-8 (1 to 247), instead of --station; every row
                    names its station. A module that does not answer costs its
                    timeout and gives a row marked failed; the others go on
  --interval TIME   1s, 500ms, 2m; a bare number is in seconds; 0 reads back to
                    back (1s). It should cover stations x (2 x timeout + an
                    answer's time) x (1 + retries) on a serial line, stations x
                    timeout x (1 + retries) through a gateway: a round that runs
                    late skips to the next interval mark, and stderr says so
  --count N         stop after N rounds, a row of every station each (default:
                    until Ctrl-C)
  --csv FILE        also write the rows to FILE: time, with --stations the
                    station, CH1 … CH10 and a status column; a channel in error
                    is an empty cell, named in status ("error CH3"); a failed
                    reading leaves every cell empty and says why ("no answer").
                    A new or empty FILE gets the header; rows are added to a FILE
                    with the same header; a FILE with another first line is
                    refused. tqm7205-plot draws FILE as a picture
  --prom FILE       also keep the latest reading of every station in FILE, for
                    node_exporter's textfile collector (FILE.prom in its
                    directory): replaced whole after every round, emptied at
                    the start and at the end of the log
  --mqtt mqtt://[USER@]HOST[:PORT]/PREFIX
                    also publish every row as JSON (MQTT 5) to
                    PREFIX/STATION/temperatures at QoS 1, over one connection;
                    retained statuses: PREFIX/status online while the logger
                    runs (offline at the end, or as its last will), and
                    PREFIX/STATION/status online while the module answers;
                    mqtts:// for TLS (port 1883, mqtts 8883). Rows the broker
                    cannot take now, one not reached at the start included, are
                    queued and published in order once it takes them
  --mqtt-queue N    rows that may wait for the broker, 1 to 60000 (20000)
  --mqtt-ca FILE    mqtts: the authority that signed the broker's certificate
                    (default: the system's)
  --mqtt-password-file FILE
                    the broker's password: the first line of FILE, which only
                    the user should be able to read; else $TQM_MQTT_PASSWORD.
                    Never on the command line; a password needs a user in URL
  --mqtt-keepalive TIME
                    ask the broker for a sign of life after TIME without one, and
                    give the connection up after TIME more (7s, 5s to 65535s)
  --ha-discovery[=PREFIX]
                    with --mqtt: announce each module to Home Assistant (MQTT
                    discovery under PREFIX, default homeassistant), each enabled
                    channel a temperature sensor keyed on the module's identity
                    number: retained PREFIX/sensor/tqm7205_ID/chN/config, read
                    when a station answers first and after it failed; a channel
                    switched off gets an empty one, which removes its sensor. A
                    sensor is unavailable unless both statuses say online, and
                    unknown for a channel in error or a failed row; its reading
                    expires after 3 intervals and the longest round (10 s at
                    least). Published again when Home Assistant says online on
                    PREFIX/status, which must not be a status topic of the log
Ctrl-C (or SIGTERM) ends the log after the row in progress; every row is written
whole and flushed as it comes, and with --mqtt what is queued is published (a few
seconds at most), then offline. With --json, one JSON object a row. Stations that
stop answering and answer again, a lost broker and its return, a round cut short by
Ctrl-C are said on stderr, with the time. A gateway's lost connection is tried again
after 1 s, 2 s, 4 s, ... up to 30 s, its rows failed meanwhile.
Ended by Ctrl-C or --count: exit code 0 when any row was read, else that of the
last failure (130: stopped before any reading was done); 11 when rows were not
published or the broker refused them, or a status or discovery configuration. A log that ends otherwise (the device gone: 9;
output lost: 10) says why on stderr, and with --json ends with the error object.
The broker is tried before any reading: exit 11 when it refuses the connection or
the TLS handshake fails.

)";

constexpr const char *kCalibrate
    = R"(Usage: tqm7205ctl calibrate --port PORT [--reference CH=DEGREES] [--ohms CH=OHMS]
       [--reference-file FILE] [--check CH=DEGREES] [--check-ohms CH=OHMS]
       [--samples N] [--interval TIME] [--max-spread DEGREES] [--tolerance DEGREES]
       [--dry-run] [--record FILE] [--reference-id TEXT] [--reference-due DATE]
       [--technician NAME] [OPTIONS]

Trims channels to a reference. Each channel is held at a known temperature (a
bath, a dry block, or a decade box in place of its sensor) and read several times;
its new offset is the one in the module plus (reference - mean reading), rounded
to the module's tenth. Each new offset is written and read back, and the channels
are read again (as left). A channel is refused, and nothing written to it, when it
is disabled or reads error, when its readings spread wider than --max-spread, or
when its offset would leave -12.8 to 12.7: a wrong input type or a wiring fault is
likelier than so large an error.
  --reference CH=DEGREES  the temperature channel CH (1 to 10, or all) is held
                          at, three decimals at most; repeatable
  --ohms CH=OHMS          a decade box's resistance on channel CH instead, turned
                          into degrees for the module's input type (IEC 60751,
                          Callendar-Van Dusen); repeatable
  --reference-file FILE   more references, CH=DEGREES a line, # for comments;
                          the command line's own win
  --check CH=DEGREES      a second temperature, only read: the error left there,
                          with a warning when it differs from the error at the
                          reference by more than --tolerance, a slope that no
                          offset fixes. After the trim the tool asks for the check
                          points to be set and waits for Enter; repeatable
  --check-ohms CH=OHMS    the check point as a decade box's resistance
  --samples N             readings of each point, 2 to 1000 (10), --interval
                          apart (1s)
  --max-spread DEGREES    the widest spread of a point's readings that counts as
                          stable, one decimal (0.3)
  --tolerance DEGREES     how far from the reference a channel may read as left,
                          and how much slope is let pass (0.2)
  --dry-run               show what would be written, and write nothing
  --record FILE           add a CSV row a channel to FILE: a new or empty FILE
                          gets the header, a FILE with another first line is
                          refused before anything is sent
  --reference-id TEXT     the reference standard's identification, for the record
  --reference-due DATE    its own calibration's due date, YYYY-MM-DD
  --technician NAME       who calibrates, for the record
With --json, the record as one JSON object. A run that stops on the way (no
answer, Ctrl-C) says which offsets were written and which not, in the record too.
Exit code 13 when a channel was refused or does not read its reference after the
trim; 8 when an offset reads back otherwise.

)";

void fill(std::string &page, std::string_view placeholder, const std::string &text)
{
    page.replace(page.find(placeholder), placeholder.size(), text);
}

// The scan page with the defaults of scan in it.
std::string scanPage()
{
    std::string page = kScan;
    const std::vector<int> ports = defaultScanPorts();
    fill(page, "@PORTS@", std::to_string(ports.front()) + '-' + std::to_string(ports.back()));
    fill(page, "@BAUDS@", rateList(defaultScanBauds()));
    return page;
}

} // namespace

std::string overviewHelp()
{
    return std::string(kOverview) + kCommonOptions + '\n' + kExitCodes;
}

std::string commandHelp(CommandName command)
{
    const char *page = nullptr;
    switch (command) {
    case CommandName::Help:
    case CommandName::Version:
        return overviewHelp();
    case CommandName::Ports:
        return kPorts; // no line options matter here
    case CommandName::Read:
        page = kRead;
        break;
    case CommandName::Write:
        page = kWrite;
        break;
    case CommandName::Restart:
        page = kRestart;
        break;
    case CommandName::Apply:
        page = kApply;
        break;
    case CommandName::Dump:
        page = kDump;
        break;
    case CommandName::Scan:
        return scanPage() + kCommonOptions + '\n' + kExitCodes;
    case CommandName::Log:
        page = kLog;
        break;
    case CommandName::Calibrate:
        page = kCalibrate;
        break;
    }
    return std::string(page) + kCommonOptions + '\n' + kExitCodes;
}

std::string tryHelpLine(std::optional<CommandName> command)
{
    if (command && *command != CommandName::Help)
        return "Try 'tqm7205ctl " + std::string(nameOf(*command)) + " --help'.";
    return "Try 'tqm7205ctl --help'.";
}

} // namespace tqm::ctl
