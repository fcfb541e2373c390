// SPDX-License-Identifier: GPL-3.0-or-later
#include "codec/codec.h"
#include "support/rowname.h"

#include <gtest/gtest.h>

#include <string>

namespace tqm {
namespace {

// When the test text is malformed, the current test is failed and an empty array is returned, so
// the test still runs to its end.
ByteArray bytesOf(const std::string &hexText)
{
    const auto bytes = GetByteArrForHexString(hexText, " ");
    EXPECT_TRUE(bytes.has_value()) << hexText;
    return bytes.value_or(ByteArray{});
}

// Renders the built frame as hex, or "<malformed>" when GetFrameForHexString refuses the text, so
// a refusal shows up as a readable mismatch in EXPECT_EQ.
std::string frameText(const std::string &request)
{
    const auto frame = GetFrameForHexString(request);
    return frame ? GetHEXString(*frame) : std::string("<malformed>");
}

// Frames that this code did not compute. The first rows are the worked examples the
// module's documentation gives; the rest come from pymodbus, regenerated with:
//   /usr/bin/python3 -c "from pymodbus.framer.rtu_framer import ModbusRtuFramer as F;
//     from pymodbus.factory import ClientDecoder as D;
//     from pymodbus.register_read_message import ReadHoldingRegistersRequest as R;
//     print(F(D()).buildPacket(R(0x1E, 1, unit=17)).hex(' ').upper())"
// (WriteSingleRegisterRequest, WriteMultipleRegistersRequest and
// ReadHoldingRegistersResponse from pymodbus.register_*_message for the other rows).
struct FrameRow
{
    const char *request;
    const char *frame;
};

// Some rows repeat the same request in lower and upper case ("2c" and "2C"). Both must give the
// same frame, which is always printed in upper case.
const FrameRow kFrames[] = {
    {"01 03 00 28 00 0A", "01 03 00 28 00 0A 45 C5"},
    {"01 03 00 28 00 01", "01 03 00 28 00 01 04 02"},
    {"01 03 00 2c 00 01", "01 03 00 2C 00 01 45 C3"},
    {"01 03 00 2C 00 01", "01 03 00 2C 00 01 45 C3"},
    {"00 03 00 00 00 05", "00 03 00 00 00 05 84 18"},
    {"01 06 00 1F 00 05", "01 06 00 1F 00 05 78 0F"},
    // pymodbus
    {"11 03 00 1E 00 01", "11 03 00 1E 00 01 E6 9C"},
    {"00 06 02 F8 FF FB", "00 06 02 F8 FF FB 08 21"},
    {"01 10 02 58 00 0A 14 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01",
     "01 10 02 58 00 0A 14 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01 D8 65"},
    {"01 03 02 00 FD", "01 03 02 00 FD 79 C5"},
    {"01 03 14 F8 00 00 FD FF C9 00 00 01 2C 00 01 00 02 00 03 00 04 00 05",
     "01 03 14 F8 00 00 FD FF C9 00 00 01 2C 00 01 00 02 00 03 00 04 00 05 4C 4C"},
};

class FrameVectors : public ::testing::TestWithParam<FrameRow>
{};

// Builds the frame two ways, from the text and by AppendCRC over the parsed bytes, and each must
// equal the frame taken from outside this code.
TEST_P(FrameVectors, BuilderMatchesIndependentFrame)
{
    EXPECT_EQ(frameText(GetParam().request), GetParam().frame);
    EXPECT_EQ(GetHEXString(AppendCRC(bytesOf(GetParam().request))), GetParam().frame);
}

// Each bit is flipped, checked and flipped back, so every check sees exactly one corrupted bit,
// CRC bytes included. An 8-byte frame gives 64 checks.
TEST_P(FrameVectors, CheckAcceptsFrameAndRejectsEveryFlippedBit)
{
    ByteArray frame = bytesOf(GetParam().frame);
    const int n = static_cast<int>(frame.size());
    EXPECT_TRUE(CheckCRC(frame, n));
    for (int index = 0; index < n; ++index) {
        for (int bit = 0; bit < 8; ++bit) {
            frame[index] ^= static_cast<std::uint8_t>(1 << bit);
            EXPECT_FALSE(CheckCRC(frame, n)) << "byte " << index << " bit " << bit;
            frame[index] ^= static_cast<std::uint8_t>(1 << bit);
        }
    }
}

// RowNamedBy names each instance after its request text, so a failure shows which request failed.
INSTANTIATE_TEST_SUITE_P(Codec,
                         FrameVectors,
                         ::testing::ValuesIn(kFrames),
                         test::RowNamedBy<&FrameRow::request>());

// GetCRC splits the register into the `low` and `high` bytes. Over the nine ASCII digits these are
// 0x37 and 0x4B.
TEST(GetCRC, CheckValueOverAsciiDigits)
{
    const ByteArray digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    std::uint8_t low = 0, high = 0;
    GetCRC(digits, 9, low, high);
    EXPECT_EQ(low, 0x37);
    EXPECT_EQ(high, 0x4B);
}

// A count of zero or below takes in no bytes, so the register keeps its start value and both bytes
// are 0xFF.
TEST(GetCRC, NoBytesGiveInitialRegister)
{
    const ByteArray data = {0x01, 0x02};
    for (int nums : {0, -1, -32768}) {
        std::uint8_t low = 0, high = 0;
        GetCRC(data, nums, low, high);
        EXPECT_EQ(low, 0xFF) << nums;
        EXPECT_EQ(high, 0xFF) << nums;
    }
}

// The outputs alias bytes 6 and 7 of the input. Because only the first 6 bytes are read, the old
// AA BB are replaced by 45 C5, the same CRC as the first row of kFrames.
TEST(GetCRC, CoversOnlyLeadingBytesAndMayWriteIntoTheArray)
{
    ByteArray frame = {0x01, 0x03, 0x00, 0x28, 0x00, 0x0A, 0xAA, 0xBB};
    GetCRC(frame, 6, frame[6], frame[7]);
    EXPECT_EQ(GetHEXString(frame), "01 03 00 28 00 0A 45 C5");
}

// A count of 1000 over 6 bytes gives 45 C5, the CRC of those 6 bytes alone, so the count is
// bounded by the array size.
TEST(GetCRC, CountBeyondTheArrayReadsOnlyTheArray)
{
    const ByteArray request = bytesOf("01 03 00 28 00 0A");
    std::uint8_t low = 0, high = 0;
    GetCRC(request, 1000, low, high);
    EXPECT_EQ(low, 0x45);
    EXPECT_EQ(high, 0xC5);
}

// Two bytes or fewer cannot hold data plus a two-byte CRC, so those counts are refused. "01 7E 80"
// is one byte followed by its CRC and passes at a count of 3.
TEST(CheckCRC, ShortCountsAreFalse)
{
    const ByteArray frame = bytesOf("01 7E 80");
    for (int nums : {-1, 0, 1, 2})
        EXPECT_FALSE(CheckCRC(frame, nums)) << nums;
    EXPECT_TRUE(CheckCRC(frame, 3));
}

TEST(CheckCRC, WorkedAnswerAndItsCorruption)
{
    // Changing only the last CRC byte, from 07 to 06, is enough to fail the check.
    EXPECT_TRUE(CheckCRC(bytesOf("01 03 02 00 FA 38 07"), 7));
    EXPECT_FALSE(CheckCRC(bytesOf("01 03 02 00 FA 38 06"), 7));
}

// A count of 7 leaves the 55 66 trailer out. A count of 9 reads 55 66 as the CRC, which does not
// match. A count past a 3-byte array is false, not a read past its end.
TEST(CheckCRC, IgnoresBytesFromNumsOn)
{
    const ByteArray withTrailer = bytesOf("01 03 02 00 FA 38 07 55 66");
    EXPECT_TRUE(CheckCRC(withTrailer, 7));
    EXPECT_FALSE(CheckCRC(withTrailer, 9));
    EXPECT_FALSE(CheckCRC(bytesOf("01 03 02"), 7)) << "count beyond the array";
}

TEST(GetHEXString, Forms)
{
    // Each byte is two upper-case digits, joined by single spaces with none at the ends; an empty
    // array gives an empty string.
    EXPECT_EQ(GetHEXString({0x0A}), "0A");
    EXPECT_EQ(GetHEXString({}), "");
    EXPECT_EQ(GetHEXString({0x00, 0xff, 0x5c}), "00 FF 5C");
}

struct ParseRow
{
    const char *text;
    std::optional<ByteArray> bytes;
};

class HexTextParsing : public ::testing::TestWithParam<ParseRow>
{};

TEST_P(HexTextParsing, OneByteAPieceOrFailure)
{
    // Comparing the optionals checks both the parsed bytes and the nullopt that refused text must
    // give.
    EXPECT_EQ(GetByteArrForHexString(GetParam().text, " "), GetParam().bytes)
        << '"' << GetParam().text << '"';
}

// Accepted pieces have one or two hex digits in either case, with spaces allowed at the ends.
// Refused: empty or all-space text, doubled delimiters, non-hex digits, three digits, signs, tabs
// and a 0x prefix.
INSTANTIATE_TEST_SUITE_P(Codec,
                         HexTextParsing,
                         ::testing::Values(ParseRow{"01 03 00 28 00 0A",
                                                    ByteArray{1, 3, 0, 0x28, 0, 0x0A}},
                                           ParseRow{" 0a ff ", ByteArray{0x0A, 0xFF}},
                                           ParseRow{"   7   ", ByteArray{0x07}},
                                           ParseRow{"2c 2D", ByteArray{0x2C, 0x2D}},
                                           ParseRow{"", std::nullopt},
                                           ParseRow{"    ", std::nullopt},
                                           ParseRow{"01  02", std::nullopt},
                                           ParseRow{"01 0G", std::nullopt},
                                           ParseRow{"100", std::nullopt},
                                           ParseRow{"01 -1", std::nullopt},
                                           ParseRow{"01 +1", std::nullopt},
                                           ParseRow{"01\t02", std::nullopt},
                                           ParseRow{"0x1", std::nullopt}),
                         test::RowNamedBy<&ParseRow::text>());

TEST(GetByteArrForHexString, OtherDelimiters)
{
    // The delimiter can be several characters long, and ", " splits only on the whole pair. An
    // empty delimiter refuses the text.
    EXPECT_EQ(GetByteArrForHexString("01,02,ff", ","), (ByteArray{1, 2, 0xFF}));
    EXPECT_EQ(GetByteArrForHexString("01, 02", ", "), (ByteArray{1, 2}));
    EXPECT_EQ(GetByteArrForHexString("01 02", ""), std::nullopt);
}

TEST(GetByteArrForHexString, StopsAtTheEndOfAnUnterminatedView)
{
    // The view ends inside a longer buffer: nothing past its end may be read.
    const std::string buffer = "01 02 03 04";
    // The view "01 0" ends inside the second piece. The parser must take the view's end as the end
    // of that piece, giving 0x00, and not read the "2" beyond it.
    EXPECT_EQ(GetByteArrForHexString(std::string_view(buffer).substr(0, 4), " "),
              (ByteArray{0x01, 0x00})); // "01 0": the second piece is the single digit 0
    EXPECT_EQ(GetByteArrForHexString(std::string_view(buffer).substr(0, 5), " "), (ByteArray{1, 2}));
}

// The frame is the three request bytes left unchanged plus two CRC bytes that pass CheckCRC; "01
// zz" gives no frame.
TEST(GetFrameForHexString, FrameIsRequestPlusTwoAndRefusesMalformedText)
{
    const auto frame = GetFrameForHexString("11 22 33");
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->size(), 5u);
    EXPECT_EQ(ByteArray(frame->begin(), frame->begin() + 3), (ByteArray{0x11, 0x22, 0x33}));
    EXPECT_TRUE(CheckCRC(*frame, 5));
    EXPECT_EQ(GetFrameForHexString("01 zz"), std::nullopt);
}

} // namespace
} // namespace tqm
