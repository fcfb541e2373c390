// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/ccomm.h"

#include "support/fakeseriallibrary.h"
#include "support/virtualclock.h"

#include <gtest/gtest.h>

#include <numeric>

namespace tqm {
namespace {

using test::FakeSerialLibrary;
using test::SioCall;
using test::VirtualClock;
using test::VirtualTimer;

// Holds a virtual clock whose tick counter starts at tickOrigin, a poll timer on that clock, a
// fake library and the cComm under test. Members are built in declaration order, so clock and
// library exist before comm is built from them, and pollTimer follows clock.
class CommFixture : public ::testing::Test
{
protected:
    explicit CommFixture(std::uint32_t tickOrigin = 0)
        : clock(tickOrigin)
        , pollTimer(clock)
    {
        // Only these ports open; any other number fails at sio_open.
        library.openablePorts = {1, 3, 7};
        // Binds the poll to pollTimer, which stays stopped until a port opens.
        comm.InitObject(pollTimer);
        // Stores the virtual time of each OnComm so tests can assert when announcements happen.
        onComm = comm.OnComm.subscribe([this] { onCommTimes.push_back(clock.now()); });
    }

    void open(int port = 1, int baud = 9600)
    {
        // Clearing afterwards leaves only the calls a test makes after the open.
        ASSERT_EQ(comm.OpenComm(port, baud, 0, 0), cComm::Opened);
        library.clearCalls();
    }

    VirtualClock clock;
    VirtualTimer pollTimer;
    FakeSerialLibrary library;
    cComm comm{library, clock};
    std::vector<std::uint64_t> onCommTimes;
    Subscription onComm;
};

TEST_F(CommFixture, InitObjectMakesAStoppedFiftyMillisecondPoll)
{
    EXPECT_EQ(pollTimer.interval(), 50);
    EXPECT_FALSE(pollTimer.isActive());
    EXPECT_FALSE(comm.PortOpen());
    // Defaults before any open: port 1 and baud code 12, the code sio_ioctl receives for 9600 in
    // the rows below.
    EXPECT_EQ(comm.Settings().ComPort, 1);
    EXPECT_EQ(comm.Settings().BaudCode, 12);
}

struct OpenRow
{
    const char *name;
    int port, baud, stopBit, parity;
    // Return values forced by library function name; calls not named here succeed.
    std::map<std::string, std::int32_t> forced;
    std::int32_t result;
    // The exact calls in order, arguments included.
    std::vector<SioCall> calls;
};

class OpenCommCalls : public CommFixture, public ::testing::WithParamInterface<OpenRow>
{};

TEST_P(OpenCommCalls, ResultAndExactLibraryCalls)
{
    const OpenRow &row = GetParam();
    library.forcedResults = row.forced;
    // Running the poll first shows whether OpenComm stops it.
    pollTimer.start();
    EXPECT_EQ(comm.OpenComm(row.port, row.baud, row.stopBit, row.parity), row.result);
    EXPECT_EQ(library.calls(), row.calls);
    EXPECT_EQ(comm.PortOpen(), row.result == cComm::Opened);
    // Only a refused rate leaves the poll as it was; every other outcome restarts it
    // on success or leaves it stopped.
    EXPECT_EQ(pollTimer.isActive(), row.result == cComm::Opened || row.result == cComm::NoBaudCode);
}

// Open sequence: open, the baud code and line code through sio_ioctl, flow control off, DTR and
// RTS on, the rate read back, and a 100 ms write timeout. The line code is 3 because stop and
// parity indexes 0 add nothing.
const std::vector<SioCall> kOpenPort1At9600 = {{"sio_open", {1}},
                                               {"sio_ioctl", {1, 12, 3}},
                                               {"sio_flowctrl", {1, 0}},
                                               {"sio_DTR", {1, 1}},
                                               {"sio_RTS", {1, 1}},
                                               {"sio_getbaud", {1}},
                                               {"sio_SetWriteTimeouts", {1, 100}}};

// Line codes are 3 | stop code | parity code: stop index 1 adds 4 and parity index 2 adds 24,
// giving 31; parity index 1 adds 8, giving 11. A failed sio_open still calls sio_close and returns
// 1; a refused ioctl, flow control, DTR or RTS ends the sequence there, closes and returns 1; the
// result of sio_SetWriteTimeouts is ignored; a rate with no code returns 3 without any library
// call.
INSTANTIATE_TEST_SUITE_P(
    Comm,
    OpenCommCalls,
    ::testing::Values(
        OpenRow{"opens", 1, 9600, 0, 0, {}, 0, kOpenPort1At9600},
        OpenRow{"twoStopsEven",
                3,
                115200,
                1,
                2,
                {},
                0,
                {{"sio_open", {3}},
                 {"sio_ioctl", {3, 16, 31}},
                 {"sio_flowctrl", {3, 0}},
                 {"sio_DTR", {3, 1}},
                 {"sio_RTS", {3, 1}},
                 {"sio_getbaud", {3}},
                 {"sio_SetWriteTimeouts", {3, 100}}}},
        OpenRow{"oddParity",
                7,
                300,
                0,
                1,
                {},
                0,
                {{"sio_open", {7}},
                 {"sio_ioctl", {7, 5, 11}},
                 {"sio_flowctrl", {7, 0}},
                 {"sio_DTR", {7, 1}},
                 {"sio_RTS", {7, 1}},
                 {"sio_getbaud", {7}},
                 {"sio_SetWriteTimeouts", {7, 100}}}},
        OpenRow{"portAbsent", 5, 9600, 0, 0, {}, 1, {{"sio_open", {5}}, {"sio_close", {5}}}},
        OpenRow{"ioctlRefused",
                1,
                9600,
                0,
                0,
                {{"sio_ioctl", -6}},
                1,
                {{"sio_open", {1}}, {"sio_ioctl", {1, 12, 3}}, {"sio_close", {1}}}},
        OpenRow{"flowRefused",
                1,
                9600,
                0,
                0,
                {{"sio_flowctrl", -6}},
                1,
                {{"sio_open", {1}},
                 {"sio_ioctl", {1, 12, 3}},
                 {"sio_flowctrl", {1, 0}},
                 {"sio_close", {1}}}},
        OpenRow{"dtrRefused",
                1,
                9600,
                0,
                0,
                {{"sio_DTR", -6}},
                1,
                {{"sio_open", {1}},
                 {"sio_ioctl", {1, 12, 3}},
                 {"sio_flowctrl", {1, 0}},
                 {"sio_DTR", {1, 1}},
                 {"sio_close", {1}}}},
        OpenRow{"rtsRefused",
                1,
                9600,
                0,
                0,
                {{"sio_RTS", -6}},
                1,
                {{"sio_open", {1}},
                 {"sio_ioctl", {1, 12, 3}},
                 {"sio_flowctrl", {1, 0}},
                 {"sio_DTR", {1, 1}},
                 {"sio_RTS", {1, 1}},
                 {"sio_close", {1}}}},
        OpenRow{"writeTimeoutResultsIgnored",
                1,
                9600,
                0,
                0,
                {{"sio_SetWriteTimeouts", -6}, {"sio_getbaud", 9600}},
                0,
                kOpenPort1At9600},
        OpenRow{"rate56000HasNoCode", 1, 56000, 0, 0, {}, 3, {}},
        OpenRow{"rate43000HasNoCode", 1, 43000, 0, 0, {}, 3, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CommFixture, OpenWhileOpenChangesNothing)
{
    open(1, 9600);
    const CommSettings before = comm.Settings();
    // A second open on an open port returns AlreadyOpen without a library call and without storing
    // the new port or codes, and the poll keeps running.
    EXPECT_EQ(comm.OpenComm(3, 300, 1, 2), cComm::AlreadyOpen);
    EXPECT_TRUE(library.calls().empty());
    EXPECT_TRUE(pollTimer.isActive());
    EXPECT_EQ(comm.Settings().ComPort, before.ComPort);
    EXPECT_EQ(comm.Settings().BaudCode, before.BaudCode);
    EXPECT_EQ(comm.Settings().StopBitsCode, before.StopBitsCode);
    EXPECT_EQ(comm.Settings().ParityCode, before.ParityCode);
}

TEST_F(CommFixture, RefusedRateStillStoresPortAndLineCodes)
{
    // A rate with no code still stores the port and both line codes before returning, with
    // BaudCode -1.
    EXPECT_EQ(comm.OpenComm(7, 56000, 1, 2), cComm::NoBaudCode);
    EXPECT_EQ(comm.Settings().ComPort, 7);
    EXPECT_EQ(comm.Settings().BaudCode, -1);
    EXPECT_EQ(comm.Settings().StopBitsCode, 4);
    EXPECT_EQ(comm.Settings().ParityCode, 24);
}

TEST_F(CommFixture, UnknownStopAndParityIndexesKeepThePreviousCodes)
{
    // The first call stores stop code 4 and parity code 8 though its rate is refused; indexes 2
    // and 3 are unknown, so the second call keeps both and sio_ioctl gets 3 | 4 | 8 = 15.
    EXPECT_EQ(comm.OpenComm(1, 56000, 1, 1), cComm::NoBaudCode);
    EXPECT_EQ(comm.OpenComm(1, 9600, 2, 3), cComm::Opened);
    EXPECT_EQ(library.callsNamed("sio_ioctl").back(), (SioCall{"sio_ioctl", {1, 12, 3 | 4 | 8}}));
}

struct TimeoutRow
{
    int baud;
    std::int32_t duringSend;
};

class WriteTimeouts : public CommFixture, public ::testing::WithParamInterface<TimeoutRow>
{};

TEST_P(WriteTimeouts, HundredAfterOpenLongerDuringSendThenRestored)
{
    // OpenComm sets 100 ms; SendData reads the timeout in force, sets a rate-dependent one for the
    // write, and then writes the read value back.
    ASSERT_EQ(comm.OpenComm(1, GetParam().baud, 0, 0), cComm::Opened);
    EXPECT_EQ(library.writeTimeoutMs, 100);
    library.writeTimeoutMs = 77; // whatever was in force before the send
    comm.SendData({0x01, 0x02});
    ASSERT_EQ(library.timeoutsAtWrite().size(), 1u);
    EXPECT_EQ(library.timeoutsAtWrite()[0], GetParam().duringSend);
    EXPECT_EQ(library.writeTimeoutMs, 77);
}

// The rows show 512 ms from 1200 bit/s upward and longer waits below it: 853 at 600 and 1707 at
// 300.
INSTANTIATE_TEST_SUITE_P(Comm,
                         WriteTimeouts,
                         ::testing::Values(TimeoutRow{300, 1707},
                                           TimeoutRow{600, 853},
                                           TimeoutRow{1200, 512},
                                           TimeoutRow{9600, 512},
                                           TimeoutRow{115200, 512}),
                         [](const auto &info) { return "at" + std::to_string(info.param.baud); });

TEST_F(CommFixture, RateOfZeroFromTheLibraryIsNoDivisionByZero)
{
    // sio_getbaud returning 0 at open still gives the 100 ms timeout, and a negative rate during a
    // send gives 512.
    library.baudOverride = 0;
    ASSERT_EQ(comm.OpenComm(1, 9600, 0, 0), cComm::Opened);
    EXPECT_EQ(library.writeTimeoutMs, 100);
    library.baudOverride = -5;
    comm.SendData({0x01});
    EXPECT_EQ(library.timeoutsAtWrite().back(), 512);
}

TEST_F(CommFixture, SendDataWritesEveryByteAndRaisesOnSend)
{
    open(7); // not port 1: every call must name the open port
    library.writeTimeoutMs = 77;
    // The library's calls with OnSend where it is raised, each time it is raised.
    std::vector<SioCall> callsAndEvents;
    // Position in library.calls() up to which calls have been copied.
    std::size_t recorded = 0;
    // Copies the calls made since the last take, so each OnSend entry lands right after the calls
    // that came before it.
    const auto takeCalls = [&] {
        const std::vector<SioCall> &calls = library.calls();
        callsAndEvents.insert(callsAndEvents.end(), calls.begin() + recorded, calls.end());
        recorded = calls.size();
    };
    auto token = comm.OnSend.subscribe([&](const ByteArray &bytes) {
        takeCalls();
        callsAndEvents.push_back({"OnSend", {static_cast<std::int32_t>(bytes.size())}});
    });
    const ByteArray frame = {0x01, 0x03, 0x00, 0x28, 0x00, 0x01, 0x04, 0x02};
    comm.SendData(frame);
    // The final take collects any calls made after OnSend; the expected list has none, so OnSend
    // is raised last, after the timeout is restored.
    takeCalls();
    EXPECT_EQ(library.written(), std::vector<ByteArray>{frame});
    // 9600 bit/s: 512 ms for the send, then the 77 ms in force before it.
    EXPECT_EQ(callsAndEvents,
              (std::vector<SioCall>{{"sio_GetWriteTimeouts", {7}},
                                    {"sio_getbaud", {7}},
                                    {"sio_SetWriteTimeouts", {7, 512}},
                                    {"sio_write", {7, 8}},
                                    {"sio_SetWriteTimeouts", {7, 77}},
                                    {"OnSend", {8}}}));
}

TEST_F(CommFixture, OnCommOnTheThirdPollAfterTheLastBytesAndOncePerBurst)
{
    open(); // polls at 50, 100, 150, ...
    library.queueReceived({0x01, 0x02});
    clock.advance(50); // read at 50
    library.queueReceived({0x03});
    // Silence is counted from the last read that brought bytes, here the one at 100, not from the
    // first read.
    clock.advance(100); // read at 100, silent at 150
    EXPECT_TRUE(onCommTimes.empty());
    clock.advance(100); // 200: 100 ms is not more than 100; 250: it is
    EXPECT_EQ(onCommTimes, std::vector<std::uint64_t>{250});
    // Without new bytes the silence rule does not fire again.
    clock.advance(1000);
    EXPECT_EQ(onCommTimes.size(), 1u);
    // Both reads are joined into one frame.
    EXPECT_EQ(comm.GetData(), (ByteArray{0x01, 0x02, 0x03}));
}

TEST_F(CommFixture, NoOnCommBeforeAnyByteArrives)
{
    open();
    // Five seconds of empty polls raise nothing.
    clock.advance(5000);
    EXPECT_TRUE(onCommTimes.empty());
}

class TickWrap : public CommFixture, public ::testing::WithParamInterface<std::uint32_t>
{
protected:
    // GetParam is usable in the fixture constructor, so each row starts the clock's counter at its
    // own value.
    TickWrap()
        : CommFixture(GetParam())
    {}
};

TEST_P(TickWrap, SilenceRuleHoldsAcrossTheCounterWrap)
{
    open();
    library.queueReceived({0xAA});
    clock.advance(50);
    clock.advance(149);
    EXPECT_TRUE(onCommTimes.empty());
    clock.advance(1);
    // The byte read at 50 is announced at 200, 150 ms later, the same time as with an origin of 0.
    EXPECT_EQ(onCommTimes, std::vector<std::uint64_t>{200});
}

// The counter passes 2^32 (and 2^31) between the read and the announcement.
INSTANTIATE_TEST_SUITE_P(
    Comm,
    TickWrap,
    ::testing::Values(0u, 0xFFFFFFFFu - 60u, 0xFFFFFFFFu - 120u, 0x7FFFFFFFu - 60u),
    [](const auto &info) { return "tickStartsAt" + std::to_string(info.param); });

TEST_F(CommFixture, TwoBurstsTwoEventsOneGetData)
{
    open();
    library.queueReceived({0x01});
    clock.advance(200); // read at 50, announced at 200
    library.queueReceived({0x02, 0x03});
    clock.advance(200); // read at 250, announced at 400
    EXPECT_EQ(onCommTimes, (std::vector<std::uint64_t>{200, 400}));
    // DataLen counts both bursts until GetData empties the store.
    EXPECT_EQ(comm.DataLen(), 3);
    EXPECT_EQ(comm.GetData(), (ByteArray{0x01, 0x02, 0x03}));
    EXPECT_EQ(comm.DataLen(), 0);
}

TEST_F(CommFixture, GetDataWithNothingStoredGivesOneByte)
{
    // With nothing pending, GetData returns one byte from the start of the store: 0x00 before
    // anything was stored, and after a read the first byte of the previous frame.
    EXPECT_EQ(comm.GetData(), ByteArray{0x00});
    open();
    library.queueReceived({0x42, 0x43});
    clock.advance(200);
    EXPECT_EQ(comm.GetData(), (ByteArray{0x42, 0x43}));
    EXPECT_EQ(comm.GetData(), ByteArray{0x42}) << "the store keeps the last frame";
    EXPECT_EQ(comm.DataLen(), 0);
}

TEST_F(CommFixture, FullStoreDropsTheRestAndStillAnnounces)
{
    open();
    ByteArray chunk(1024);
    const int chunks = 25; // 25600 bytes, 5120 more than the store holds
    for (int i = 0; i < chunks; ++i) {
        // Chunk i holds i, i + 1, and so on, cut to 8 bits, so a byte's value shows which chunk
        // and offset it came from.
        std::iota(chunk.begin(), chunk.end(), static_cast<std::uint8_t>(i));
        library.queueReceived(chunk);
    }
    // Twenty chunks fill kStoreSize, 20480 bytes, at the poll at 1000.
    clock.advance(50 * chunks); // one chunk a poll; the store is full at t = 1000
    EXPECT_EQ(comm.DataLen(), cComm::kStoreSize);
    // 1150 is 150 ms after the last chunk that fit, so the chunks dropped at the polls from 1050
    // to 1250 do not put off the announcement.
    EXPECT_EQ(onCommTimes, std::vector<std::uint64_t>{1150});
    const ByteArray data = comm.GetData();
    ASSERT_EQ(data.size(), static_cast<std::size_t>(cComm::kStoreSize));
    // Byte 20479 is offset 1023 of chunk 19; the sum 19 + 1023 wraps modulo 256 in the cast.
    EXPECT_EQ(data[20479], static_cast<std::uint8_t>(19 + 1023)) << "last byte of chunk 19";
}

TEST_F(CommFixture, ReadErrorsAddNothing)
{
    open();
    // A negative read result neither adds bytes nor starts the silence count.
    library.forcedResults["sio_read"] = -7;
    clock.advance(1000);
    EXPECT_EQ(comm.DataLen(), 0);
    EXPECT_TRUE(onCommTimes.empty());
}

TEST_F(CommFixture, LostLineIsClosedAtTheNextPollAndReportedOnce)
{
    open(3);
    int losses = 0;
    auto lost = comm.OnLineLost.subscribe([&] {
        EXPECT_FALSE(comm.PortOpen()) << "closed before the event";
        ++losses;
    });
    // Trace: bytes read at 50, line lost at 60 and found only by the poll at 100, which closes
    // port 3 and raises OnLineLost once; the handler already sees the port closed.
    library.queueReceived({0x01, 0x02});
    clock.advance(60); // the bytes are read at 50
    library.loseLine(3);
    clock.advance(39);
    EXPECT_TRUE(comm.PortOpen()) << "nothing is known before the next poll";
    clock.advance(1); // the poll at 100
    EXPECT_FALSE(comm.PortOpen());
    EXPECT_EQ(losses, 1);
    EXPECT_EQ(library.callsNamed("sio_close"), (std::vector<SioCall>{{"sio_close", {3}}}));
    // After the close the fake no longer reports the line as lost, so the reopen below can
    // succeed.
    EXPECT_FALSE(library.lineLost(3));
    clock.advance(1000);
    EXPECT_EQ(losses, 1);
    // The bytes read before the loss are still announced at 200, 150 ms after the read, with the
    // port closed.
    EXPECT_EQ(onCommTimes, std::vector<std::uint64_t>{200}) << "what came before is announced";

    ASSERT_EQ(comm.OpenComm(3, 9600, 0, 0), cComm::Opened) << "the device is back";
    library.queueReceived({0x03});
    clock.advance(300);
    // Reopening keeps the stored bytes, and 0x03 is appended to them.
    EXPECT_EQ(comm.GetData(), (ByteArray{0x01, 0x02, 0x03}));
}

TEST_F(CommFixture, LineLostDuringAWriteClosesThePortAndRaisesNoOnSend)
{
    open(7);
    int losses = 0, sends = 0;
    auto lost = comm.OnLineLost.subscribe([&] { ++losses; });
    auto sent = comm.OnSend.subscribe([&](const ByteArray &) { ++sends; });
    // Every write loses the line, so the loss is seen inside SendData itself.
    library.onWrite = [this](std::int32_t port, const ByteArray &) { library.loseLine(port); };
    comm.SendData({0x01, 0x03});
    // SendData closes the port and raises OnLineLost instead of OnSend, and no later poll reports
    // the loss again.
    EXPECT_FALSE(comm.PortOpen());
    EXPECT_EQ(losses, 1);
    EXPECT_EQ(sends, 0);
    EXPECT_EQ(library.callNames().back(), "sio_close");
    clock.advance(500);
    EXPECT_EQ(losses, 1);
}

TEST_F(CommFixture, PendingFrameIsAnnouncedAfterClose)
{
    open();
    library.queueReceived({0x07});
    clock.advance(60);
    comm.CloseComm();
    EXPECT_FALSE(comm.PortOpen());
    // CloseComm leaves the poll and the store as they are, so the byte read at 50 is announced at
    // 200 though the port is closed.
    EXPECT_TRUE(pollTimer.isActive()) << "closing keeps the poll running";
    clock.advance(200);
    EXPECT_EQ(onCommTimes, std::vector<std::uint64_t>{200});
}

TEST_F(CommFixture, BytesCollectedBeforeAnOpenLeadTheNextFrame)
{
    open();
    library.queueReceived({0xAA, 0xBB});
    clock.advance(60); // read at 50
    comm.CloseComm();
    clock.advance(10);
    ASSERT_EQ(comm.OpenComm(1, 9600, 0, 0), cComm::Opened); // poll restarts: 120, 170, ...
    library.queueReceived({0xCC});
    clock.advance(300);
    // 0xCC is read at 120 and announced 150 ms later; the bytes kept from before the close lead
    // the frame.
    EXPECT_EQ(onCommTimes, std::vector<std::uint64_t>{270});
    EXPECT_EQ(comm.GetData(), (ByteArray{0xAA, 0xBB, 0xCC}));
}

TEST_F(CommFixture, GetComPortListTriesAndClosesEveryNumber)
{
    library.openablePorts = {1, 3};
    // The earlier contents are discarded: the list is refilled to 100 entries, with the found
    // ports first in ascending order and zeros after, and the count of found ports is returned.
    std::vector<std::int32_t> list = {9, 9, 9};
    EXPECT_EQ(comm.GetComPortList(list), 2);
    ASSERT_EQ(list.size(), 100u);
    EXPECT_EQ(list[0], 1);
    EXPECT_EQ(list[1], 3);
    EXPECT_TRUE(std::all_of(list.begin() + 2, list.end(), [](int entry) { return entry == 0; }));
    const auto closes = library.callsNamed("sio_close");
    // Each number from 1 to 100 is closed in turn, whether or not it opened.
    ASSERT_EQ(closes.size(), 100u);
    for (int port = 1; port <= 100; ++port)
        EXPECT_EQ(closes[port - 1].args, std::vector<std::int32_t>{port});
}

TEST(CommLifetime, DestructionStopsThePollAndClosesThePort)
{
    VirtualClock clock;
    VirtualTimer pollTimer(clock);
    FakeSerialLibrary library;
    library.openablePorts = {4};
    {
        cComm comm(library, clock);
        comm.InitObject(pollTimer);
        ASSERT_EQ(comm.OpenComm(4, 9600, 0, 0), cComm::Opened);
        library.clearCalls();
    }
    // The destructor stops the poll and closes the open port with one sio_close.
    EXPECT_FALSE(pollTimer.isActive());
    EXPECT_EQ(library.calls(), (std::vector<SioCall>{{"sio_close", {4}}}));
    clock.advance(500); // no tick may reach the destroyed object
    // No subscriber is left on Tick, so later ticks cannot reach the destroyed object.
    EXPECT_EQ(pollTimer.Tick.subscriberCount(), 0u);
}

} // namespace
} // namespace tqm
