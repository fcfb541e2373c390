// SPDX-License-Identifier: GPL-3.0-or-later
// The silences of a serial line on a clock of the test's own, exact to the
// microsecond: 3.5 characters between frames, the quiet after a garbled exchange and
// after the success that follows it, and bytes that keep coming (noise) holding the
// line for twice a whole answer's time at most.
#include "line/linesilence.h"

#include <gtest/gtest.h>

namespace tqm::ctl {
namespace {

using namespace std::chrono_literals;

// 9600 bit/s 8N1: a character is 1041.7 µs.
constexpr LineSettings k9600{};
constexpr auto kTimeout = 500ms;
constexpr std::size_t kTenRegisters = 25; // the answer to a read of ten, on the wire
constexpr Micros kAnswerOnTheWire = 26042us;
constexpr Micros kWholeAnswer = kAnswerOnTheWire + kTimeout;
constexpr std::uint8_t kStation = 1;

class Silence : public ::testing::Test
{
protected:
    // A request at `at`, and the end of its exchange `took` later: with its answer,
    // unless garbled.
    void exchange(SteadyTime at, Micros took, bool garbled, std::uint8_t station = kStation)
    {
        silence.sent(at, 8);
        if (!garbled)
            silence.received(at + took, kTenRegisters);
        silence.exchangeEnded(at + took, garbled, station, kTenRegisters);
    }
    // Times as offsets from the start, which the test's output shows.
    Micros sinceStart(SteadyTime at) const
    {
        return std::chrono::duration_cast<Micros>(at - start);
    }
    Micros nextTurn() const { return sinceStart(silence.nextTurn()); }

    const SteadyTime start = SteadyTime(1h);
    LineSilence silence{k9600, kTimeout, start};
};

TEST_F(Silence, ARequestFollowsTheAnswerBeforeAfterThreeAndAHalfCharacters)
{
    silence.sent(start, 8);
    const SteadyTime answered = start + 40ms;
    silence.received(answered, kTenRegisters);
    silence.exchangeEnded(answered, false, kStation, kTenRegisters);
    EXPECT_EQ(nextTurn(), sinceStart(answered + 3646us));
    EXPECT_EQ(silence.takeTurn(answered + 3646us), std::nullopt);
}

TEST_F(Silence, AGarbledExchangeIsFollowedByAWholeAnswersTimeOfQuiet)
{
    const SteadyTime failed = start + kTimeout;
    exchange(start, kTimeout, true);
    EXPECT_EQ(nextTurn(), sinceStart(failed + kWholeAnswer)) << "nothing came";

    // The late answer comes 100 ms after the timeout: the quiet counts from it.
    silence.received(failed + 100ms, kTenRegisters);
    EXPECT_EQ(nextTurn(), sinceStart(failed + 100ms + kWholeAnswer));
    EXPECT_EQ(silence.takeTurn(failed + 100ms + kWholeAnswer), std::nullopt) << "no noise";
}

TEST_F(Silence, BytesThatKeepComingHoldTheLineTwiceAWholeAnswersTimeAtMost)
{
    const SteadyTime failed = start + kTimeout;
    exchange(start, kTimeout, true);
    std::size_t bytes = 0;
    for (auto at = failed + 30ms; at <= failed + 2 * kWholeAnswer; at += 30ms) {
        silence.received(at, 1);
        ++bytes;
    }
    const SteadyTime turn = failed + 2 * kWholeAnswer;
    EXPECT_EQ(nextTurn(), sinceStart(turn));
    const auto noise = silence.takeTurn(turn);
    ASSERT_TRUE(noise);
    EXPECT_EQ(noise->bytes, bytes);
    EXPECT_EQ(noise->during, 2 * kWholeAnswer);

    // Noise between requests that need no quiet is bounded alike.
    exchange(turn, 40ms, false, 2);
    const SteadyTime ended = turn + 40ms;
    for (auto at = ended; at <= ended + 2 * kWholeAnswer; at += 1ms)
        silence.received(at, 1);
    EXPECT_EQ(nextTurn(), sinceStart(ended + 2 * kWholeAnswer));
    EXPECT_TRUE(silence.takeTurn(ended + 2 * kWholeAnswer));
}

// The retry took the first attempt's late answer: its own may follow.
TEST_F(Silence, TheSuccessAfterAGarbledExchangeOfTheSameRequestIsFollowedByQuietToo)
{
    exchange(start, kTimeout, true);
    SteadyTime at = silence.nextTurn();
    ASSERT_EQ(silence.takeTurn(at), std::nullopt);
    exchange(at, 40ms, false);
    EXPECT_EQ(nextTurn(), sinceStart(at + 40ms + kWholeAnswer));
    silence.received(at + 100ms, kTenRegisters);
    EXPECT_EQ(nextTurn(), sinceStart(at + 100ms + kWholeAnswer));

    at = silence.nextTurn();
    ASSERT_EQ(silence.takeTurn(at), std::nullopt);
    exchange(at, 40ms, false);
    EXPECT_EQ(nextTurn(), sinceStart(at + 40ms + 3646us)) << "once only";
}

// Another station's answer cannot be the one the garbled exchange waited for.
TEST_F(Silence, TheSuccessOfAnotherStationAfterAGarbledExchangeNeedsNoQuiet)
{
    exchange(start, kTimeout, true);
    const SteadyTime at = silence.nextTurn();
    ASSERT_EQ(silence.takeTurn(at), std::nullopt);
    exchange(at, 40ms, false, 2);
    EXPECT_EQ(nextTurn(), sinceStart(at + 40ms + 3646us));
}

struct SilenceCase
{
    LineSettings line;
    Micros silence;
};

TEST(FrameSilence, IsThreeAndAHalfCharactersUpTo19200)
{
    const SilenceCase cases[] = {
        {{9600, StopBits::One, Parity::None}, 3646us}, // 3.5 × 10 bits
        {{9600, StopBits::One, Parity::Even}, 4011us}, // 3.5 × 11 bits
        {{9600, StopBits::Two, Parity::Odd}, 4375us},  // 3.5 × 12 bits
        {{1200, StopBits::One, Parity::None}, 29167us},
        {{19200, StopBits::One, Parity::None}, 1823us},
        {{38400, StopBits::One, Parity::None}, 1750us}, // fixed above 19200
        {{115200, StopBits::Two, Parity::Even}, 1750us},
    };
    for (const SilenceCase &row : cases)
        EXPECT_EQ(frameSilence(row.line), row.silence) << describe(row.line);
    EXPECT_EQ(wireTime(k9600, kTenRegisters), kAnswerOnTheWire);
}

} // namespace
} // namespace tqm::ctl
