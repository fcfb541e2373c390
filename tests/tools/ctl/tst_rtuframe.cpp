// Frames the tool builds and the checks every answer must pass, and the timing
// figures of the line the framing relies on.
#include "rtuframe.h"
#include "scriptedline.h"

#include <gtest/gtest.h>

namespace tqm::ctl {
namespace {

// 9600 bit/s, one stop bit, no parity: 10 bits a character, as the timing figures below count
// them.
constexpr LineSettings kLine8N1{9600, StopBits::One, Parity::None};

// name becomes the suffix of the test's name; silenceMicros is the expected silence in
// microseconds.
struct TimingCase
{
    const char *name;
    LineSettings line;
    long long silenceMicros;
};

class FrameSilence : public ::testing::TestWithParam<TimingCase>
{};

TEST_P(FrameSilence, IsThreeAndAHalfCharactersRoundedUpOrTheFloorAbove19200)
{
    // frameSilence's count is in microseconds.
    EXPECT_EQ(rtu::frameSilence(GetParam().line).count(), GetParam().silenceMicros);
}

// Up to 19200 bit/s the silence is 3.5 characters rounded up, for example 3.5 × 10 / 1200 s =
// 29166.7 µs → 29167, and 3.5 × 10 / 19200 s = 1822.9 µs → 1823. Above 19200, the floor of 1750 µs
// applies whatever the bits.
INSTANTIATE_TEST_SUITE_P(Rates,
                         FrameSilence,
                         ::testing::Values(
                             // 3.5 × 10 bits / 9600 = 3645.8 µs
                             TimingCase{"b9600_8N1", kLine8N1, 3646},
                             // a parity bit or a second stop bit makes 11 bits: 4010.4 µs
                             TimingCase{"b9600_8E1", {9600, StopBits::One, Parity::Even}, 4011},
                             TimingCase{"b9600_8N2", {9600, StopBits::Two, Parity::None}, 4011},
                             TimingCase{"b1200_8N1", {1200, StopBits::One, Parity::None}, 29167},
                             TimingCase{"b19200_8N1", {19200, StopBits::One, Parity::None}, 1823},
                             TimingCase{"b38400_8N1", {38400, StopBits::One, Parity::None}, 1750},
                             TimingCase{"b115200_8O2", {115200, StopBits::Two, Parity::Odd}, 1750}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(WireTime, CountsEveryBitOfEveryCharacter)
{
    // Rounded up as well: 80 bits / 9600 = 8333.3 µs → 8334. With even parity and two stop bits a
    // character is 12 bits, so 300 bits give exactly 31250 µs. No characters take no time.
    EXPECT_EQ(rtu::wireTime(kLine8N1, 8).count(), 8334);   // 80 bits
    EXPECT_EQ(rtu::wireTime(kLine8N1, 25).count(), 26042); // 250 bits
    EXPECT_EQ(rtu::wireTime({9600, StopBits::Two, Parity::Even}, 25).count(), 31250);
    EXPECT_EQ(rtu::wireTime(kLine8N1, 0).count(), 0);
}

TEST(Requests, AreTheModbusFramesWithTheirCrc)
{
    // readRequest(station, address, count): station 01, function 03, address 00 28, count 00 0A,
    // then the two CRC bytes.
    EXPECT_EQ(GetHEXString(rtu::readRequest(1, 0x0028, 10)), "01 03 00 28 00 0A 45 C5");
    EXPECT_EQ(GetHEXString(rtu::readRequest(1, 0x0300, 1)), "01 03 03 00 00 01 84 4E");
    // writeSingleRequest(station, address, value): station 00, function 06, address 02 F8, value
    // FF FB, then the CRC.
    EXPECT_EQ(GetHEXString(rtu::writeSingleRequest(0, 0x02F8, 0xFFFB)), "00 06 02 F8 FF FB 08 21");
    const ByteArray all = rtu::writeMultipleRequest(1, 0x0258, std::vector<std::uint16_t>(10, 1));
    // 29 bytes: 7 of header (station, function 10, address, count 00 0A, byte count 14 = 20), then
    // 20 data bytes and 2 of CRC.
    ASSERT_EQ(all.size(), 29u);
    EXPECT_EQ(GetHEXString(ByteArray(all.begin(), all.begin() + 7)), "01 10 02 58 00 0A 14");
    EXPECT_EQ(all[27], 0xD8);
    EXPECT_EQ(all[28], 0x65);
}

TEST(ExpectedAnswerLength, FollowsTheRequestOnceTheFunctionByteIsIn)
{
    const ByteArray readTen = rtu::readRequest(1, 0x0028, 10);
    const ByteArray readOne = rtu::readRequest(1, 0x001E, 1);
    const ByteArray writeOne = rtu::writeSingleRequest(1, 0x001E, 2);
    const ByteArray writeTen = rtu::writeMultipleRequest(1, 0x0258, std::vector<std::uint16_t>(10));

    // With only the station byte in, the length cannot be known yet.
    EXPECT_EQ(rtu::expectedAnswerLength(readTen, {0x01}), std::nullopt);
    // Reading ten registers: 3 header bytes + 20 data + 2 CRC = 25. One register with its byte
    // count 2 gives 3 + 2 + 2 = 7. Both writes answer with 8 bytes, and an exception (function +
    // 0x80) with 5: station, function, code and CRC.
    EXPECT_EQ(rtu::expectedAnswerLength(readTen, {0x01, 0x03}), 25u);
    EXPECT_EQ(rtu::expectedAnswerLength(readOne, {0x01, 0x03, 0x02}), 7u);
    EXPECT_EQ(rtu::expectedAnswerLength(writeOne, {0x01, 0x06}), 8u);
    EXPECT_EQ(rtu::expectedAnswerLength(writeTen, {0x01, 0x10}), 8u);
    EXPECT_EQ(rtu::expectedAnswerLength(readTen, {0x01, 0x83}), 5u);
    EXPECT_EQ(rtu::expectedAnswerLength(writeTen, {0x01, 0x90}), 5u);
    // A function byte that fits neither: only the silence can end such an answer.
    EXPECT_EQ(rtu::expectedAnswerLength(readTen, {0x01, 0x06}), std::nullopt);
    // An exception of a function other than the request's gives no length either.
    EXPECT_EQ(rtu::expectedAnswerLength(readTen, {0x01, 0x86}), std::nullopt);
}

// whyContains must appear in the verdict's text; an empty one is found in any string, so it checks
// nothing for the good cases.
struct CheckCase
{
    const char *name;
    ByteArray request;
    ByteArray answer;
    rtu::Verdict verdict;
    const char *whyContains;
};

class AnswerCheck : public ::testing::TestWithParam<CheckCase>
{};

TEST_P(AnswerCheck, JudgesTheAnswerAgainstItsRequest)
{
    const CheckCase &row = GetParam();
    const rtu::AnswerCheck check = rtu::checkAnswer(row.request, row.answer);
    EXPECT_EQ(check.verdict, row.verdict) << check.why;
    EXPECT_NE(check.why.find(row.whyContains), std::string::npos) << check.why;
}

// Shared requests: read one register at 0x001E, write 7 there, and write ten registers of 1 from
// 0x0258.
const ByteArray kReadOne = rtu::readRequest(1, 0x001E, 1);
const ByteArray kWriteOne = rtu::writeSingleRequest(1, 0x001E, 7);
const ByteArray kWriteTen = rtu::writeMultipleRequest(1, 0x0258, std::vector<std::uint16_t>(10, 1));

// Flips the lowest bit of the last byte, which is part of the CRC.
ByteArray flippedLast(ByteArray frame)
{
    frame.back() ^= 0x01;
    return frame;
}

// Some of the figures: two registers need 3 + 4 + 2 = 9 bytes, so a 7-byte answer is short; a byte
// count of 2 where the request needs 4 is named; one register needs 7 bytes, so trailing noise
// makes 8; a write answer must echo the request.
INSTANTIATE_TEST_SUITE_P(
    Answers,
    AnswerCheck,
    ::testing::Values(
        CheckCase{"goodRead", kReadOne, AppendCRC({1, 3, 2, 0, 5}), rtu::Verdict::Good, ""},
        CheckCase{"goodWrite", kWriteOne, kWriteOne, rtu::Verdict::Good, ""},
        CheckCase{"goodWriteMultiple",
                  kWriteTen,
                  AppendCRC({1, 0x10, 0x02, 0x58, 0x00, 0x0A}),
                  rtu::Verdict::Good,
                  ""},
        CheckCase{"exception", kReadOne, AppendCRC({1, 0x83, 0x02}), rtu::Verdict::Exception, ""},
        CheckCase{"badCrc",
                  kReadOne,
                  flippedLast(AppendCRC({1, 3, 2, 0, 5})),
                  rtu::Verdict::BadCrc,
                  "CRC"},
        CheckCase{"otherStation",
                  kReadOne,
                  AppendCRC({2, 3, 2, 0, 5}),
                  rtu::Verdict::BadAnswer,
                  "from station 2"},
        CheckCase{"otherFunction",
                  kReadOne,
                  AppendCRC({1, 4, 2, 0, 5}),
                  rtu::Verdict::BadAnswer,
                  "function 04"},
        CheckCase{"exceptionOfOtherFunction",
                  kReadOne,
                  AppendCRC({1, 0x86, 0x02}),
                  rtu::Verdict::BadAnswer,
                  "function 86"},
        CheckCase{"byteCountWrong",
                  rtu::readRequest(1, 0x0028, 2),
                  AppendCRC({1, 3, 2, 0, 5, 0, 6}),
                  rtu::Verdict::BadAnswer,
                  "byte count 2"},
        CheckCase{"fewerRegisters",
                  rtu::readRequest(1, 0x0028, 2),
                  AppendCRC({1, 3, 2, 0, 5}),
                  rtu::Verdict::BadAnswer,
                  "7 bytes where 9"},
        CheckCase{"trailingNoise",
                  kReadOne,
                  [] {
                      // A correct answer with one byte too many after its CRC.
                      ByteArray noisy = AppendCRC({1, 3, 2, 0, 5});
                      noisy.push_back(0xFF);
                      return noisy;
                  }(),
                  rtu::Verdict::BadAnswer,
                  "8 bytes where 7"},
        CheckCase{"tooShort", kReadOne, {1, 3, 2}, rtu::Verdict::BadAnswer, "incomplete"},
        CheckCase{"writeEchoOtherValue",
                  kWriteOne,
                  AppendCRC({1, 6, 0x00, 0x1E, 0x00, 0x08}),
                  rtu::Verdict::BadAnswer,
                  "does not repeat"},
        CheckCase{"writeMultipleOtherCount",
                  kWriteTen,
                  AppendCRC({1, 0x10, 0x02, 0x58, 0x00, 0x09}),
                  rtu::Verdict::BadAnswer,
                  "does not repeat"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AnswerCheck, NamesTheExceptionCode)
{
    // The exception code is the third byte, 03.
    const auto check = rtu::checkAnswer(kReadOne, AppendCRC({1, 0x83, 0x03}));
    EXPECT_EQ(check.exceptionCode, 0x03);
}

TEST(RegistersOf, ReadsHighByteFirst)
{
    // Byte count 4, then F8 00 and 01 2C: each register high byte first, giving 0xF800 and 0x012C.
    const ByteArray answer = AppendCRC({1, 3, 4, 0xF8, 0x00, 0x01, 0x2C});
    EXPECT_EQ(rtu::registersOf(answer), (std::vector<std::uint16_t>{0xF800, 0x012C}));
}

} // namespace
} // namespace tqm::ctl
