// SPDX-License-Identifier: GPL-3.0-or-later
#include "consoleharness.h"

#include "support/qtprint.h"

#include <gtest/gtest.h>

#include <thread>

namespace tqm::test {

namespace {

// Enough virtual time for the poll to take the burst, the 100 ms silence to pass and
// Timer1's 300 ms to run out.
constexpr std::uint64_t kSettleMs = 600;
// Real time given to the rest of a burst once its first bytes are in. The simulator
// and pymodbus write an answer with one write(), so it arrives whole in practice.
constexpr std::chrono::milliseconds kBurstTail{10};
constexpr std::chrono::milliseconds kRealStep{2};

} // namespace

ConsoleOverLine::ConsoleOverLine(const QString &portMapPath)
    : directory(portMapPath)
    , library(directory)
{
    state.AllowMonitor = true;
    comm.InitObject(pollTimer);
}

ConsoleOverLine::~ConsoleOverLine()
{
    comm.CloseComm();
}

bool ConsoleOverLine::open(int port)
{
    return comm.OpenComm(port, 9600, 0, 0) == cComm::Opened;
}

bool ConsoleOverLine::click(Command command, std::chrono::milliseconds wait)
{
    m_monitorMark = monitor.text().size();
    const auto clicked = std::chrono::steady_clock::now();
    catalogue.run(command);
    const bool answered = waitForBytes(wait);
    m_lastAnswerDelay = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - clicked);
    if (answered)
        std::this_thread::sleep_for(kBurstTail);
    clock.advance(kSettleMs);
    return answered;
}

// Steps the virtual poll in small real-time steps until it has taken some bytes.
// The console's own timers see no more than poll ticks meanwhile: no frame is
// announced before bytes arrive.
bool ConsoleOverLine::waitForBytes(std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (comm.DataLen() == 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(kRealStep);
        clock.advance(cComm::kPollIntervalMs);
    }
    return true;
}

QString sentLines(const ByteArray &frame)
{
    return QStringLiteral("发送: \r\n") + QString::fromStdString(GetHEXString(frame))
           + QStringLiteral("\r\n");
}

QString receivedLines(const ByteArray &frame)
{
    return QStringLiteral("接收: \r\n") + QString::fromStdString(GetHEXString(frame))
           + QStringLiteral("\r\n");
}

ByteArray readAnswer(std::uint8_t station, const std::vector<std::uint16_t> &registers)
{
    ByteArray bytes = {station, 0x03, static_cast<std::uint8_t>(2 * registers.size())};
    for (const std::uint16_t value : registers) {
        bytes.push_back(static_cast<std::uint8_t>(value >> 8));
        bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
    }
    return AppendCRC(bytes);
}

void checkRead(ConsoleOverLine &console, std::uint8_t station, const ReadCase &row)
{
    if (row.channel >= 0)
        console.fields.setListIndex(ListField::CHx, row.channel);
    ASSERT_TRUE(console.click(row.command)) << "no answer";
    for (const auto &[field, text] : row.texts)
        EXPECT_EQ(console.fields.text(field), QString::fromUtf8(text)) << info(field).name;
    if (row.list) {
        EXPECT_EQ(console.fields.listIndex(row.list->first), row.list->second)
            << info(row.list->first).name;
    }
    const ByteArray request = AppendCRC({station,
                                         0x03,
                                         static_cast<std::uint8_t>(row.address >> 8),
                                         static_cast<std::uint8_t>(row.address & 0xFF),
                                         0x00,
                                         static_cast<std::uint8_t>(row.count)});
    EXPECT_EQ(console.monitorSinceClick(),
              sentLines(request) + receivedLines(readAnswer(station, row.registers)));
}

void checkWrite(ConsoleOverLine &console, std::uint8_t station, const WriteCase &row)
{
    for (const auto &[field, index] : row.selections)
        ASSERT_TRUE(console.fields.setListIndex(field, index));
    for (const auto &[field, text] : row.inputs)
        console.fields.setText(field, QString::fromUtf8(text));
    ASSERT_TRUE(console.click(row.write)) << "no answer to the write";
    // A single write is answered with its echo, a multiple write with its head.
    const ByteArray request = AppendCRC(row.request);
    const ByteArray answer = row.request[1] == 0x10
                                 ? AppendCRC(ByteArray(row.request.begin(), row.request.begin() + 6))
                                 : request;
    EXPECT_EQ(console.monitorSinceClick(), sentLines(request) + receivedLines(answer));

    if (row.readChannel >= 0)
        console.fields.setListIndex(ListField::CHx, row.readChannel);
    ASSERT_TRUE(console.click(row.readBack)) << "no answer to the read-back";
    EXPECT_TRUE(
        console.monitorSinceClick().endsWith(receivedLines(readAnswer(station, {row.readValue}))))
        << console.monitorSinceClick().toStdString();
}

} // namespace tqm::test
