// SPDX-License-Identifier: GPL-3.0-or-later
// The libmodbus line over pseudo-terminal pairs, against a scripted slave at the
// far end: answers that arrive in pieces as USB adapters deliver them, answers cut
// short, damaged or from another station, a device that vanishes, and a port that
// is held by another program or lacks what an option asks of it.
#include "libmodbusline.h"
#include "modbusmaster.h"

#include "support/pty.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace tqm::ctl {
namespace {

using namespace std::chrono_literals;

// Generous: a loaded machine may take its time to run either side.
constexpr auto kPatience = 10s;

// Bytes the slave sends, after a pause.
struct Piece
{
    std::chrono::milliseconds after;
    ByteArray bytes;
};

// The far end: waits for one request, then sends its pieces.
class ScriptedSlave
{
public:
    explicit ScriptedSlave(test::PtyPair &pty)
        : m_pty(pty)
    {}
    ~ScriptedSlave() { join(); }

    void answer(std::vector<Piece> pieces)
    {
        join();
        m_thread = std::thread([this, pieces = std::move(pieces)] {
            request = m_pty.read(8, kPatience);
            for (const Piece &piece : pieces) {
                std::this_thread::sleep_for(piece.after);
                m_pty.write(piece.bytes);
            }
        });
    }
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    ByteArray request;

private:
    test::PtyPair &m_pty;
    std::thread m_thread;
};

// The ten temperatures of station 1, as a module answers them.
ByteArray tenTemperatures()
{
    ByteArray answer{0x01, 0x03, 20};
    for (std::uint8_t channel = 1; channel <= 10; ++channel)
        answer.insert(answer.end(), {0x00, static_cast<std::uint8_t>(200 + channel)});
    return AppendCRC(answer);
}

class Line : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(pty.isValid()); }

    std::unique_ptr<ModbusLine> open(LineOptions options = {})
    {
        options.responseTimeout = kPatience;
        std::string error;
        auto line = LibmodbusLine::open({device(), {}}, options, error);
        EXPECT_TRUE(line) << error;
        return line;
    }
    std::string device() const { return pty.slavePath().toStdString(); }
    static Result<ByteArray> readTemperatures(ModbusLine &line)
    {
        return line.exchange(1, pdu::readRequest(0x0028, 10));
    }

    test::PtyPair pty;
    ScriptedSlave slave{pty};
};

struct PiecesCase
{
    const char *name;
    int baud;
};

class AnswerInPieces : public Line, public ::testing::WithParamInterface<PiecesCase>
{};

TEST_P(AnswerInPieces, IsTakenWhole)
{
    LineOptions options;
    options.serial.baud = GetParam().baud;
    auto line = open(options);
    ASSERT_TRUE(line);
    const ByteArray answer = tenTemperatures();
    // 15 bytes, the 16 ms of an adapter's latency timer, the other 10.
    for (int round = 0; round < 3; ++round) {
        slave.answer({{0ms, ByteArray(answer.begin(), answer.begin() + 15)},
                      {16ms, ByteArray(answer.begin() + 15, answer.end())}});
        const auto read = readTemperatures(*line);
        ASSERT_TRUE(read.ok()) << read.fault().message;
        EXPECT_EQ(read.value(), ByteArray(answer.begin() + 1, answer.end() - 2));
        slave.join();
        EXPECT_EQ(slave.request, AppendCRC({0x01, 0x03, 0x00, 0x28, 0x00, 0x0A}));
    }
}

INSTANTIATE_TEST_SUITE_P(Rates,
                         AnswerInPieces,
                         ::testing::Values(PiecesCase{"at9600", 9600},
                                           PiecesCase{"at115200", 115200}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Line, AnAnswerCutShortEndsAndItsLateTailSpoilsNoOther)
{
    auto line = open();
    ASSERT_TRUE(line);
    const ByteArray answer = tenTemperatures();
    slave.answer(
        {{0ms, ByteArray(answer.begin(), answer.begin() + 15)},
         {LibmodbusLine::kPieceGap / 1ms * 3ms, ByteArray(answer.begin() + 15, answer.end())}});
    const auto cut = readTemperatures(*line);
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.fault().kind, FaultKind::Timeout) << cut.fault().message;
    slave.join(); // the tail has come meanwhile, and waits in the input

    slave.answer({{0ms, answer}});
    const auto next = readTemperatures(*line);
    ASSERT_TRUE(next.ok()) << next.fault().message;
    EXPECT_EQ(next.value().size(), 22u);
}

TEST_F(Line, DamagedOrStrayAnswersAreNamedWithTheirBytes)
{
    auto line = open();
    ASSERT_TRUE(line);
    ByteArray damaged = AppendCRC({0x01, 0x03, 0x02, 0x00, 0xD7});
    damaged[4] ^= 0x01;
    slave.answer({{0ms, damaged}});
    const auto crc = line->exchange(1, pdu::readRequest(0x0028, 1));
    ASSERT_EQ(crc.fault().kind, FaultKind::BadCrc);
    EXPECT_EQ(crc.fault().message, "answer with a bad CRC: " + GetHEXString(damaged));
    slave.join();

    const ByteArray stray = AppendCRC({0x02, 0x03, 0x02, 0x00, 0xD7});
    slave.answer({{0ms, stray}});
    const auto other = line->exchange(1, pdu::readRequest(0x0028, 1));
    ASSERT_EQ(other.fault().kind, FaultKind::BadAnswer);
    EXPECT_EQ(other.fault().message,
              "answer from station 2 to a request for station 1: " + GetHEXString(stray));
    slave.join();

    const ByteArray exception = AppendCRC({0x01, 0x83, 0x02});
    slave.answer({{0ms, exception}});
    const auto refused = line->exchange(1, pdu::readRequest(0x0028, 1));
    ASSERT_TRUE(refused.ok()) << "the master judges exceptions";
    EXPECT_EQ(refused.value(), (ByteArray{0x83, 0x02}));
}

TEST_F(Line, ADeviceThatVanishesFailsTheLine)
{
    auto line = open();
    ASSERT_TRUE(line);
    pty.closeMaster();
    const auto gone = readTemperatures(*line);
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.fault().kind, FaultKind::LineFailed) << gone.fault().message;
}

TEST_F(Line, IsOpenedForThisProgramAlone)
{
    auto first = open();
    ASSERT_TRUE(first);
    std::string error;
    EXPECT_FALSE(LibmodbusLine::open({device(), {}}, {}, error));
    EXPECT_EQ(error, "in use by another program");
    first.reset();
    EXPECT_TRUE(open()) << "free again once closed";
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
        std::string error;
        EXPECT_FALSE(LibmodbusLine::open({device(), {}}, row.options, error));
        EXPECT_EQ(error.rfind(row.reason, 0), 0u) << error;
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
    for (const auto &[endpoint, reason] : cases) {
        std::string error;
        EXPECT_FALSE(LibmodbusLine::open(endpoint, {}, error));
        EXPECT_EQ(error, reason);
    }
    EXPECT_NE(describeOpenError(EACCES, file).find("sudo usermod -aG dialout $USER"),
              std::string::npos);
}

} // namespace
} // namespace tqm::ctl
