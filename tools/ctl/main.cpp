// SPDX-License-Identifier: GPL-3.0-or-later
// tqm7205ctl: the scriptable companion of the TQM7205 console. See
// docs/tqm7205ctl.md. Everything but the wiring lives in the tqm_ctl library.
#include "commands/tool.h"
#include "line/libmodbusline.h"
#include "line/qtportlookup.h"
#include "mqtt/mosquittolink.h"
#include "output/exitcodes.h"
#include "output/standardstreams.h"

#include <csignal>
#include <iostream>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_stopRequested = 0;

// The first Ctrl-C (or SIGTERM, or SIGHUP) lets the exchange in progress finish and
// starts no other: log and scan end cleanly, other commands say what they did not do
// (exit 130). A second one ends the program at once.
void requestStop(int signal)
{
    if (g_stopRequested) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    g_stopRequested = 1;
}

void catchStopSignals()
{
    struct sigaction action
    {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a wait ends when the signal comes
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // A reader that went away (log | head) is output lost, said and ended in order
    // (exit 10), not a death that leaves the broker and --prom with live readings.
    std::signal(SIGPIPE, SIG_IGN);
    // A closed terminal or SSH session: calibrate's wait for Enter may be long.
    ::sigaction(SIGHUP, &action, nullptr);
}

// Shows `prompt` and waits for a line on stdin; false when a stop signal came first
// or stdin ended. The signals are let in only inside the wait for input, so that one
// coming just before it still ends it.
bool awaitEnter(const std::string &prompt)
{
    std::cerr << prompt << std::flush;
    sigset_t stops;
    sigset_t previous;
    sigemptyset(&stops);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stops, signal);
    ::pthread_sigmask(SIG_BLOCK, &stops, &previous);
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (g_stopRequested == 0)
        ::ppoll(&input, 1, nullptr, &previous);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (g_stopRequested != 0)
        return false;
    std::string line;
    // A signal now ends the read, as no handler restarts it.
    return static_cast<bool>(std::getline(std::cin, line)) && g_stopRequested == 0;
}

} // namespace

int main(int argc, char **argv)
{
    tqm::ctl::ClosedStandardStreams closed;
    if (!tqm::ctl::occupyClosedStandardDescriptors(closed))
        return tqm::ctl::toInt(tqm::ctl::ExitCode::FileError); // nothing can be said
    catchStopSignals();
    tqm::ctl::SystemClock clock;
    tqm::ctl::QtPortLookup ports;
    tqm::ctl::ToolServices services{
        clock,
        ports,
        [&clock](const tqm::ctl::Endpoint &endpoint,
                 const tqm::ctl::LineOptions &options,
                 tqm::ctl::OpenError &error) {
            return tqm::ctl::LibmodbusLine::open(endpoint, options, clock, error);
        },
        [] { return g_stopRequested != 0; },
        ::isatty(STDERR_FILENO) == 1,
        tqm::ctl::MosquittoLink::maker(),
        awaitEnter,
    };
    services.outputClosed = closed.output;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    tqm::ctl::ClosedOutput closedOutput;
    tqm::ctl::ClosedOutput closedError;
    return tqm::ctl::runTool(arguments,
                             services,
                             closed.output ? closedOutput : std::cout,
                             closed.error ? closedError : std::cerr);
}
