// SPDX-License-Identifier: GPL-3.0-or-later
// The libmodbus line against scripted far ends that share no code with it: a slave
// on a pseudo-terminal pair (answers in pieces as USB adapters deliver them, answers
// cut short, late, damaged, from another station, a device that vanishes) and a
// gateway on a loopback socket (answers of earlier transactions, of other units and
// functions); a port held by another program or lacking what an option asks of it.
#include "line/libmodbusline.h"
#include "line/modbusmaster.h"

#include "support/pty.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <condition_variable>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace tqm::ctl {
namespace {

using namespace std::chrono_literals;

// Generous: a loaded machine may take its time to run either side.
constexpr auto kPatience = 10s;

// Real time, with every wait it was asked for noted.
class RecordingClock final : public Clock
{
public:
    SteadyTime now() const override { return std::chrono::steady_clock::now(); }
    WallTime wallNow() const override { return std::chrono::system_clock::now(); }
    void sleepUntil(SteadyTime until) override
    {
        waits.push_back(until);
        if (signal) {
            signal(); // and the wait ends early, as a signal ends it
            return;
        }
        std::this_thread::sleep_until(until);
    }

    std::vector<SteadyTime> waits;
    std::function<void()> signal; // Ctrl-C arrives during a wait
};

struct Seen
{
    FrameEvent::Direction direction;
    ByteArray bytes;
    SteadyTime at;
    std::string note;
};

// Bytes the far end sends, after a pause, and after `once` returned.
struct Piece
{
    std::chrono::milliseconds after;
    ByteArray bytes;
    std::function<void()> once = {};
};

// The far end: for each request in turn, reads it, then sends its pieces.
class ScriptedSlave
{
public:
    explicit ScriptedSlave(test::PtyPair &pty)
        : m_pty(pty)
    {}
    ~ScriptedSlave() { join(); }

    void answer(std::vector<std::vector<Piece>> answers)
    {
        join();
        m_thread = std::thread([this, answers = std::move(answers)] {
            for (const auto &pieces : answers) {
                requests.push_back(m_pty.read(8, kPatience));
                for (const Piece &piece : pieces) {
                    if (piece.once)
                        piece.once();
                    std::this_thread::sleep_for(piece.after);
                    m_pty.write(piece.bytes);
                }
            }
        });
    }
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    std::vector<ByteArray> requests;

private:
    test::PtyPair &m_pty;
    std::thread m_thread;
};

// An answer of station 1 to a read of ten registers, each `base` + its channel.
ByteArray tenRegisters(std::uint16_t base)
{
    ByteArray answer{0x01, 0x03, 20};
    for (std::uint16_t channel = 1; channel <= 10; ++channel) {
        const auto value = static_cast<std::uint16_t>(base + channel);
        answer.insert(answer.end(),
                      {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
    }
    return AppendCRC(answer);
}

std::vector<std::uint16_t> tenValues(std::uint16_t base)
{
    std::vector<std::uint16_t> values;
    for (std::uint16_t channel = 1; channel <= 10; ++channel)
        values.push_back(static_cast<std::uint16_t>(base + channel));
    return values;
}

ByteArray head(const ByteArray &bytes, std::size_t count)
{
    return ByteArray(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

ByteArray tail(const ByteArray &bytes, std::size_t from)
{
    return ByteArray(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end());
}

ByteArray joined(ByteArray first, const ByteArray &second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

constexpr std::uint16_t kTemperatures = 200; // what the temperature registers hold
constexpr std::uint16_t kOffsets = 5;        // and what the offsets hold

class Line : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(pty.isValid()); }

    std::unique_ptr<ModbusLine> open(LineOptions options = {}, Micros timeout = kPatience)
    {
        options.responseTimeout = timeout;
        options.trace = [this](const FrameEvent &event) {
            seen.push_back({event.direction, event.bytes, event.at, std::string(event.note)});
            std::lock_guard lock(m_shownMutex);
            ++m_shown;
            m_someShown.notify_all();
        };
        OpenError error;
        auto line = LibmodbusLine::open({device(), {}}, options, clock, error);
        EXPECT_TRUE(line) << error.reason;
        return line;
    }
    std::string device() const { return pty.slavePath().toStdString(); }
    static Result<std::vector<std::uint16_t>> readTen(ModbusLine &line)
    {
        return line.readRegisters(1, 0x0028, 10);
    }
    std::vector<Seen> received() const
    {
        std::vector<Seen> pieces;
        for (const Seen &event : seen) {
            if (event.direction == FrameEvent::Direction::Received)
                pieces.push_back(event);
        }
        return pieces;
    }

    // For the far end: waits until the line has shown `count` events in all.
    void waitUntilShown(int count)
    {
        std::unique_lock lock(m_shownMutex);
        m_someShown.wait_for(lock, kPatience, [&] { return m_shown >= count; });
    }

    test::PtyPair pty;
    ScriptedSlave slave{pty};
    RecordingClock clock;
    std::vector<Seen> seen;

private:
    std::mutex m_shownMutex;
    std::condition_variable m_someShown;
    int m_shown = 0;
};

struct PiecesCase
{
    const char *name;
    int baud;
    std::chrono::milliseconds pause;
};

void PrintTo(const PiecesCase &row, std::ostream *out)
{
    *out << row.name;
}

class AnswerInPieces : public Line, public ::testing::WithParamInterface<PiecesCase>
{};

// USB adapters hand bytes on every 16 ms by default, and pause 150 ms under load.
TEST_P(AnswerInPieces, IsTakenWholeAndShownPieceByPiece)
{
    LineOptions options;
    options.serial.baud = GetParam().baud;
    auto line = open(options, 500ms); // the default --timeout
    ASSERT_TRUE(line);
    const ByteArray answer = tenRegisters(kTemperatures);
    for (int round = 0; round < 2; ++round) {
        seen.clear();
        // The tail follows once the line has shown the request and the first piece: two
        // pieces, however loaded the machine.
        const int shownBefore = 3 * round; // a request and two pieces a round
        slave.answer(
            {{{0ms, head(answer, 15)}, {GetParam().pause, tail(answer, 15), [this, shownBefore] {
                                            waitUntilShown(shownBefore + 2);
                                        }}}});
        const auto read = readTen(*line);
        ASSERT_TRUE(read.ok()) << read.fault().message;
        EXPECT_EQ(read.value(), tenValues(kTemperatures));
        slave.join();
        EXPECT_EQ(slave.requests.back(), AppendCRC({0x01, 0x03, 0x00, 0x28, 0x00, 0x0A}));
        const auto pieces = received();
        ASSERT_EQ(pieces.size(), 2u) << "-v shows each piece";
        EXPECT_EQ(pieces[0].bytes, head(answer, 15));
        EXPECT_EQ(pieces[1].bytes, tail(answer, 15));
        // In their order; how far apart is the scheduler's to say on a loaded machine.
        EXPECT_GT(pieces[1].at, pieces[0].at);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates,
                         AnswerInPieces,
                         ::testing::Values(PiecesCase{"at9600", 9600, 16ms},
                                           PiecesCase{"at115200", 115200, 16ms},
                                           PiecesCase{"pausingUnderLoad", 9600, 150ms}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Line, AnAnswerWhoseTailNeverComesIsNoFullAnswer)
{
    auto line = open({}, 1s);
    ASSERT_TRUE(line);
    const ByteArray answer = tenRegisters(kTemperatures);
    slave.answer({{{0ms, head(answer, 15)}}});
    const auto cut = readTen(*line);
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.fault().kind, FaultKind::Timeout);
    EXPECT_EQ(cut.fault().message,
              "no full answer from station 1: 15 of 25 bytes came, then nothing for 1000 ms: "
                  + GetHEXString(head(answer, 15)));
    const auto pieces = received();
    ASSERT_EQ(pieces.size(), 2u) << "the piece that came, and why it is no answer";
    EXPECT_EQ(pieces[0].bytes, head(answer, 15));
    EXPECT_EQ(pieces[1].bytes, ByteArray());
    EXPECT_EQ(pieces[1].note, "incomplete");
}

struct LateCase
{
    const char *name;
    ByteArray late; // what comes of the first answer after --timeout
};

void PrintTo(const LateCase &row, std::ostream *out)
{
    *out << row.name;
}

class LateAnswer : public Line, public ::testing::WithParamInterface<LateCase>
{};

// The offsets are asked for, and answered 100 ms after --timeout; the temperatures
// asked for next must not be shown the offsets. The rest of the answer comes within
// the silence the line keeps after a failure (--timeout and an answer's time), unless
// the machine holds the far end back for longer than 0.9 s. As the temperatures are as
// many registers as the offsets, a read of one goes before them.
TEST_P(LateAnswer, IsNotTakenForTheNextOne)
{
    constexpr auto kTimeout = 1s;
    auto line = open({}, kTimeout);
    ASSERT_TRUE(line);
    const ByteArray offsets = tenRegisters(kOffsets);
    const ByteArray early = head(offsets, offsets.size() - GetParam().late.size());
    std::promise<void> timedOut;
    std::shared_future<void> failed = timedOut.get_future().share();
    slave.answer({{{0ms, early}, {100ms, GetParam().late, [failed] { failed.wait(); }}},
                  {{0ms, AppendCRC({0x01, 0x03, 0x02, 0x00, 0x00})}},
                  {{0ms, tenRegisters(kTemperatures)}}});
    const auto first = line->readRegisters(1, 0x02F8, 10);
    timedOut.set_value();
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.fault().kind, FaultKind::Timeout) << first.fault().message;

    const auto next = readTen(*line);
    ASSERT_TRUE(next.ok()) << next.fault().message;
    EXPECT_EQ(next.value(), tenValues(kTemperatures));
    slave.join();
    ASSERT_EQ(slave.requests.size(), 3u);
    EXPECT_EQ(slave.requests[1], AppendCRC({0x01, 0x03, 0x00, 0x00, 0x00, 0x01}));
    EXPECT_EQ(slave.requests[2], AppendCRC({0x01, 0x03, 0x00, 0x28, 0x00, 0x0A}));
    const auto pieces = received();
    ASSERT_GE(pieces.size(), 3u);
    EXPECT_EQ(pieces[pieces.size() - 3].bytes, GetParam().late);
    EXPECT_EQ(pieces[pieces.size() - 3].note, "after its request was done: dropped");
}

INSTANTIATE_TEST_SUITE_P(Pieces,
                         LateAnswer,
                         ::testing::Values(LateCase{"whole", tenRegisters(kOffsets)},
                                           LateCase{"tail", tail(tenRegisters(kOffsets), 15)}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Line, ARequestWaitsThreeAndAHalfCharactersAfterTheAnswerBefore)
{
    auto line = open(); // 9600 bit/s 8N1: a character is 1041.7 µs
    ASSERT_TRUE(line);
    const ByteArray answer = tenRegisters(kTemperatures);
    // The answer comes well after its request has left, as on a real line.
    slave.answer({{{20ms, answer}}, {{0ms, answer}}});
    ASSERT_TRUE(readTen(*line).ok());
    ASSERT_TRUE(readTen(*line).ok());
    slave.join();
    ASSERT_EQ(seen.size(), 4u);
    const SteadyTime answered = seen[1].at;
    const SteadyTime asked = seen[2].at;
    EXPECT_GE(asked - answered, 3646us);
    if (!clock.waits.empty()) { // a loaded machine may have come late on its own
        EXPECT_EQ(clock.waits.back(), answered + 3646us);
    }
}

struct RefusalCase
{
    const char *name;
    std::function<Result<Done>(ModbusLine &)> request;
    ByteArray answer;
    FaultKind kind;
    std::string message; // before the bytes
};

void PrintTo(const RefusalCase &row, std::ostream *out)
{
    *out << row.name;
}

class Refused : public Line, public ::testing::WithParamInterface<RefusalCase>
{};

Result<Done> readOne(ModbusLine &line)
{
    const auto read = line.readRegisters(1, 0x0028, 1);
    return read.ok() ? Result<Done>(Done{}) : Result<Done>(read.fault());
}

Result<Done> writeOne(ModbusLine &line)
{
    return line.writeRegister(1, 0x00DC, 1);
}

Result<Done> writeTen(ModbusLine &line)
{
    return line.writeRegisters(1, 0x0258, std::vector<std::uint16_t>(10, 1));
}

ByteArray damaged(ByteArray frame)
{
    frame[4] ^= 0x01;
    return frame;
}

TEST_P(Refused, AnswersThatDoNotFitTheirRequestAreNamedWithTheirBytes)
{
    auto line = open();
    ASSERT_TRUE(line);
    slave.answer({{{0ms, GetParam().answer}}});
    const auto result = GetParam().request(*line);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.fault().kind, GetParam().kind);
    EXPECT_EQ(result.fault().message, GetParam().message + GetHEXString(GetParam().answer));
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    Refused,
    ::testing::Values(RefusalCase{"badCrc",
                                  readOne,
                                  damaged(AppendCRC({0x01, 0x03, 0x02, 0x00, 0xD7})),
                                  FaultKind::BadCrc,
                                  "answer with a bad CRC: "},
                      RefusalCase{"anotherStation",
                                  readOne,
                                  AppendCRC({0x02, 0x03, 0x02, 0x00, 0xD7}),
                                  FaultKind::BadAnswer,
                                  "answer from station 2 to a request for station 1: "},
                      RefusalCase{"anotherFunction",
                                  readOne,
                                  AppendCRC({0x01, 0x04, 0x02, 0x00, 0xD7}),
                                  FaultKind::BadAnswer,
                                  "invalid answer, not the function or byte count asked for: "},
                      RefusalCase{"twoRegistersForOne",
                                  readOne,
                                  AppendCRC({0x01, 0x03, 0x04, 0x00, 0xD7, 0x00, 0x01}),
                                  FaultKind::BadAnswer,
                                  "invalid answer, not the function or byte count asked for: "},
                      RefusalCase{"writeEchoOfAnotherValue",
                                  writeOne,
                                  AppendCRC({0x01, 0x06, 0x00, 0xDC, 0x00, 0x00}),
                                  FaultKind::BadAnswer,
                                  "invalid answer, not the echo of the write: "},
                      RefusalCase{"writeEchoOfAnotherAddress",
                                  writeTen,
                                  AppendCRC({0x01, 0x10, 0x02, 0x59, 0x00, 0x0A}),
                                  FaultKind::BadAnswer,
                                  "invalid answer, not the echo of the write: "}),
    [](const auto &info) { return std::string(info.param.name); });

// Ctrl-C comes while the line waits to be quiet after a damaged answer: the retry is
// not sent, and the stop is said with the failure it cut short.
TEST_F(Line, AStopDuringTheQuietAfterAFailureEndsItAndSendsNothingMore)
{
    bool stop = false;
    LineOptions options;
    options.stopRequested = [&stop] { return stop; };
    auto line = open(options, 300ms);
    ASSERT_TRUE(line);
    ModbusMaster master(*line, 1, [&stop] { return stop; });
    const ByteArray broken = damaged(AppendCRC({0x01, 0x03, 0x02, 0x00, 0xD7}));
    slave.answer({{{0ms, broken}}});
    clock.signal = [&stop] { stop = true; };
    const auto read = master.readRegisters(1, 0x0028, 1);
    slave.join();
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.fault().kind, FaultKind::Interrupted);
    EXPECT_EQ(read.fault().message,
              "stopped before trying again after: answer with a bad CRC: " + GetHEXString(broken));
    EXPECT_EQ(slave.requests.size(), 1u);
    EXPECT_EQ(pty.read(1, 100ms), ByteArray()) << "no retry went out";
}

TEST_F(Line, AnExceptionIsTheModulesWord)
{
    auto line = open();
    ASSERT_TRUE(line);
    slave.answer({{{0ms, AppendCRC({0x01, 0x83, 0x02})}}});
    const auto refused = readOne(*line);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.fault().kind, FaultKind::Exception);
    EXPECT_EQ(refused.fault().exceptionCode, 0x02);
    EXPECT_EQ(refused.fault().message,
              "station 1 refused the request: exception 02 (illegal data address)");
}

TEST_F(Line, WritesTakeTheirEcho)
{
    auto line = open();
    ASSERT_TRUE(line);
    slave.answer({{{0ms, AppendCRC({0x01, 0x06, 0x00, 0xDC, 0x00, 0x01})}},
                  {{0ms, AppendCRC({0x01, 0x10, 0x02, 0x58, 0x00, 0x0A})}}});
    const auto one = writeOne(*line);
    EXPECT_TRUE(one.ok()) << one.fault().message;
    const auto ten = writeTen(*line);
    EXPECT_TRUE(ten.ok()) << ten.fault().message;
}

TEST_F(Line, ADeviceThatVanishesFailsTheLine)
{
    auto line = open();
    ASSERT_TRUE(line);
    pty.closeMaster();
    const auto gone = readTen(*line);
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.fault().kind, FaultKind::LineFailed) << gone.fault().message;
    EXPECT_EQ(readTen(*line).fault().kind, FaultKind::LineFailed) << "and stays failed";
}

TEST_F(Line, IsOpenedForThisProgramAlone)
{
    auto first = open();
    ASSERT_TRUE(first);
    OpenError error;
    EXPECT_FALSE(LibmodbusLine::open({device(), {}}, {}, clock, error));
    EXPECT_EQ(error.reason, "in use by another program");
    first.reset();
    EXPECT_TRUE(open()) << "free again once closed";
}

// Whether the line's settings were set since the last call, even to what they were:
// with EXTPROC among them, the pseudo-terminal reports every change to its far end
// in packet mode.
class SettingsWatch
{
public:
    SettingsWatch(int device, int farEnd)
        : m_farEnd(farEnd)
    {
        termios settings{};
        m_ready = ::tcgetattr(device, &settings) == 0;
        settings.c_lflag |= EXTPROC;
        int on = 1;
        m_ready = m_ready && ::tcsetattr(device, TCSANOW, &settings) == 0
                  && ::ioctl(m_farEnd, TIOCPKT, &on) == 0;
        changed();
    }
    ~SettingsWatch()
    {
        int off = 0;
        ::ioctl(m_farEnd, TIOCPKT, &off);
    }
    bool ready() const { return m_ready; }
    bool changed()
    {
        bool found = false;
        pollfd pending{m_farEnd, POLLIN | POLLPRI, 0};
        while (::poll(&pending, 1, 0) > 0) {
            std::uint8_t packet[256];
            const ssize_t length = ::read(m_farEnd, packet, sizeof packet);
            if (length <= 0)
                break;
            found = found || (packet[0] & TIOCPKT_IOCTL) != 0;
        }
        return found;
    }

private:
    int m_farEnd;
    bool m_ready = false;
};

// Another program holds the line at 19200 bit/s and its lock, as the tool takes it.
// Root passes the exclusive mark, so the lock is all that keeps a second copy out:
// it must be found before the line is touched.
TEST_F(Line, ALockedLineIsLeftAsItWas)
{
    const int other = ::open(device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    termios inUse{};
    ASSERT_EQ(::tcgetattr(other, &inUse), 0);
    ::cfmakeraw(&inUse);
    ::cfsetspeed(&inUse, B19200);
    ASSERT_EQ(::tcsetattr(other, TCSANOW, &inUse), 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    SettingsWatch watch(other, pty.masterFd());
    ASSERT_TRUE(watch.ready());

    OpenError error;
    EXPECT_FALSE(LibmodbusLine::open({device(), {}}, {}, clock, error)); // 9600 bit/s
    EXPECT_EQ(error.reason, "in use by another program");
    EXPECT_FALSE(watch.changed()) << "the line in use was set up, if only for a moment";
    termios after{};
    ASSERT_EQ(::tcgetattr(other, &after), 0);
    EXPECT_EQ(::cfgetospeed(&after), speed_t(B19200));
    ::close(other);
    EXPECT_TRUE(open()) << "free again once its lock is gone";
    EXPECT_TRUE(watch.changed()) << "the watch sees the line set up";
}

TEST_F(Line, RatesBeyondTheTermiosTableWhereTheDriverTakesThem)
{
    for (const int baud : {43000, 56000}) {
        LineOptions options;
        options.serial = {baud, StopBits::Two, Parity::Even};
        EXPECT_TRUE(open(options)) << baud;
    }
}

TEST_F(Line, Rs485OptionsTheDriverLacksAreRefusedWithAReason)
{
    struct Case
    {
        LineOptions options;
        const char *reason;
    };
    Case cases[2];
    cases[0].options.rs485 = true;
    cases[0].reason = "its driver has no RS-485 mode";
    cases[1].options.rts = RtsControl::Up;
    cases[1].reason = "the device has no RTS line to drive";
    for (const Case &row : cases) {
        OpenError error;
        EXPECT_FALSE(LibmodbusLine::open({device(), {}}, row.options, clock, error));
        EXPECT_EQ(error.reason.rfind(row.reason, 0), 0u) << error.reason;
        EXPECT_FALSE(error.rateRefused);
    }
    EXPECT_TRUE(open()) << "a refused option leaves the port free";
}

TEST(LineOpening, SaysWhyAPortDoesNotOpen)
{
    QTemporaryDir dir;
    const std::string file = dir.filePath("plain").toStdString();
    std::ofstream(file) << "not a device";
    const std::pair<Endpoint, std::string> cases[] = {
        {{file, {}}, "not a serial device"},
        {{dir.filePath("missing").toStdString(), {}}, "no such device"},
        {{{}, "127.0.0.1", 1}, "Connection refused"},
    };
    SystemClock clock;
    for (const auto &[endpoint, reason] : cases) {
        OpenError error;
        EXPECT_FALSE(LibmodbusLine::open(endpoint, {}, clock, error));
        EXPECT_EQ(error.reason, reason);
        EXPECT_FALSE(error.rateRefused) << "no other rate would do";
    }
    EXPECT_NE(describeOpenError(EACCES, file).find("sudo usermod -aG dialout $USER"),
              std::string::npos);
}

// --- Modbus TCP -------------------------------------------------------------------

// A gateway on a loopback port that runs a script against the tool's connection.
class ScriptedGateway
{
public:
    using Script = std::function<void(ScriptedGateway &)>;

    ScriptedGateway()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), size) != 0
            || ::listen(m_listener, 1) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~ScriptedGateway()
    {
        join();
        ::close(m_listener);
        if (m_connection >= 0)
            ::close(m_connection);
    }

    int port() const { return m_port; }
    void run(Script script)
    {
        m_thread = std::thread([this, script = std::move(script)] {
            if (m_connection < 0)
                m_connection = ::accept(m_listener, nullptr, nullptr);
            script(*this);
        });
    }
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    // The next request, header and all.
    ByteArray request()
    {
        ByteArray bytes = readExactly(6);
        const ByteArray rest = readExactly(static_cast<std::size_t>((bytes[4] << 8) | bytes[5]));
        bytes.insert(bytes.end(), rest.begin(), rest.end());
        requests.push_back(bytes);
        return bytes;
    }
    void send(const ByteArray &bytes) { ::send(m_connection, bytes.data(), bytes.size(), 0); }

    std::vector<ByteArray> requests;

private:
    ByteArray readExactly(std::size_t count)
    {
        ByteArray bytes(count);
        std::size_t done = 0;
        while (done < count) {
            const ssize_t n = ::recv(m_connection, bytes.data() + done, count - done, 0);
            if (n <= 0)
                return {};
            done += static_cast<std::size_t>(n);
        }
        return bytes;
    }

    int m_listener = -1;
    int m_connection = -1;
    int m_port = 0;
    std::thread m_thread;
};

// The answer to a read request of ten registers: its transaction, `unit`, function 03.
ByteArray gatewayAnswer(const ByteArray &request,
                        std::uint16_t base,
                        std::optional<std::uint8_t> unit = {},
                        std::uint8_t function = 0x03)
{
    ByteArray answer{request[0], request[1], 0, 0, 0, 23, unit.value_or(request[6]), function, 20};
    for (const std::uint16_t value : tenValues(base))
        answer.insert(answer.end(),
                      {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
    return answer;
}

class Gateway : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NE(gateway.port(), 0); }

    std::unique_ptr<ModbusLine> open(Micros timeout)
    {
        LineOptions options;
        options.responseTimeout = timeout;
        options.trace = [this](const FrameEvent &event) {
            seen.push_back({event.direction, event.bytes, event.at, std::string(event.note)});
        };
        OpenError error;
        auto line = LibmodbusLine::open({{}, "127.0.0.1", gateway.port()}, options, clock, error);
        EXPECT_TRUE(line) << error.reason;
        return line;
    }
    // The offsets of station 5 get no answer within 300 ms; the temperatures of
    // `nextStation`, asked next, read whole.
    void onlyTheFirstFails(std::uint8_t nextStation)
    {
        auto line = open(300ms);
        ASSERT_TRUE(line);
        const auto first = line->readRegisters(5, 0x02F8, 10);
        ASSERT_FALSE(first.ok());
        EXPECT_EQ(first.fault().kind, FaultKind::Timeout);

        const auto next = line->readRegisters(nextStation, 0x0028, 10);
        ASSERT_TRUE(next.ok()) << next.fault().message;
        EXPECT_EQ(next.value(), tenValues(kTemperatures));
        gateway.join();
    }
    std::vector<std::string> notes() const
    {
        std::vector<std::string> found;
        for (const Seen &event : seen) {
            if (!event.note.empty())
                found.push_back(event.note);
        }
        return found;
    }

    ScriptedGateway gateway;
    SystemClock clock;
    std::vector<Seen> seen;
};

// A slow gateway answers the offsets only once the temperatures were asked for.
TEST_F(Gateway, TheAnswerOfAnEarlierTransactionIsDroppedAndTheWaitGoesOn)
{
    gateway.run([](ScriptedGateway &far) {
        const ByteArray offsets = far.request();
        const ByteArray temperatures = far.request();
        far.send(gatewayAnswer(offsets, kOffsets));
        far.send(gatewayAnswer(temperatures, kTemperatures));
    });
    onlyTheFirstFails(5);
    ASSERT_EQ(gateway.requests.size(), 2u);
    const auto ids = [&](std::size_t i) { return tcpFrameHeader(gateway.requests[i])->transaction; };
    EXPECT_NE(ids(0), ids(1)) << "transaction ids count up";
    EXPECT_EQ(notes(),
              std::vector<std::string>{"transaction " + std::to_string(ids(0)) + ", not "
                                       + std::to_string(ids(1)) + ": dropped"});
}

TEST_F(Gateway, FramesOfAnotherUnitOrFunctionAreDropped)
{
    gateway.run([](ScriptedGateway &far) {
        const ByteArray request = far.request();
        far.send(gatewayAnswer(request, kOffsets, 6));
        far.send(gatewayAnswer(request, kOffsets, std::nullopt, 0x04));
        far.send(gatewayAnswer(request, kTemperatures));
        const ByteArray unanswered = far.request();
        far.send(gatewayAnswer(unanswered, kOffsets, 7));
    });
    auto line = open(300ms);
    ASSERT_TRUE(line);
    const auto read = line->readRegisters(5, 0x0028, 10);
    ASSERT_TRUE(read.ok()) << read.fault().message;
    EXPECT_EQ(read.value(), tenValues(kTemperatures));
    EXPECT_EQ(notes(),
              (std::vector<std::string>{"unit 6, not 5: dropped", "function 04, not 03: dropped"}));

    const auto silent = line->readRegisters(5, 0x0028, 10);
    ASSERT_FALSE(silent.ok());
    EXPECT_EQ(silent.fault().kind, FaultKind::Timeout);
    EXPECT_EQ(silent.fault().message,
              "no answer from station 5 within 300 ms; 1 late or foreign frame dropped");
}

// A gateway sends the first ten bytes of its answer to station 5, whose length says
// 29, and nothing more; station 6 is asked next and answers whole.
TEST_F(Gateway, AShortFrameIsDroppedWithItsRequestAndSpoilsNoOtherAnswer)
{
    ByteArray cut;
    gateway.run([&cut](ScriptedGateway &far) {
        const ByteArray first = far.request();
        cut = head(gatewayAnswer(first, kOffsets), 10);
        far.send(cut);
        const ByteArray next = far.request();
        far.send(gatewayAnswer(next, kTemperatures));
    });
    onlyTheFirstFails(6);
    EXPECT_EQ(notes(), std::vector<std::string>{"incomplete frame: dropped"});
    const auto shown = std::find_if(seen.begin(), seen.end(), [](const Seen &event) {
        return !event.note.empty();
    });
    ASSERT_NE(shown, seen.end());
    EXPECT_EQ(shown->bytes, cut) << "-v shows the bytes dropped";
}

// A gateway whose queue of connections is full takes no more: the wait for one ends
// with the timeout, and says so.
TEST(GatewayConnection, ThatDoesNotComeInTimeSaysHowLongItWasWaitedFor)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), size), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size), 0);
    const int waiting = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(waiting, reinterpret_cast<sockaddr *>(&address), size), 0);

    LineOptions options;
    options.responseTimeout = 300ms;
    SystemClock clock;
    OpenError error;
    EXPECT_FALSE(
        LibmodbusLine::open({{}, "127.0.0.1", ntohs(address.sin_port)}, options, clock, error));
    EXPECT_EQ(error.reason, "no connection within 300 ms");
    ::close(waiting);
    ::close(listener);
}

TEST(TcpAnswers, AStreamThatIsNoModbusTcpIsDroppedWhole)
{
    TcpAnswerFilter filter;
    const ByteArray request{0, 9, 0, 0, 0, 6, 1, 3, 0, 0x28, 0, 1};
    filter.expect(tcpFrameHeader(request));
    const ByteArray answer{0, 9, 0, 0, 0, 5, 1, 3, 2, 0, 7};
    // In two pieces, then the next frame's first bytes: what is whole passes.
    EXPECT_TRUE(filter.take(head(answer, 4)).empty());
    const auto frames = filter.take(joined(tail(answer, 4), {0, 9}));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes, answer);
    EXPECT_EQ(frames[0].refusal, "");
    const ByteArray garbage{0, 9, 0, 0, 0xFF, 0xFF, 1};
    const auto dropped = filter.take(tail(garbage, 2));
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].refusal, "no Modbus TCP frame: dropped");
    EXPECT_EQ(filter.take(answer).size(), 1u) << "and the stream goes on after it";
}

// What comes before the answer in one piece, and how it is refused.
TEST(TcpAnswers, TheAnswerIsFoundAgainBehindWhatCameBeforeIt)
{
    const ByteArray request{0, 9, 0, 0, 0, 6, 1, 3, 0, 0x28, 0, 1};
    const ByteArray answer{0, 9, 0, 0, 0, 5, 1, 3, 2, 0, 7};
    const ByteArray earlier{0, 8, 0, 0, 0, 5, 1, 3, 2, 0, 6};
    struct Case
    {
        const char *name;
        ByteArray before;
        std::string refusal;
    };
    const Case cases[] = {
        {"a frame cut short, whose length claims the answer",
         head(earlier, 9),
         "incomplete frame: dropped"},
        {"bytes that are no frame",
         {0xFF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06},
         "incomplete frame: dropped"},
        {"a whole frame of another transaction", earlier, "transaction 8, not 9: dropped"},
    };
    for (const Case &c : cases) {
        TcpAnswerFilter filter;
        filter.expect(tcpFrameHeader(request));
        const auto frames = filter.take(joined(c.before, answer));
        ASSERT_EQ(frames.size(), 2u) << c.name;
        EXPECT_EQ(frames[0].bytes, c.before) << c.name;
        EXPECT_EQ(frames[0].refusal, c.refusal) << c.name;
        EXPECT_EQ(frames[1].bytes, answer) << c.name;
        EXPECT_EQ(frames[1].refusal, "") << c.name;
    }
}

} // namespace
} // namespace tqm::ctl
