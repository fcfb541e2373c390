// SPDX-License-Identifier: GPL-3.0-or-later
#include "modulemodel.h"

#include <gtest/gtest.h>

#include <set>

namespace tqm::sim {

namespace {

// Station address the fixture's module answers to; tests send to kStation + 1 and to 0xFF to check
// that other stations get no answer.
constexpr std::uint8_t kStation = 0x11;
constexpr std::uint16_t kIdentity = 0xBEEF;
// Boot time of the fixture's module; the restart test checks that the module stays silent until
// exactly kBootMs has passed since the restart.
constexpr std::uint32_t kBootMs = 300;

// Appends the two CRC bytes that GetCRC computes over the payload. The size is taken before the
// resize, so the CRC covers only the original bytes; a six-byte read request comes back eight
// bytes long.
ByteArray framed(ByteArray payload)
{
    const int size = static_cast<int>(payload.size());
    payload.resize(payload.size() + 2);
    GetCRC(payload, size, payload[size], payload[size + 1]);
    return payload;
}

// High byte of a 16-bit value as it goes on the wire first, e.g. 0x0258 gives 0x02.
std::uint8_t hi(std::uint16_t value)
{
    return static_cast<std::uint8_t>(value >> 8);
}

// Low byte, sent second, e.g. 0x0258 gives 0x58.
std::uint8_t lo(std::uint16_t value)
{
    return static_cast<std::uint8_t>(value & 0xFF);
}

// Modbus read of holding registers (function 0x03): station, function, then the first address and
// the count, both big-endian, then the CRC.
ByteArray readRequest(std::uint8_t station, std::uint16_t first, std::uint16_t count)
{
    return framed({station, 0x03, hi(first), lo(first), hi(count), lo(count)});
}

// Modbus single register write (function 0x06): station, function, address, value, then the CRC.
// The model answers it with an echo of the request.
ByteArray writeRequest(std::uint8_t station, std::uint16_t address, std::uint16_t value)
{
    return framed({station, 0x06, hi(address), lo(address), hi(value), lo(value)});
}

// Modbus multiple register write (function 0x10). After the address and count comes a byte count
// of 2 * count, then each value big-endian. For ten values the byte count is 0x14 = 20, so the
// frame is 7 + 20 + 2 = 29 bytes.
ByteArray writeManyRequest(std::uint8_t station,
                           std::uint16_t first,
                           const std::vector<std::uint16_t> &values)
{
    const auto count = static_cast<std::uint16_t>(values.size());
    ByteArray payload = {station, 0x10, hi(first), lo(first), hi(count), lo(count)};
    payload.push_back(static_cast<std::uint8_t>(2 * count));
    for (const std::uint16_t value : values) {
        payload.push_back(hi(value));
        payload.push_back(lo(value));
    }
    return framed(payload);
}

// Turns an optional answer into text, so that a failing EXPECT_EQ prints the bytes. No answer
// prints as "(no answer)", so comparing with hexOf(std::nullopt) checks that the module stayed
// silent.
std::string hexOf(const std::optional<ByteArray> &bytes)
{
    return bytes ? GetHEXString(*bytes) : "(no answer)";
}

// Each test gets a module at kStation with every channel pinned. Channel c reads 200 + 11c tenths
// (channel 0 is 200, channel 9 is 299), which the read table below expects.
class ModelFixture : public ::testing::Test
{
protected:
    ModelFixture()
    {
        setup.station = kStation;
        setup.identity = kIdentity;
        setup.bootTimeMs = kBootMs;
        // Pinned values, so that every temperature read is exact.
        for (int channel = 0; channel < reg::ChannelCount; ++channel)
            setup.pinnedTenths[static_cast<std::size_t>(channel)] = static_cast<std::int16_t>(
                200 + 10 * channel + channel);
        // The model takes setup only here, so a test that changes setup must assign a new
        // ModuleModel before its changes show.
        model = ModuleModel(setup);
    }

    // Sends a request at the fixture clock and keeps only the answer, dropping the Outcome's
    // restarted flag.
    std::optional<ByteArray> ask(const ByteArray &request)
    {
        return model.handle(request, now).answer;
    }

    // The register values of a read answer; fails the test on any other answer.
    std::vector<std::uint16_t> read(std::uint16_t first,
                                    std::uint16_t count,
                                    std::uint8_t station = kStation)
    {
        // A good answer is station, 0x03 and the byte count 2 * count, then the data, then the
        // CRC, 5 + 2 * count bytes in all. For count 10 that is 25 bytes with a byte count of 20.
        // Anything else adds a failure and returns an empty vector.
        const auto answer = ask(readRequest(station, first, count));
        const ByteArray head = {station, 0x03, static_cast<std::uint8_t>(2 * count)};
        if (!answer || answer->size() != 5u + 2 * count
            || !std::equal(head.begin(), head.end(), answer->begin())
            || !CheckCRC(*answer, static_cast<int>(answer->size()))) {
            ADD_FAILURE() << "read of " << first << " answered " << hexOf(answer);
            return {};
        }
        std::vector<std::uint16_t> values;
        // i + 2 < size stops before the two CRC bytes; each register is rebuilt big-endian from
        // its pair.
        for (std::size_t i = 3; i + 2 < answer->size(); i += 2)
            values.push_back(static_cast<std::uint16_t>(((*answer)[i] << 8) | (*answer)[i + 1]));
        return values;
    }

    std::uint16_t readOne(std::uint16_t address)
    {
        const auto values = read(address, 1);
        // Returns 0xDEAD when the read failed. read has already reported the failure, and the
        // caller's own comparison then fails as well.
        return values.empty() ? 0xDEAD : values[0];
    }

    ModuleSetup setup;
    ModuleModel model;
    // Clock in milliseconds handed to every request; tests move it to sweep drift or to pass the
    // boot time.
    std::uint64_t now = 1000;
};

// A block read: the first address, and the values expected from it. The count sent is the number
// of values.
struct ReadRow
{
    const char *name;
    std::uint16_t first;
    std::vector<std::uint16_t> values;
};

class ReadTable : public ModelFixture, public ::testing::WithParamInterface<ReadRow>
{};

TEST_P(ReadTable, AnswersTheRegisterValues)
{
    const ReadRow &row = GetParam();
    // The table's rows follow from the fixture's pinning. allTenChannels reads 200 + 11c for each
    // channel c, and restartHoldsNothing shows that the Restart register always reads 0.
    EXPECT_EQ(read(row.first, static_cast<std::uint16_t>(row.values.size())), row.values);
}

// clang-format off
const ReadRow kReadRows[] = {
    {"probe", 0x0000, {kProbeValues.begin(), kProbeValues.end()}},
    {"station", reg::StationAddress, {kStation}},
    {"baudCodeIs9600", reg::BaudCode, {5}},
    {"identity", reg::IdentityNumber, {kIdentity}},
    {"stopBits", reg::StopBitsCode, {0}},
    {"parity", reg::ParityCode, {0}},
    {"settingsInOneRead", reg::StationAddress, {kStation, 5}},
    {"restartHoldsNothing", reg::Restart, {0}},
    {"channel1", reg::temperature(0), {200}},
    {"channel10", reg::temperature(9), {299}},
    {"allTenChannels", reg::FirstTemperature, {200, 211, 222, 233, 244, 255, 266, 277, 288, 299}},
    {"inputType", reg::InputType, {0}},
    {"enablesAllOn", reg::FirstChannelEnable, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {"offsetsZero", reg::FirstChannelOffset, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Model, ReadTable, ::testing::ValuesIn(kReadRows), [](const auto &info) {
    // Names each instance after its row, so a failure names the register block.
    return std::string(info.param.name);
});

TEST_F(ModelFixture, DeviceTemperatureIsPlausible)
{
    // Sweeps one hour in 97-second steps. The register is cast to int16 so that it reads as signed
    // tenths, and it must stay between 20.0 and 30.0 degrees.
    for (now = 0; now < 3600 * 1000; now += 97 * 1000) {
        const auto tenths = static_cast<std::int16_t>(readOne(reg::DeviceTemperature));
        EXPECT_GE(tenths, 200);
        EXPECT_LE(tenths, 300);
    }
}

TEST(ModelDrift, ChannelsDifferAndDriftWithinRoomTemperatureAndRepeatForTheSameTime)
{
    // Default models have nothing pinned, so every value comes from drift. A second model built
    // the same way must read the same value at the same time, which shows that drift depends only
    // on channel and time.
    const ModuleModel model;
    const ModuleModel twin;
    std::set<std::int16_t> firstChannelValues;
    // One day in 61-second steps. Each channel must stay within 17.5 to 30.5 degrees. At each step
    // more than five of the ten channels must differ, and over the day channel 1 must take more
    // than five values.
    for (std::uint64_t now = 0; now < 24ull * 3600 * 1000; now += 61 * 1000) {
        std::set<std::int16_t> channels;
        for (int channel = 0; channel < reg::ChannelCount; ++channel) {
            const std::int16_t tenths = model.temperatureTenths(channel, now);
            EXPECT_GE(tenths, 175);
            EXPECT_LE(tenths, 305);
            EXPECT_EQ(tenths, twin.temperatureTenths(channel, now)) << "drift is not random";
            channels.insert(tenths);
        }
        EXPECT_GT(channels.size(), 5u) << "channels should read differently";
        firstChannelValues.insert(model.temperatureTenths(0, now));
    }
    EXPECT_GT(firstChannelValues.size(), 5u) << "a channel should drift over a day";
}

// A single register write and the value that must be stored.
struct WriteRow
{
    const char *name;
    std::uint16_t address;
    std::uint16_t value;
};

class WriteTable : public ModelFixture, public ::testing::WithParamInterface<WriteRow>
{};

TEST_P(WriteTable, EchoesAndStoresTheValue)
{
    const WriteRow &row = GetParam();
    const ByteArray request = writeRequest(kStation, row.address, row.value);
    // Rows include 0xFFFB, which is -5 tenths in two's complement, and 0x8000, which the model
    // stores even though the console's range stops short of it.
    EXPECT_EQ(hexOf(ask(request)), GetHEXString(request));
    EXPECT_EQ(readOne(row.address), row.value);
}

// clang-format off
const WriteRow kWriteRows[] = {
    {"baudLowest", reg::BaudCode, 0},
    {"baudHighest", reg::BaudCode, 11},
    {"stopBitsTwo", reg::StopBitsCode, 2},
    {"parityEven", reg::ParityCode, 2},
    {"inputTypePt1000", reg::InputType, 1},
    {"disableChannel4", reg::channelEnable(3), 0},
    {"offsetChannel1Negative", reg::channelOffset(0), 0xFFFB},
    {"offsetChannel10Positive", reg::channelOffset(9), 127},
    {"offsetBeyondTheConsoleRange", reg::channelOffset(5), 0x8000},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Model, WriteTable, ::testing::ValuesIn(kWriteRows), [](const auto &info) {
    return std::string(info.param.name);
});

// A request the model must refuse, and the Modbus exception code expected: 0x01 for an unknown
// function, 0x02 for an illegal address, 0x03 for an illegal value.
struct ExceptionRow
{
    const char *name;
    ByteArray request;
    std::uint8_t code;
};

class ExceptionTable : public ModelFixture, public ::testing::WithParamInterface<ExceptionRow>
{};

TEST_P(ExceptionTable, AnswersTheExceptionAndChangesNothing)
{
    const ExceptionRow &row = GetParam();
    // Takes a snapshot of the stored settings, so that each field can be compared after the
    // refused request.
    const auto before = model.stored();
    const auto answer = ask(row.request);
    // An exception answer is the station, the request's function with bit 0x80 set (so 0x06
    // becomes 0x86), the code, and the CRC.
    const ByteArray expected = framed(
        {kStation, static_cast<std::uint8_t>(row.request[1] | 0x80), row.code});
    EXPECT_EQ(hexOf(answer), GetHEXString(expected));
    EXPECT_EQ(model.stored().offsetTenths, before.offsetTenths);
    EXPECT_EQ(model.stored().enabled, before.enabled);
    EXPECT_EQ(model.stored().line, before.line);
    EXPECT_EQ(model.stored().station, before.station);
    EXPECT_EQ(model.stored().inputType, before.inputType);
    EXPECT_FALSE(model.booting(now)) << "no exception restarts the module";
}

// clang-format off
const ExceptionRow kExceptionRows[] = {
    {"readGapRegister", readRequest(kStation, 0x0024, 1), 0x02},
    {"readPastTheChannels", readRequest(kStation, reg::FirstTemperature, 11), 0x02},
    {"readPastTheProbe", readRequest(kStation, 0x0004, 2), 0x02},
    {"readPastTheLastAddress", readRequest(kStation, 0xFFFF, 2), 0x02},
    {"readCountZero", readRequest(kStation, reg::FirstTemperature, 0), 0x03},
    {"readCountTooLarge", readRequest(kStation, reg::FirstTemperature, 126), 0x03},
    {"writeTemperature", writeRequest(kStation, reg::temperature(2), 250), 0x02},
    {"writeIdentity", writeRequest(kStation, reg::IdentityNumber, 1), 0x02},
    {"writeDeviceTemperature", writeRequest(kStation, reg::DeviceTemperature, 1), 0x02},
    {"writeProbe", writeRequest(kStation, 0x0000, 1), 0x02},
    {"writeUnknown", writeRequest(kStation, 0x0100, 1), 0x02},
    {"stationZero", writeRequest(kStation, reg::StationAddress, 0), 0x03},
    {"station248", writeRequest(kStation, reg::StationAddress, 248), 0x03},
    {"station300", writeRequest(kStation, reg::StationAddress, 300), 0x03},
    {"baudCode12", writeRequest(kStation, reg::BaudCode, 12), 0x03},
    {"stopBitsCode3", writeRequest(kStation, reg::StopBitsCode, 3), 0x03},
    {"parityCode3", writeRequest(kStation, reg::ParityCode, 3), 0x03},
    {"inputType2", writeRequest(kStation, reg::InputType, 2), 0x03},
    {"enable2", writeRequest(kStation, reg::channelEnable(0), 2), 0x03},
    {"restartWithoutTheGuard", writeRequest(kStation, reg::Restart, 0x1234), 0x03},
    {"writeManyCountZero", framed({kStation, 0x10, 0x02, 0x58, 0x00, 0x00, 0x00}), 0x03},
    {"writeManyByteCountMismatch", framed({kStation, 0x10, 0x02, 0x58, 0x00, 0x02, 0x02, 0x00, 0x01}), 0x03},
    {"writeManyOverTheIdentity", writeManyRequest(kStation, reg::IdentityNumber, {1, 0}), 0x02},
    {"writeManyIntoAGap", writeManyRequest(kStation, reg::ParityCode, {0, 0}), 0x02},
    {"writeManyPastTheEnables", writeManyRequest(kStation, reg::channelEnable(9), {1, 1}), 0x02},
    {"writeManyOneBadValue", writeManyRequest(kStation, reg::FirstChannelEnable, {0, 0, 0, 5}), 0x03},
    {"readInputRegisters", framed({kStation, 0x04, 0x00, 0x28, 0x00, 0x01}), 0x01},
    {"writeCoil", framed({kStation, 0x05, 0x00, 0x01, 0xFF, 0x00}), 0x01},
    {"shortUnknownFunction", framed({kStation, 0x2B}), 0x01},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Model,
                         ExceptionTable,
                         ::testing::ValuesIn(kExceptionRows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ModelFixture, KeepsQuietOnBadFramesAndOtherStations)
{
    // Flipping the low bit of the last CRC byte breaks the CRC. None of these cases may be
    // answered: a bad CRC, other stations, the 0xFF station, a write to another station, a frame
    // holding only the station byte, and no bytes at all.
    ByteArray badCrc = readRequest(kStation, reg::FirstTemperature, 1);
    badCrc.back() ^= 0x01;
    const ByteArray cases[] = {
        badCrc,
        readRequest(kStation + 1, reg::FirstTemperature, 1),
        readRequest(0xFF, reg::FirstTemperature, 1),
        writeRequest(kStation + 1, reg::channelOffset(0), 5),
        framed({kStation}),
        ByteArray{},
    };
    for (const ByteArray &request : cases)
        EXPECT_EQ(hexOf(ask(request)), hexOf(std::nullopt)) << GetHEXString(request);
    // The write to kStation + 1 above wrote 5 into this register, so reading 0 shows that it was
    // ignored.
    EXPECT_EQ(readOne(reg::channelOffset(0)), 0) << "a write to another station changes nothing";
}

TEST_F(ModelFixture, AnswersStationZeroWithStationZero)
{
    // read() checks the answer's head against station 0x00 here, so the module answers station 0
    // with station 0 rather than its own address.
    EXPECT_EQ(read(reg::FirstTemperature, 1, 0x00), (std::vector<std::uint16_t>{200}));
    // The console's offset write always goes to station 00, as 00 06 02 F8 FF FB.
    const ByteArray offsetWrite = framed({0x00, 0x06, 0x02, 0xF8, 0xFF, 0xFB});
    // A station-0 write is echoed unchanged and stored: 0xFFFB is an offset of -5 tenths on
    // channel 1.
    EXPECT_EQ(hexOf(ask(offsetWrite)), GetHEXString(offsetWrite));
    EXPECT_EQ(readOne(reg::channelOffset(0)), 0xFFFB);
}

// 247, the highest station a module takes (248 is refused above).
TEST_F(ModelFixture, NewStationAddressTakesEffectRightAfterItsAnswer)
{
    const ByteArray request = writeRequest(kStation, reg::StationAddress, 247);
    // The echo still carries the old station kStation; only after it does the old address go
    // silent.
    EXPECT_EQ(hexOf(ask(request)), GetHEXString(request)) << "answered from the old address";
    EXPECT_EQ(ask(readRequest(kStation, reg::StationAddress, 1)), std::nullopt);
    EXPECT_EQ(read(reg::StationAddress, 1, 247), (std::vector<std::uint16_t>{247}));
    // Station 0 keeps reaching the module after the address change.
    EXPECT_EQ(read(reg::StationAddress, 1, 0), (std::vector<std::uint16_t>{247}));
}

TEST_F(ModelFixture, OffsetIsAddedAndDisabledOrOpenChannelsReadAsError)
{
    // Channel 7 (index 6) is open, and channel 3 (index 2) is disabled below. Both read as
    // TemperatureError whatever offset they hold.
    setup.openCircuit[6] = true;
    model = ModuleModel(setup);
    ASSERT_TRUE(ask(writeRequest(kStation, reg::channelOffset(0), 0xFFF6))); // -1.0
    ASSERT_TRUE(ask(writeRequest(kStation, reg::channelOffset(1), 15)));     // +1.5
    ASSERT_TRUE(ask(writeRequest(kStation, reg::channelEnable(2), 0)));
    ASSERT_TRUE(ask(writeRequest(kStation, reg::channelOffset(2), 15)));
    ASSERT_TRUE(ask(writeRequest(kStation, reg::channelOffset(6), 15)));
    const std::uint16_t error = static_cast<std::uint16_t>(reg::TemperatureError);
    // Channel 1 reads 200 - 10 = 190 and channel 2 reads 211 + 15 = 226. Channels 3 and 7 read as
    // error, and the rest keep their pinned values.
    EXPECT_EQ(read(reg::FirstTemperature, 10),
              (std::vector<std::uint16_t>{190, 226, error, 233, 244, 255, error, 277, 288, 299}));
    EXPECT_EQ(readOne(reg::temperature(2)), error) << "single reads agree with the block read";

    ASSERT_TRUE(ask(writeRequest(kStation, reg::channelEnable(2), 1)));
    // Once it is enabled again, channel 3 reads its pinned 222 plus its stored offset 15, which
    // makes 237.
    EXPECT_EQ(readOne(reg::temperature(2)), 237) << "enabled again, with its offset";
}

TEST_F(ModelFixture, OffsetsAtPowerOnAreStoredAndAddedAndARepinnedChannelKeepsItsOffset)
{
    // An offset given at power-on, -1.5 degrees on channel 2.
    setup.offsetTenths[1] = -15;
    model = ModuleModel(setup);
    // -15 is stored as the two's complement word 0xFFF1.
    EXPECT_EQ(readOne(reg::channelOffset(1)), 0xFFF1);
    EXPECT_EQ(readOne(reg::temperature(1)), 211 - 15);
    model.pin(1, 1000);
    // Pinning the channel again replaces only the base value: 1000 - 15 = 985.
    EXPECT_EQ(readOne(reg::temperature(1)), 1000 - 15);
}

TEST_F(ModelFixture, NoiseGoesUpAndDownInTurnAroundTheValueWithItsOffset)
{
    // Noise of 3 tenths on channel 1, and of 2 tenths on channel 5, which is also open.
    setup.noiseTenths[0] = 3;
    setup.noiseTenths[4] = 2;
    setup.openCircuit[4] = true;
    model = ModuleModel(setup);
    ASSERT_TRUE(ask(writeRequest(kStation, reg::channelOffset(0), 10)));
    const std::uint16_t error = static_cast<std::uint16_t>(reg::TemperatureError);
    // Channel 1 is 200 + 10 offset = 210, and its first read adds the noise (213). Each later read
    // of the channel flips the sign, as the single reads below show.
    EXPECT_EQ(read(reg::FirstTemperature, 5),
              (std::vector<std::uint16_t>{213, 211, 222, 233, error}));
    // The block read took the +3 turn, so this read gives 210 - 3 = 207 and the next one gives 213
    // again.
    EXPECT_EQ(readOne(reg::temperature(0)), 207) << "single reads take their turn too";
    EXPECT_EQ(readOne(reg::temperature(0)), 213);
    EXPECT_EQ(readOne(reg::temperature(1)), 211) << "a quiet channel stays put";
    EXPECT_EQ(readOne(reg::temperature(4)), error) << "an error is no number to shake";
}

TEST_F(ModelFixture, OffsetSaturatesInsteadOfWrappingAround)
{
    setup.pinnedTenths[0] = 32000;
    model = ModuleModel(setup);
    ASSERT_TRUE(ask(writeRequest(kStation, reg::channelOffset(0), 1000)));
    // 32000 + 1000 = 33000 is beyond the int16 range, so the value clamps at 32767 rather than
    // wrapping to a negative number.
    EXPECT_EQ(readOne(reg::temperature(0)), 32767);
}

TEST_F(ModelFixture, WriteOfAllTenEnablesAnswersWithTheirRange)
{
    // The console's "set all CH" with "关闭": 11 10 02 58 00 0A 14, then 00 00 ten times.
    const ByteArray request = writeManyRequest(kStation,
                                               reg::FirstChannelEnable,
                                               std::vector<std::uint16_t>(10, 0));
    // 7 head bytes, 20 value bytes and 2 CRC bytes.
    ASSERT_EQ(request.size(), 29u);
    // A multiple write is answered with its first six bytes (station, 0x10, start address, count)
    // and a fresh CRC, without the byte count or the values.
    EXPECT_EQ(hexOf(ask(request)), GetHEXString(framed({kStation, 0x10, 0x02, 0x58, 0x00, 0x0A})));
    EXPECT_EQ(read(reg::FirstChannelEnable, 10), std::vector<std::uint16_t>(10, 0));
    // With every channel disabled, all ten temperatures read as TemperatureError.
    EXPECT_EQ(read(reg::FirstTemperature, 10),
              std::vector<std::uint16_t>(10, static_cast<std::uint16_t>(reg::TemperatureError)));
}

TEST_F(ModelFixture, RestartAnswersThenIsDeafForTheBootTimeAndKeepsTheSettings)
{
    ASSERT_TRUE(ask(writeRequest(kStation, reg::channelOffset(3), 7)));
    ASSERT_TRUE(ask(writeRequest(kStation, reg::channelEnable(8), 0)));
    ASSERT_TRUE(ask(writeRequest(kStation, reg::InputType, 1)));
    ASSERT_TRUE(ask(writeRequest(kStation, reg::BaudCode, 6)));
    ASSERT_TRUE(ask(writeRequest(kStation, reg::ParityCode, 2)));
    ASSERT_TRUE(ask(writeRequest(kStation, reg::StopBitsCode, 1)));
    EXPECT_EQ(read(reg::BaudCode, 1), (std::vector<std::uint16_t>{6})) << "stored at once";
    // The new baud, parity and stop bit codes can be read back at once, but the line in use stays
    // at the default LineSettings.
    EXPECT_EQ(model.activeLine(), LineSettings{}) << "the line changes only at a restart";

    // Writing RestartGuard to Restart restarts the module. The test writeRequest row shows that
    // any other value is refused with 0x03.
    const ByteArray restart = writeRequest(kStation, reg::Restart, reg::RestartGuard);
    const Outcome outcome = model.handle(restart, now);
    EXPECT_EQ(hexOf(outcome.answer), GetHEXString(restart));
    EXPECT_TRUE(outcome.restarted);
    // The line now uses the codes written above: baud 6, stop bits 1 and parity 2.
    EXPECT_EQ(model.activeLine(), (LineSettings{6, 1, 2}));

    // kBootMs - 1 ms after the restart the module still answers nothing, not even on station 0.
    now += kBootMs - 1;
    EXPECT_EQ(ask(readRequest(kStation, reg::StationAddress, 1)), std::nullopt) << "booting";
    EXPECT_EQ(ask(readRequest(0x00, reg::StationAddress, 1)), std::nullopt) << "booting";
    // At exactly kBootMs after the restart it answers again, with all the settings written before
    // the restart still in place.
    now += 1;
    EXPECT_EQ(read(reg::StationAddress, 1), (std::vector<std::uint16_t>{kStation}));
    EXPECT_EQ(readOne(reg::channelOffset(3)), 7);
    EXPECT_EQ(readOne(reg::channelEnable(8)), 0);
    EXPECT_EQ(readOne(reg::InputType), 1);
    // Stop bits and parity are adjacent registers, so one block read returns both, stop bits
    // first.
    EXPECT_EQ(read(reg::StopBitsCode, 2), (std::vector<std::uint16_t>{1, 2}));
}

TEST_F(ModelFixture, RestartThroughAMultipleWriteAlsoAnswersFirst)
{
    const Outcome outcome
        = model.handle(writeManyRequest(kStation, reg::Restart, {reg::RestartGuard}), now);
    // The answer's bytes put Restart at address 0x0025, written with a count of 1; it is sent
    // before the restart takes hold.
    EXPECT_EQ(hexOf(outcome.answer), GetHEXString(framed({kStation, 0x10, 0x00, 0x25, 0x00, 0x01})));
    EXPECT_TRUE(outcome.restarted);
    // Booting starts at the time of the request itself.
    EXPECT_TRUE(model.booting(now));
}

} // namespace
} // namespace tqm::sim
