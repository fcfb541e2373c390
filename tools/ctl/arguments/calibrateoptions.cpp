// SPDX-License-Identifier: GPL-3.0-or-later
#include "arguments/calibrateoptions.h"

#include "arguments/options.h"

#include "cli/clicheck.h"
#include "protocol/registers.h"
#include "protocol/valuerules.h"

#include <QDate>

#include <algorithm>

namespace tqm::ctl {

namespace {

using calibration::parseThousandths;
using calibration::Thousandths;
using cli::readBy;
using Unit = CalibrationPoint::Unit;

constexpr int kMostSpreadTenths = 100;
constexpr Thousandths kLeastTolerance = 1;
constexpr Thousandths kMostTolerance = 10'000;

// "CH=VALUE", CH 1 to 10 or all.
struct ChannelItem
{
    std::optional<int> channel; // nothing: all
    Thousandths value = 0;
};

struct ItemRule
{
    const char *option;
    Unit unit;
    Thousandths low;
    Thousandths high;
    const char *takes;
};

const ItemRule kReference{"--reference",
                          Unit::Degrees,
                          kLowestReference,
                          kHighestReference,
                          "takes CH=DEGREES, CH 1 to 10 or all, DEGREES from -200 to 850 with "
                          "three decimals at most"};
const ItemRule kOhms{"--ohms",
                     Unit::Ohms,
                     1,
                     kHighestOhms,
                     "takes CH=OHMS, CH 1 to 10 or all, the decade box's resistance with three "
                     "decimals at most"};
const ItemRule kCheck{"--check",
                      Unit::Degrees,
                      kLowestReference,
                      kHighestReference,
                      kReference.takes};
const ItemRule kCheckOhms{"--check-ohms", Unit::Ohms, 1, kHighestOhms, kOhms.takes};

std::optional<ChannelItem> channelItem(std::string_view text, const ItemRule &rule)
{
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    const std::string_view name = text.substr(0, equals);
    ChannelItem item;
    const bool all = rules::equalIgnoringCase(name, "all");
    if (!all) {
        item.channel = channelOperand(name);
        if (!item.channel)
            return std::nullopt;
    }
    const auto value = parseThousandths(text.substr(equals + 1), rule.low, rule.high);
    if (!value)
        return std::nullopt;
    item.value = *value;
    return item;
}

// The points of one kind (references or checks) from several options: each channel
// once, and `all` once for the channels not named on their own.
class PointSet
{
public:
    std::string add(const std::vector<std::string> &items, const ItemRule &rule, const char *what)
    {
        for (const std::string &text : items) {
            const ChannelItem item = *channelItem(text, rule); // CLI11 checked it
            const CalibrationPoint point{rule.unit, item.value};
            if (!item.channel) {
                if (m_all)
                    return std::string("'all' has two ") + what;
                m_all = point;
            } else if (!m_single.emplace(*item.channel, point).second) {
                return rules::channelName(*item.channel) + " has two " + what;
            }
        }
        return {};
    }

    ChannelPoints resolved() const
    {
        ChannelPoints points = m_single;
        for (int channel = 1; m_all && channel <= reg::ChannelCount; ++channel)
            points.emplace(channel, *m_all);
        return points;
    }

private:
    ChannelPoints m_single;
    std::optional<CalibrationPoint> m_all;
};

bool isPrintable(const std::string &text)
{
    return std::none_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
}

std::optional<std::string> isoDate(const std::string &text)
{
    const QDate date = QDate::fromString(QString::fromStdString(text), Qt::ISODate);
    if (!date.isValid())
        return std::nullopt;
    return date.toString(Qt::ISODate).toStdString();
}

void addItems(CLI::App &app, const ItemRule &rule, std::vector<std::string> &items)
{
    app.add_option(rule.option, items)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false) // one CH=VALUE a time: the next word is no value of it
        ->check(readBy([&rule](const std::string &text) { return channelItem(text, rule); },
                       rule.takes));
}

} // namespace

void CalibrateOptions::define(CLI::App &app)
{
    addItems(app, kReference, m_references);
    addItems(app, kOhms, m_ohms);
    addItems(app, kCheck, m_checks);
    addItems(app, kCheckOhms, m_checkOhms);
    app.add_option("--reference-file", m_args.referenceFile)->check([](const std::string &path) {
        return path.empty() ? std::string("needs a file name") : std::string();
    });
    app.add_option("--samples", m_args.samples)->check(CLI::Range(kFewestSamples, kMostSamples));
    app.add_option("--max-spread", m_maxSpread)
        ->check(readBy(
            [](const std::string &text) {
                const auto tenths = rules::degreesAsTenths(text);
                return tenths && *tenths >= 0 && *tenths <= kMostSpreadTenths;
            },
            "takes degrees from 0 to 10, one decimal at most"));
    app.add_option("--tolerance", m_tolerance)
        ->check(
            readBy([](const std::string &
                          text) { return parseThousandths(text, kLeastTolerance, kMostTolerance); },
                   "takes degrees from 0.001 to 10, three decimals at most"));
    app.add_flag("--dry-run", m_args.dryRun);
    app.add_option("--record", m_args.recordPath)->check([](const std::string &path) {
        return path.empty() ? std::string("needs a file name") : std::string();
    });
    app.add_option("--reference-id", m_args.referenceId)
        ->check(readBy(isPrintable, "takes text on one line"));
    app.add_option("--reference-due", m_due)->check(readBy(isoDate, "takes a date, YYYY-MM-DD"));
    app.add_option("--technician", m_args.technician)
        ->check(readBy(isPrintable, "takes text on one line"));
}

const std::vector<std::string> &CalibrateOptions::names()
{
    static const std::vector<std::string> names = {"--reference",
                                                   "--ohms",
                                                   "--check",
                                                   "--check-ohms",
                                                   "--reference-file",
                                                   "--samples",
                                                   "--max-spread",
                                                   "--tolerance",
                                                   "--dry-run",
                                                   "--record",
                                                   "--reference-id",
                                                   "--reference-due",
                                                   "--technician"};
    return names;
}

std::string CalibrateOptions::take(const CLI::App &app, CalibrateArgs &args) const
{
    const Micros interval = args.interval; // the common parser's
    args = m_args;
    args.interval = interval;
    PointSet references;
    PointSet checks;
    for (const std::string &error : {references.add(m_references, kReference, "references"),
                                     references.add(m_ohms, kOhms, "references"),
                                     checks.add(m_checks, kCheck, "checks"),
                                     checks.add(m_checkOhms, kCheckOhms, "checks")}) {
        if (!error.empty())
            return error;
    }
    args.references = references.resolved();
    args.checks = checks.resolved();
    if (args.references.empty() && args.checks.empty() && !args.referenceFile)
        return "calibrate needs --reference CH=DEGREES, --ohms CH=OHMS, --reference-file FILE "
               "or --check CH=DEGREES";
    if (app.count("--max-spread") > 0)
        args.maxSpreadTenths = *rules::degreesAsTenths(m_maxSpread);
    if (app.count("--tolerance") > 0)
        args.tolerance = *parseThousandths(m_tolerance, kLeastTolerance, kMostTolerance);
    if (app.count("--reference-due") > 0)
        args.referenceDue = isoDate(m_due);
    return {};
}

std::vector<std::string> readReferenceLines(const std::string &text, ChannelPoints &references)
{
    std::vector<std::string> faults;
    std::vector<std::string> items;
    std::size_t number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        line.erase(0, line.find_first_not_of(" \t"));
        line.erase(line.find_last_not_of(" \t\r") + 1);
        if (line.empty() || line.front() == '#')
            continue;
        const std::string where = "line " + std::to_string(number) + ": ";
        if (!channelItem(line, kReference))
            faults.push_back(where + "'" + line + "': a line " + kReference.takes);
        else
            items.push_back(line);
    }
    PointSet fromFile;
    if (const std::string error = fromFile.add(items, kReference, "references"); !error.empty())
        faults.push_back(error);
    if (faults.empty()) {
        for (const auto &[channel, point] : fromFile.resolved())
            references.emplace(channel, point); // the command line's own stay
    }
    return faults;
}

} // namespace tqm::ctl
