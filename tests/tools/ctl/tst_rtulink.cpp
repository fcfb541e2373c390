// The framing of answers on a scripted line and a manual clock: when an answer ends
// (its length, 3.5 characters of silence), what the response timeout covers, the
// silence before the next request, and retries.
#include "modbusmaster.h"
#include "rtuframe.h"
#include "rtulink.h"
#include "scriptedline.h"

#include <gtest/gtest.h>

namespace tqm::ctl {
namespace {

using namespace std::chrono_literals;
using test::Piece;

// 10 bits a character at 9600 bit/s, the same line as kSilence assumes.
constexpr LineSettings kLine{9600, StopBits::One, Parity::None};
constexpr Micros kTimeout = 500ms;
// 3.5 × 10 / 9600 s = 3645.8 µs, rounded up as frameSilence does.
constexpr Micros kSilence{3646}; // 3.5 characters of 10 bits at 9600 bit/s
const ByteArray kReadTwo = rtu::readRequest(1, 0x0028, 2);
// The answer to kReadTwo: station 1, function 3, byte count 4, two registers and the CRC, 9 bytes
// in all.
const ByteArray kAnswerTwo = AppendCRC({1, 3, 4, 0x00, 0xD7, 0xF8, 0x00});

class Link : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(line.open("line"));
        ASSERT_TRUE(line.configure(kLine));
    }

    // The far end answers every request with these pieces.
    void answerWith(std::vector<Piece> pieces)
    {
        // The pieces are captured by value. A piece's time is an offset from when the request was
        // sent, as the clock checks (sentAt() + 5 ms) show.
        peer = [pieces](const ByteArray &, const LineSettings &) { return pieces; };
    }
    // The time the line records for the index-th request sent.
    SteadyTime sentAt(std::size_t index = 0) const { return line.sent().at(index).at; }

    // Declaration order matters: line uses clock and calls peer, and link uses line and clock, so
    // each one is built after what it uses.
    test::ManualClock clock;
    test::Peer peer;
    // The far end is reached through peer at each request, so answerWith can change it after line
    // is built; an empty peer gives no answer.
    test::ScriptedLine line{clock, [this](const ByteArray &request, const LineSettings &settings) {
                                return peer ? peer(request, settings) : std::vector<Piece>{};
                            }};
    RtuLink link{line, clock, kLine, kTimeout};
};

ByteArray part(const ByteArray &bytes, std::size_t from, std::size_t to)
{
    return ByteArray(bytes.begin() + from, bytes.begin() + to);
}

TEST_F(Link, AnswerEndsWithItsLastByteWithoutWaitingForSilence)
{
    answerWith({{5ms, kAnswerTwo}});
    const auto answer = link.exchange(kReadTwo);
    ASSERT_TRUE(answer.ok()) << answer.fault().message;
    EXPECT_EQ(answer.value(), kAnswerTwo);
    // The answer's length is known from its header, so exchange returns as its last byte arrives
    // at 5 ms, not 3.5 characters later.
    EXPECT_EQ(clock.now(), sentAt() + 5ms);
}

TEST_F(Link, PiecesCloserThanTheSilenceMakeOneAnswer)
{
    // Each gap is kSilence less 1 µs, just short of ending the frame, so three pieces make one
    // 9-byte answer.
    answerWith({{5ms, part(kAnswerTwo, 0, 2)},
                {5ms + kSilence - 1us, part(kAnswerTwo, 2, 6)},
                {5ms + 2 * kSilence - 2us, part(kAnswerTwo, 6, 9)}});
    const auto answer = link.exchange(kReadTwo);
    ASSERT_TRUE(answer.ok()) << answer.fault().message;
    EXPECT_EQ(answer.value(), kAnswerTwo);
}

TEST_F(Link, SilenceOfThreeAndAHalfCharactersEndsTheAnswer)
{
    // A gap of exactly kSilence ends the frame after 4 bytes; that short answer is a BadAnswer at
    // 5 ms + kSilence.
    answerWith({{5ms, part(kAnswerTwo, 0, 4)}, {5ms + kSilence, part(kAnswerTwo, 4, 9)}});
    const auto cut = link.exchange(kReadTwo);
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.fault().kind, FaultKind::BadAnswer) << cut.fault().message;
    EXPECT_EQ(clock.now(), sentAt() + 5ms + kSilence);

    // The rest of the cut answer is dropped; the next answer stands on its own.
    answerWith({{5ms, kAnswerTwo}});
    // The 5 late bytes of the cut answer must not join the next answer.
    const auto next = link.exchange(kReadTwo);
    ASSERT_TRUE(next.ok()) << next.fault().message;
    EXPECT_EQ(next.value(), kAnswerTwo);
}

TEST_F(Link, SilenceEndsAnAnswerOfUnforeseenLength)
{
    // Function 0x2B fits neither the request nor its exception, so only the silence can end this
    // answer.
    const ByteArray odd = AppendCRC({1, 0x2B, 0x0E, 0x01});
    answerWith({{5ms, odd}});
    const auto answer = link.exchange(kReadTwo);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.fault().kind, FaultKind::BadAnswer);
    EXPECT_EQ(clock.now(), sentAt() + 5ms + kSilence);
}

TEST_F(Link, TimeoutRunsFromTheEndOfTheRequestToTheFirstByte)
{
    // The timeout starts once the request's 8 bytes are on the wire (8334 µs at 9600), so a silent
    // far end fails at that plus 500 ms.
    const SteadyTime deadline = clock.now() + rtu::wireTime(kLine, kReadTwo.size()) + kTimeout;
    const auto silent = link.exchange(kReadTwo);
    ASSERT_FALSE(silent.ok());
    EXPECT_EQ(silent.fault().kind, FaultKind::Timeout);
    EXPECT_NE(silent.fault().message.find("station 1 within 500 ms"), std::string::npos);
    EXPECT_EQ(clock.now(), deadline);
}

TEST_F(Link, FirstByteJustInTimeCountsAndTheRestMayComeLater)
{
    // One microsecond before the deadline only the first byte is in; the rest, 3 and 6 ms later,
    // still complete the answer.
    const Micros lastMoment = rtu::wireTime(kLine, kReadTwo.size()) + kTimeout - 1us;
    answerWith({{lastMoment, part(kAnswerTwo, 0, 1)},
                {lastMoment + 3ms, part(kAnswerTwo, 1, 5)},
                {lastMoment + 6ms, part(kAnswerTwo, 5, 9)}});
    const auto answer = link.exchange(kReadTwo);
    ASSERT_TRUE(answer.ok()) << answer.fault().message;
}

TEST_F(Link, FirstByteAtTheDeadlineIsTooLate)
{
    // A first byte exactly at the deadline counts as late: the deadline is exclusive.
    answerWith({{rtu::wireTime(kLine, kReadTwo.size()) + kTimeout, kAnswerTwo}});
    const auto answer = link.exchange(kReadTwo);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.fault().kind, FaultKind::Timeout);
}

TEST_F(Link, NextRequestWaitsForTheSilenceAfterTheAnswer)
{
    answerWith({{5ms, kAnswerTwo}});
    ASSERT_TRUE(link.exchange(kReadTwo).ok());
    const SteadyTime answerEnd = clock.now();
    ASSERT_TRUE(link.exchange(kReadTwo).ok());
    // After a good answer, the next request goes out kSilence after its last byte.
    EXPECT_EQ(sentAt(1), answerEnd + kSilence);
}

TEST_F(Link, NextRequestAfterATimeoutGoesAtOnce)
{
    ASSERT_FALSE(link.exchange(kReadTwo).ok());
    const SteadyTime timedOut = clock.now();
    answerWith({{5ms, kAnswerTwo}});
    ASSERT_TRUE(link.exchange(kReadTwo).ok());
    // After a timeout, no silence is added before the next request.
    EXPECT_EQ(sentAt(1), timedOut);
}

TEST_F(Link, BytesWaitingBeforeTheRequestAreDropped)
{
    // Three stale bytes waiting before the request must not be read as the start of the answer.
    line.arriveAt(clock.now(), {0x01, 0x03, 0x04});
    answerWith({{5ms, kAnswerTwo}});
    const auto answer = link.exchange(kReadTwo);
    ASSERT_TRUE(answer.ok()) << answer.fault().message;
}

TEST_F(Link, ExceptionIsAFaultWithItsCodeAndMeaning)
{
    // 0x83 is the exception form of function 3, with code 02.
    answerWith({{5ms, AppendCRC({1, 0x83, 0x02})}});
    const auto answer = link.exchange(kReadTwo);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.fault().kind, FaultKind::Exception);
    EXPECT_EQ(answer.fault().exceptionCode, 0x02);
    EXPECT_NE(answer.fault().message.find("exception 02 (illegal data address)"), std::string::npos)
        << answer.fault().message;
}

TEST_F(Link, DamagedAnswerIsACrcFault)
{
    ByteArray damaged = kAnswerTwo;
    // One bit of a data byte is flipped, so the CRC no longer fits.
    damaged[4] ^= 0x10;
    answerWith({{5ms, damaged}});
    const auto answer = link.exchange(kReadTwo);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.fault().kind, FaultKind::BadCrc);
}

TEST_F(Link, LostDeviceFailsTheLine)
{
    // The scripted line is made to report the device as gone.
    line.lineGone = true;
    const auto answer = link.exchange(kReadTwo);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.fault().kind, FaultKind::LineFailed);
    EXPECT_NE(answer.fault().message.find("the device is gone"), std::string::npos);
}

TEST_F(Link, ObserverSeesEachFrameAtItsTime)
{
    struct Seen
    {
        FrameEvent::Direction direction;
        ByteArray bytes;
        SteadyTime at;
        std::string note;
    };
    std::vector<Seen> seen;
    // The observer gets the sent frame and the received frame, each with its time and a note.
    link.setObserver([&](const FrameEvent &event) {
        seen.push_back({event.direction, event.bytes, event.at, std::string(event.note)});
    });
    ByteArray damaged = kAnswerTwo;
    damaged.back() ^= 0x01;
    answerWith({{5ms, damaged}});
    link.exchange(kReadTwo);

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].direction, FrameEvent::Direction::Sent);
    EXPECT_EQ(seen[0].bytes, kReadTwo);
    EXPECT_EQ(seen[0].at, sentAt());
    EXPECT_EQ(seen[1].direction, FrameEvent::Direction::Received);
    EXPECT_EQ(seen[1].bytes, damaged);
    // The received frame is stamped 5 ms after the sent one, as scripted, and its note is "bad
    // CRC".
    EXPECT_EQ(seen[1].at - seen[0].at, 5ms);
    EXPECT_EQ(seen[1].note, "bad CRC");
}

class Master : public Link
{
protected:
    // The far end stays silent for the first `silentRequests` requests.
    void answerAfter(int silentRequests, ByteArray answer)
    {
        // count is mutable state kept inside the stored peer, so it counts across requests; from
        // the (silentRequests + 1)-th request on, the answer comes 5 ms after sending.
        peer = [silentRequests, answer, count = 0](const ByteArray &, const LineSettings &) mutable {
            return ++count > silentRequests ? std::vector<Piece>{{5ms, answer}}
                                            : std::vector<Piece>{};
        };
    }
};

TEST_F(Master, TriesAgainAfterSilence)
{
    // The second argument is the number of retries: 1 allows two tries.
    ModbusMaster master(link, 1);
    answerAfter(1, kAnswerTwo);
    const auto values = master.readRegisters(1, 0x0028, 2);
    ASSERT_TRUE(values.ok()) << values.fault().message;
    EXPECT_EQ(values.value(), (std::vector<std::uint16_t>{0x00D7, 0xF800}));
    // The first request gets no answer and the second does: two requests sent.
    EXPECT_EQ(line.sent().size(), 2u);
}

TEST_F(Master, GivesUpAfterItsRetriesAndSaysHowOftenItTried)
{
    // 2 retries mean 3 attempts, all silent here; the fault is a timeout that names the 3
    // attempts.
    ModbusMaster master(link, 2);
    answerAfter(3, kAnswerTwo);
    const auto values = master.readRegisters(1, 0x0028, 2);
    ASSERT_FALSE(values.ok());
    EXPECT_EQ(values.fault().kind, FaultKind::Timeout);
    EXPECT_NE(values.fault().message.find("(3 attempts)"), std::string::npos);
    EXPECT_EQ(line.sent().size(), 3u);
}

TEST_F(Master, WithoutRetriesAsksOnce)
{
    // No retries: a single silent try ends the call.
    ModbusMaster master(link, 0);
    answerAfter(1, kAnswerTwo);
    EXPECT_FALSE(master.readRegisters(1, 0x0028, 2).ok());
    EXPECT_EQ(line.sent().size(), 1u);
}

TEST_F(Master, TakesAnExceptionAsTheModulesLastWord)
{
    ModbusMaster master(link, 3);
    // 0x86 is the exception form of function 6, with code 03; it is not retried even though 3
    // retries are allowed.
    answerWith({{5ms, AppendCRC({1, 0x86, 0x03})}});
    const auto written = master.writeRegister(1, 0x001E, 0);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.fault().kind, FaultKind::Exception);
    EXPECT_EQ(line.sent().size(), 1u);
}

} // namespace
} // namespace tqm::ctl
