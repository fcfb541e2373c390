// SPDX-License-Identifier: GPL-3.0-or-later
// The times of the rows, records and traces: local time with the offset that makes
// them unambiguous, in every zone the tool may run in.
#include "output/timetext.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace tqm::ctl {
namespace {

// The zone of the process for one test, the one before it afterwards.
class Zone
{
public:
    explicit Zone(const char *zone)
    {
        if (const char *before = std::getenv("TZ"))
            m_before = before;
        set(zone);
    }
    ~Zone()
    {
        if (m_before)
            set(m_before->c_str());
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    static void set(const char *zone)
    {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    std::optional<std::string> m_before;
};

// 2024-05-01T11:53:22.517999Z
const WallTime kMayDay{std::chrono::microseconds(1'714'564'402'517'999)};
// 2024-01-15T08:00:00.004Z
const WallTime kWinter{std::chrono::microseconds(1'705'305'600'004'000)};

TEST(IsoTimestamps, CarryTheLocalOffsetAndMilliseconds)
{
    struct Case
    {
        const char *zone;
        WallTime time;
        const char *text;
    };
    const Case cases[] = {
        {"UTC", kMayDay, "2024-05-01T11:53:22.517+00:00"},
        {"Europe/Berlin", kMayDay, "2024-05-01T13:53:22.517+02:00"},
        {"Europe/Berlin", kWinter, "2024-01-15T09:00:00.004+01:00"},
        {"Asia/Kolkata", kMayDay, "2024-05-01T17:23:22.517+05:30"},
        {"America/St_Johns", kMayDay, "2024-05-01T09:23:22.517-02:30"},
        {"America/New_York", kWinter, "2024-01-15T03:00:00.004-05:00"},
        // An offset with seconds (a local mean time), which ISO 8601 cannot write:
        // the time is given at the whole minute nearest to it, so that the instant
        // stays exact.
        {"LMT-0:00:15", kMayDay, "2024-05-01T11:53:22.517+00:00"},
        {"LMT-0:19:32", kMayDay, "2024-05-01T12:13:22.517+00:20"},
        {"LMT+0:44:30", kMayDay, "2024-05-01T11:08:22.517-00:45"},
    };
    for (const Case &row : cases) {
        const Zone zone(row.zone);
        EXPECT_EQ(isoTimestamp(row.time), row.text) << row.zone;
    }
}

TEST(Durations, HaveThreeDigitsAndNeverAnExponent)
{
    using namespace std::chrono_literals;
    const std::pair<Micros, const char *> cases[] = {
        {0us, "0 s"},
        {500ms, "0.5 s"},
        {2310ms, "2.31 s"},
        {30s, "30 s"},
        {26042us, "0.026 s"},
        {99500ms, "99.5 s"},
        {1000s, "1000 s"},
        {123456ms, "123 s"},
        {3600s, "3600 s"},
        {50us, "50 µs"},
    };
    for (const auto &[duration, text] : cases)
        EXPECT_EQ(durationText(duration), text) << duration.count() << " µs";
}

} // namespace
} // namespace tqm::ctl
