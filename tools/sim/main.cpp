// SPDX-License-Identifier: GPL-3.0-or-later
// tqm7205-sim: a TQM7205 module on a virtual serial line, for demos, training and the
// end-to-end tests. See docs/tqm7205-sim.md.
#include "requestassembler.h"
#include "sharedbus.h"
#include "simline.h"
#include "simoptions.h"
#include "tcpserver.h"

#include "serial/portdirectory.h"

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace tqm;
using namespace tqm::sim;

// Written only by requestStop and read by the run loop, which tests it after each wait.
volatile std::sig_atomic_t g_stopRequested = 0;

void requestStop(int)
{
    g_stopRequested = 1;
}

// The stop signals stay blocked except while the loop waits in ppoll, so that one
// arriving between two waits is not lost.
sigset_t blockStopSignals()
{
    // A zeroed action with an empty sa_mask and no flags. No SA_RESTART is set, so an interrupted
    // ppoll returns EINTR and the loop re-tests the stop flag.
    struct sigaction action
    {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    // SIGINT, SIGTERM and SIGHUP all lead to the same orderly stop.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
        sigaddset(&stopSignals, signal);
    }
    std::signal(SIGPIPE, SIG_IGN); // a closed stdout must not end the module
    // The mask from before blocking is returned. Simulator::run hands it to ppoll, which installs
    // it only for the wait.
    sigset_t previous;
    ::sigprocmask(SIG_BLOCK, &stopSignals, &previous);
    return previous;
}

// Timestamped lines on stderr, written only when logging is enabled.
class Log
{
public:
    explicit Log(bool enabled)
        : m_enabled(enabled)
    {}

    // One write a line: the TCP server logs from its own thread.
    void line(const std::string &tag, const std::string &text) const
    {
        // The whole line is built first and written with one insertion, so lines from the TCP
        // thread and the main loop do not interleave within a line.
        if (m_enabled)
            std::cerr << timestamp() + ' ' + tag + ' ' + text + '\n' << std::flush;
    }
    void frame(const std::string &tag, const ByteArray &bytes) const
    {
        line(tag, GetHEXString(bytes));
    }

private:
    // Local wall-clock time with milliseconds: 14:03:22.517
    static std::string timestamp()
    {
        const auto now = std::chrono::system_clock::now();
        const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
        // Milliseconds since the epoch modulo 1000, for example ...517 ms gives 517. to_time_t
        // supplies the whole seconds.
        const auto millis
            = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count()
              % 1000;
        std::tm local{};
        ::localtime_r(&seconds, &local);
        // "HH:MM:SS.mmm" is twelve characters, well inside 32.
        char text[32];
        std::snprintf(text,
                      sizeof text,
                      "%02d:%02d:%02d.%03d",
                      local.tm_hour,
                      local.tm_min,
                      local.tm_sec,
                      static_cast<int>(millis));
        return text;
    }

    bool m_enabled;
};

// Serves the pseudo-terminal: it reads bytes, assembles requests, lets the bus answer them and
// drops stale bytes. It holds options and bus by reference, so both must outlive it.
class Simulator
{
public:
    // `master` -1: no pseudo-terminal, the loop only waits for a stop signal.
    Simulator(const SimOptions &options, int master, SharedBus &bus)
        : m_options(options)
        , m_master(master)
        , m_bus(bus)
        , m_log(options.log)
        , m_start(std::chrono::steady_clock::now())
    {}

    void run(const sigset_t &waitMask);

private:
    // Milliseconds since construction on the steady clock. The assembler's feed, stale deadline
    // and dropStale all use this base.
    std::uint64_t nowMs() const
    {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - m_start)
                                              .count());
    }
    int pollTimeoutMs() const;
    void receive();
    void answerRequests();
    void send(const ByteArray &answer);

    const SimOptions &m_options;
    int m_master;
    SharedBus &m_bus;
    RequestAssembler m_assembler;
    Log m_log;
    std::chrono::steady_clock::time_point m_start;
};

// Each pass waits, reads if there is input, answers every complete request and then drops stale
// partial bytes, until a stop signal sets the flag.
void Simulator::run(const sigset_t &waitMask)
{
    m_log.line("--", "module on, " + m_bus.summary());
    while (!g_stopRequested) {
        // With m_master −1, poll semantics ignore the negative descriptor, so ppoll only times out
        // or is interrupted by a signal.
        pollfd line{m_master, POLLIN, 0};
        const int timeoutMs = pollTimeoutMs();
        // For example 1000 ms becomes {1, 0} and 250 ms becomes {0, 250000000}.
        const timespec timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
        // waitMask unblocks the stop signals only for this wait. A signal pending from outside it
        // is delivered here and ends the wait with EINTR.
        const int ready = ::ppoll(&line, 1, &timeout, &waitMask);
        // Any error other than an interruption ends the loop and logs "module off".
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0 && (line.revents & POLLIN))
            receive();
        else if (ready > 0) // an error on the master: wait instead of spinning on it
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Runs after timeouts as well as reads, so a request completed by an earlier read is still
        // answered.
        answerRequests();
        // Checked after answering, so bytes that just completed a request are not counted as
        // dropped.
        if (const std::size_t dropped = m_assembler.dropStale(nowMs()))
            m_log.line("--", "dropped " + std::to_string(dropped) + " bytes without a request");
    }
    m_log.line("--", "module off");
}

// The wait is until the assembler's pending bytes go stale, capped at one second: stale at 1300
// and now 1000 gives 300, a past deadline gives 0, and no pending bytes gives 1000.
int Simulator::pollTimeoutMs() const
{
    constexpr int kIdleMs = 1000;
    const auto stale = m_assembler.staleAt();
    if (!stale)
        return kIdleMs;
    const std::uint64_t now = nowMs();
    return *stale <= now ? 0 : static_cast<int>(std::min<std::uint64_t>(*stale - now, kIdleMs));
}

void Simulator::receive()
{
    // Up to 512 bytes per read. A read of zero or an error is ignored, and the loop waits again.
    std::uint8_t buffer[512];
    const ssize_t size = ::read(m_master, buffer, sizeof buffer);
    if (size <= 0)
        return;
    const ByteArray bytes(buffer, buffer + size);
    m_log.frame("rx", bytes);
    // The arrival time lets the assembler judge when a partial request has gone stale.
    m_assembler.feed(bytes, nowMs());
}

void Simulator::answerRequests()
{
    // Drains every complete request the assembler holds, so several requests in one read are all
    // answered in this pass.
    while (const auto request = m_assembler.takeRequest()) {
        const BusOutcome outcome = m_bus.handle(*request);
        for (const std::string &note : outcome.notes)
            m_log.line("--", note);
        // Modules that answer together (station 00) go out back to back, run
        // together as they would garble a real line.
        ByteArray answers;
        for (const ByteArray &answer : outcome.answers)
            answers.insert(answers.end(), answer.begin(), answer.end());
        if (!answers.empty())
            send(answers);
        if (outcome.restarted)
            m_assembler.clear(); // what arrived during the answer is lost in the boot
    }
}

// Waits the configured answer delay, then writes until every byte is out. EAGAIN waits up to 100
// ms for the line to accept more, and any other failure abandons the answer. Only an answer
// written whole is logged as tx.
void Simulator::send(const ByteArray &answer)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(m_options.answerDelayMs));
    std::size_t done = 0;
    while (done < answer.size()) {
        const ssize_t written = ::write(m_master, answer.data() + done, answer.size() - done);
        if (written < 0 && errno == EAGAIN) {
            pollfd line{m_master, POLLOUT, 0};
            ::poll(&line, 1, 100);
            continue;
        }
        if (written <= 0) {
            m_log.line("--", "answer lost: the line refused it");
            return;
        }
        done += static_cast<std::size_t>(written);
    }
    m_log.frame("tx", answer);
}

// The lowest COM number that neither the map nor a serial device of the system has,
// so that the simulator displaces no real port; 0 when all are taken.
int lowestFreePort(const QString &mapPath)
{
    // The assignments cover both the map's entries and the system's serial devices, per the
    // comment above. The first number from kFirstPort to kLastPort that is absent from them wins.
    const auto taken = PortDirectory(mapPath).assignments();
    for (int port = PortDirectory::kFirstPort; port <= PortDirectory::kLastPort; ++port) {
        if (!taken.count(port))
            return port;
    }
    return SimOptions::kAutoComPort;
}

// Sets up in order: signals, the bus, the optional TCP server, then either a wait with no
// terminal, or a pseudo-terminal, its link and an optional port-map entry. Each setup failure
// prints an error and returns 1.
int runSimulator(const SimOptions &options)
{
    const sigset_t waitMask = blockStopSignals(); // before the TCP thread, which inherits it
    SharedBus bus(options.modules);
    const Log log(options.log);
    TcpServer tcp(
        [&](const ByteArray &frame) -> std::optional<ByteArray> {
            BusOutcome outcome = bus.handle(frame);
            for (const std::string &note : outcome.notes)
                log.line("--", note);
            if (outcome.answers.size() == 1)
                return std::move(outcome.answers.front());
            // Answers that collide on the gateway's line leave it none to pass on.
            if (outcome.answers.size() > 1)
                log.line("--",
                         "tcp: " + std::to_string(outcome.answers.size())
                             + " modules answered at once, the gateway hears none");
            return std::nullopt;
        },
        [&](const std::string &tag, const std::string &text) { log.line(tag, text); },
        options.answerDelayMs);
    std::string error;
    // The TCP server starts only when requested. Its "ready tcp" line on stdout comes after a
    // successful start.
    if (options.tcp) {
        if (!tcp.start(*options.tcp, error)) {
            std::cerr << "tqm7205-sim: " << error << std::endl;
            return 1;
        }
        std::cout << "ready tcp " << tcp.address() << std::endl;
    }
    // With no link path, the loop runs with no terminal (−1), serving only TCP until a stop
    // signal.
    if (options.linkPath.empty()) {
        Simulator(options, -1, bus).run(waitMask);
        return 0;
    }

    // The terminal lives until runSimulator returns, so its master stays valid for the whole run.
    auto terminal = PseudoTerminal::open(error);
    if (!terminal) {
        std::cerr << "tqm7205-sim: " << error << std::endl;
        return 1;
    }
    // The port map must name the link wherever the console runs from.
    const std::string linkPath
        = QFileInfo(QString::fromStdString(options.linkPath)).absoluteFilePath().toStdString();
    LineLink link;
    if (!link.create(linkPath, terminal->slavePath(), error)) {
        std::cerr << "tqm7205-sim: " << error << std::endl;
        return 1;
    }
    PortMapEntry mapEntry;
    if (options.comPort) {
        const QString mapPath = options.portsIni ? QString::fromStdString(*options.portsIni)
                                                 : PortDirectory::defaultMapPath();
        // kAutoComPort asks for the lowest free number. lowestFreePort returns that same value
        // when none is free, which the next check turns into an error.
        const int port = *options.comPort == SimOptions::kAutoComPort ? lowestFreePort(mapPath)
                                                                      : *options.comPort;
        if (port == SimOptions::kAutoComPort) {
            std::cerr << "tqm7205-sim: every COM number from 1 to 100 is taken" << std::endl;
            return 1;
        }
        if (!mapEntry.create(mapPath, port, QString::fromStdString(linkPath), error)) {
            std::cerr << "tqm7205-sim: " << error << std::endl;
            return 1;
        }
        // The number is printed only when it was chosen automatically, since otherwise the caller
        // already knows it.
        if (*options.comPort == SimOptions::kAutoComPort)
            std::cout << "mapped COM" << port << std::endl;
    }
    // Printed only after the link and any map entry exist, so whatever waits for this line can
    // open the port at once.
    std::cout << "ready " << linkPath << std::endl;

    Simulator(options, terminal->master(), bus).run(waitMask);
    return 0;
}

} // namespace

// Exit codes: 2 for bad options, 0 or 1 for help and version depending on whether stdout flushed,
// otherwise runSimulator's result.
int main(int argc, char **argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // Messages name the program as invoked, falling back to a fixed name when argv is empty.
    const std::string program = argc > 0 ? QFileInfo(argv[0]).fileName().toStdString()
                                         : "tqm7205-sim";
    const ParsedOptions parsed = parseOptions(arguments);
    if (!parsed.options) {
        std::cerr << program << ": " << parsed.error << "\n"
                  << "Try '" << program << " --help'." << std::endl;
        return 2;
    }
    if (parsed.options->help || parsed.options->version) {
        std::cout << (parsed.options->help ? usage(program)
                                           : program + " " + TQM_SIM_VERSION + "\n");
        return std::cout.flush() ? 0 : 1;
    }
    return runSimulator(*parsed.options);
}
