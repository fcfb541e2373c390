// SPDX-License-Identifier: GPL-3.0-or-later
// Soak: many request-answer exchanges between the console's protocol stack and the
// simulator over a virtual line. Reports lost and misdecoded answers, which must be
// none, and the resident memory after the warm-up and at the end, which must stay
// flat. soak_console SIMULATOR [EXCHANGES]
#include "childprocess.h"
#include "consoleharness.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

using namespace tqm;

namespace {

constexpr int kPort = 7;
constexpr int kWarmUp = 200;
constexpr int kClearEvery = 100; // the engineer presses CLR now and then
constexpr double kAllowedGrowthMiB = 1.0;

const char *const kTemperatures[]
    = {"21.5", "-3.0", "0.0", "30.0", "18.2", "25.3", "99.9", "-0.5", "100.0", "19.9"};

struct Exchange
{
    Command command;
    std::vector<std::pair<TextField, QString>> texts;
    std::optional<std::pair<ListField, int>> list;
};

// Seventeen entries: a read of each channel, one of all ten, identity, station and four settings.
// Texts match the --temp and --id values main gives the simulator; the station and list values
// must be what the simulator holds untold, since main passes neither a station nor settings.
std::vector<Exchange> exchanges()
{
    std::vector<Exchange> all;
    Exchange everyChannel{Command::Command45, {}, {}};
    for (int channel = 0; channel < 10; ++channel) {
        const QString text = QString::fromLatin1(kTemperatures[channel]);
        everyChannel.texts.push_back({temperatureField(channel), text});
        all.push_back({kChannelReadCommands[channel], {{temperatureField(channel), text}}, {}});
    }
    all.push_back(everyChannel);
    all.push_back({Command::Command29, {{TextField::random_ID, "4660"}}, {}});
    all.push_back({Command::Command20, {{TextField::fhGPRSaddr, "1"}}, {}});
    all.push_back({Command::Command7, {}, std::pair{ListField::bt, 5}});
    all.push_back({Command::Command65, {}, std::pair{ListField::usart_stop, 0}});
    all.push_back({Command::Command55, {}, std::pair{ListField::usart_PS, 0}});
    all.push_back({Command::Command30, {}, std::pair{ListField::IN_Type, 0}});
    return all;
}

// Takes the first number after "VmRSS:", in kB, and divides by 1024: "VmRSS:   20480 kB" gives
// 20.0. Returns 0 if the file cannot be read or has no such line.
double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// Every listed text must match exactly, and the list index only when the entry names one.
bool decodedRight(test::ConsoleOverLine &console, const Exchange &exchange)
{
    for (const auto &[field, text] : exchange.texts) {
        if (console.fields.text(field) != text)
            return false;
    }
    return !exchange.list
           || console.fields.listIndex(exchange.list->first) == exchange.list->second;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: soak_console SIMULATOR [EXCHANGES]\n");
        return 2;
    }
    // atoi gives 0 for a non-number, so no exchange runs and main returns 0.
    const int total = argc > 2 ? std::atoi(argv[2]) : 10000;
    QTemporaryDir dir;
    QStringList arguments = {"--link",
                             dir.filePath("line"),
                             "--com",
                             QString::number(kPort),
                             "--ports-ini",
                             dir.filePath("ports.ini"),
                             "--id",
                             "4660"};
    for (int channel = 0; channel < 10; ++channel)
        arguments << "--temp" << QString("%1=%2").arg(channel + 1).arg(kTemperatures[channel]);
    test::ChildProcess simulator;
    if (!simulator.start(QString::fromLocal8Bit(argv[1]), arguments)
        || !simulator.waitForLine(QStringLiteral("ready "))) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 1;
    }
    test::ConsoleOverLine console(dir.filePath("ports.ini"));
    if (!console.open(kPort)) {
        std::fprintf(stderr, "cannot open COM%d\n", kPort);
        return 1;
    }
    // With no --station given to the simulator, station 1 is the one addressed, matching the
    // station entry's expected "1".
    console.fields.setText(TextField::Slaveaddr, QStringLiteral("1"));

    const std::vector<Exchange> plan = exchanges();
    int lost = 0;
    int misdecoded = 0;
    double startMiB = 0;
    for (int i = 0; i < total; ++i) {
        // The baseline is taken after kWarmUp exchanges, so allocations made while the first ones
        // run do not count as growth.
        if (i == kWarmUp)
            startMiB = residentMiB();
        // Replacing the monitor text every 100 exchanges keeps its log from growing over the whole
        // run.
        if (i % kClearEvery == 0)
            console.monitor.setText(QStringLiteral(" "));
        // Cycles the plan: with 17 entries, exchange 20 is plan[3], the CH4 read.
        const Exchange &exchange = plan[i % plan.size()];
        // An exchange is lost when the click fails or the monitor lacks the receive marker since
        // it; only an answer that arrived can count as misdecoded.
        if (!console.click(exchange.command) || !console.monitorSinceClick().contains("接收: "))
            ++lost;
        else if (!decodedRight(console, exchange))
            ++misdecoded;
    }
    const double endMiB = residentMiB();
    const double growth = endMiB - startMiB;
    std::printf("exchanges   %d\nlost        %d\nmisdecoded  %d\n", total, lost, misdecoded);
    std::printf("resident    %.1f MiB after %d exchanges, %.1f MiB at the end (%+.2f MiB)\n",
                startMiB,
                kWarmUp,
                endMiB,
                growth);
    // With total at most kWarmUp, startMiB stays 0 and growth would be the whole footprint, so
    // memory is not judged; for example, total 200 never reaches i == 200.
    const bool flat = total <= kWarmUp || growth <= kAllowedGrowthMiB;
    return lost == 0 && misdecoded == 0 && flat ? 0 : 1;
}
