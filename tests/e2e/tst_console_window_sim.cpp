// SPDX-License-Identifier: GPL-3.0-or-later
// The console's window on the offscreen platform against the module simulator over a
// pseudo-terminal: continuous reading started from its frame, the trend window open
// on the readings, the record growing, then stopped.
#include "childprocess.h"

#include "logreader.h"
#include "serial/ccomm.h"
#include "serial/portdirectory.h"
#include "serial/qtseriallibrary.h"
#include "support/memoryview.h"
#include "support/qtprint.h"
#include "support/virtualclock.h"
#include "trend/trendwindow.h"
#include "ui/frmmain.h"
#include "ui/readingtrend.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tqm {
namespace {

// The simulator is told to list its link under this COM number in the port map, and the console's
// port box then picks "COM9" by the same number, so the two must agree.
constexpr int kPort = 9;

// The serial line with a module that answers within one poll, whatever the load: once
// a request went out, a read waits in real time for its whole answer (as long as
// `kAnswerWait`) while the console's clock stands still. So the console's timing on
// the virtual clock does not depend on how fast the simulator runs beside it.
class AnsweringLine final : public SerialLibrary
{
public:
    // This bounds the real-time wait of one read; past it the read returns whatever bytes arrived,
    // even if short of the awaited count.
    static constexpr std::chrono::seconds kAnswerWait{10};

    explicit AnsweringLine(const QString &portMap)
        : m_directory(portMap)
        , m_line(m_directory)
    {}

    // This polls the underlying line every millisecond and appends to `buf` until the awaited
    // answer is complete or the deadline passes. With nothing awaited (`m_awaited` 0), it reads
    // once and returns at once, because `taken >= 0` holds on the first pass.
    std::int32_t sio_read(std::int32_t port, std::uint8_t *buf, std::int32_t len) override
    {
        std::int32_t taken = 0;
        const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
        do {
            const std::int32_t got = m_line.sio_read(port, buf + taken, len - taken);
            if (got > 0)
                taken += got;
            if (taken >= m_awaited || std::chrono::steady_clock::now() > deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (true);
        // A short read leaves the remainder for the next one: if 21 bytes are awaited and 13
        // arrive, the next read waits for 8. The count is clamped at zero so extra bytes never
        // make it negative.
        m_awaited = std::max(0, m_awaited - taken);
        return taken;
    }
    // The expected answer length is set before the request is forwarded, so the read that follows
    // knows how long to wait.
    std::int32_t sio_write(std::int32_t port, const std::uint8_t *buf, std::int32_t len) override
    {
        // A read of registers is answered with three bytes, the registers and the CRC;
        // a write with eight.
        const bool read = len >= 6 && buf[1] == 0x03;
        // The register count is bytes 4 and 5, high byte first. Reading 8 registers gives 5 + 2·8
        // = 21 awaited bytes.
        m_awaited = read ? 5 + 2 * ((buf[4] << 8) | buf[5]) : 8;
        return m_line.sio_write(port, buf, len);
    }

    // The remaining calls pass straight through to the Qt serial library, so only reads and writes
    // behave differently from the real line.
    std::int32_t sio_open(std::int32_t port) override { return m_line.sio_open(port); }
    std::int32_t sio_close(std::int32_t port) override { return m_line.sio_close(port); }
    std::int32_t sio_ioctl(std::int32_t port, std::int32_t code, std::int32_t mode) override
    {
        return m_line.sio_ioctl(port, code, mode);
    }
    std::int32_t sio_flowctrl(std::int32_t port, std::int32_t mode) override
    {
        return m_line.sio_flowctrl(port, mode);
    }
    std::int32_t sio_DTR(std::int32_t port, std::int32_t mode) override
    {
        return m_line.sio_DTR(port, mode);
    }
    std::int32_t sio_RTS(std::int32_t port, std::int32_t mode) override
    {
        return m_line.sio_RTS(port, mode);
    }
    std::int32_t sio_getbaud(std::int32_t port) override { return m_line.sio_getbaud(port); }
    std::int32_t sio_GetWriteTimeouts(std::int32_t port, std::int32_t &timeoutMs) override
    {
        return m_line.sio_GetWriteTimeouts(port, timeoutMs);
    }
    std::int32_t sio_SetWriteTimeouts(std::int32_t port, std::int32_t timeoutMs) override
    {
        return m_line.sio_SetWriteTimeouts(port, timeoutMs);
    }
    bool lineLost(std::int32_t port) const override { return m_line.lineLost(port); }

private:
    // This must stay declared before `m_line`, which is built from it: members are initialised in
    // declaration order.
    PortDirectory m_directory;
    QtSerialLibrary m_line;
    // Bytes of the current answer not yet handed back by `sio_read`.
    std::int32_t m_awaited = 0;
};

// This reads every row of the record through the plot log reader. A failure to open counts as a
// non-fatal test failure, and reading is still attempted.
std::vector<logcsv::Row> recordedRows(const QString &path)
{
    plot::LogReader reader;
    EXPECT_EQ(reader.open(path.toStdString()), plot::LogReader::Opened::Ok);
    std::vector<logcsv::Row> rows;
    logcsv::Row row;
    while (reader.next(row))
        rows.push_back(row);
    return rows;
}

TEST(ConsoleWindowAndSimulator, ReadsContinuouslyIntoTheTrendAndTheRecord)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The simulator writes this port map and the console's line looks COM9 up in it, so both get
    // the same path.
    const QString portMap = dir.filePath("ports.ini");
    test::ChildProcess simulator;
    ASSERT_TRUE(simulator.start(TQM_SIM_PATH,
                                {"--link",
                                 dir.filePath("com9"),
                                 "--com",
                                 QString::number(kPort),
                                 "--ports-ini",
                                 portMap,
                                 "--station",
                                 "17",
                                 "--temp",
                                 "1=21.5",
                                 "--temp",
                                 "2=-3",
                                 "--fault",
                                 "7"}));
    // This waits for the simulator's ready line, so the port map and link exist before the console
    // lists ports.
    ASSERT_TRUE(simulator.waitForLine("ready ")) << "the simulator did not come up";

    test::VirtualClock clock;
    AnsweringLine line(portMap);
    test::CountingPump pump;
    test::MemorySettings settings;
    test::RecordingMessageBox messages;
    // The same virtual clock fills both clock slots, and every timer is built on it. Time
    // therefore moves only at `clock.advance`, which makes the reading counts below exact.
    frmMain window({line,
                    clock,
                    clock,
                    pump,
                    settings,
                    [&clock] { return std::make_unique<test::VirtualTimer>(clock); },
                    &messages});
    const QString recordPath = dir.filePath("readings.csv");
    // The record path is answered directly, so starting a record opens no file dialog.
    window.setRecordPathAsker([&](QWidget &) { return recordPath; });
    window.show();
    const auto control = [&](const char *name) {
        return window.findChild<QWidget *>(QString::fromLatin1(name));
    };
    const auto click = [&](const char *name) {
        QTest::mouseClick(window.findChild<QPushButton *>(QString::fromLatin1(name)),
                          Qt::LeftButton);
    };

    auto *ports = static_cast<QComboBox *>(control("ComboPort"));
    ports->setCurrentIndex(ports->findText(QStringLiteral("COM%1").arg(kPort)));
    static_cast<QComboBox *>(control("Combt"))->setCurrentIndex(5); // 9600
    click("cmdOpenPort");
    ASSERT_TRUE(window.controller().comm()->PortOpen());
    static_cast<QLineEdit *>(control("Slaveaddr"))->setText("17");
    click("cmdRecord");
    ASSERT_TRUE(window.controller().IsRecording());
    click("cmdReading"); // every second, the interval of a first start
    EXPECT_EQ(static_cast<QPushButton *>(control("cmdReading"))->text(), "停止");

    // Readings fall at 0, 1000 and 2000 ms. Advancing to 2600 therefore gives three readings, and
    // the check is still clear of the fourth at 3000.
    clock.advance(2600);
    click("cmdTrend");
    trend::TrendWindow *trend = window.trendWindow();
    ASSERT_TRUE(trend);
    EXPECT_TRUE(trend->isVisible());
    EXPECT_EQ(window.trendRows().heldRows(), 3u) << "the readings since 开始";
    // The size is taken now so the later check can show that readings after the trend opened were
    // appended.
    const qint64 recordedEarly = QFileInfo(recordPath).size();

    // This advance reaches 5600 ms, adding readings at 3000, 4000 and 5000 for six in all.
    clock.advance(3000);
    trend->settle();
    EXPECT_EQ(window.trendRows().heldRows(), 6u);
    EXPECT_GT(QFileInfo(recordPath).size(), recordedEarly) << "the record grows";
    EXPECT_EQ(window.fields().text(TextField::PT_T1), "21.5");
    // The simulator was given -3; the field shows it with one decimal.
    EXPECT_EQ(window.fields().text(TextField::PT_T2), "-3.0");
    // Channel 7 was faulted in the simulator, so its field shows the error text instead of a
    // number.
    EXPECT_EQ(window.fields().text(TextField::PT_T7), "错误");
    const auto &traces = trend->chart().traces();
    const auto ch1 = std::find_if(traces.begin(), traces.end(), [](const trend::ChannelTrace &t) {
        return t.channel == 1;
    });
    ASSERT_NE(ch1, traces.end());
    EXPECT_FALSE(ch1->segments.empty()) << "CH1 drawn";

    click("cmdReading");
    click("cmdRecord");
    EXPECT_FALSE(window.controller().IsRecording());
    clock.advance(3000);
    // Three more seconds with reading stopped leave the count at six, showing the timer is really
    // off.
    EXPECT_EQ(window.trendRows().heldRows(), 6u);

    const auto rows = recordedRows(recordPath);
    ASSERT_EQ(rows.size(), 6u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The first row carries the wall origin itself, since a reading is taken at the moment of
        // starting; each later row is 1000 ms on.
        EXPECT_EQ(rows[i].timeMs, test::VirtualClock::kWallOrigin + 1000 * std::int64_t(i));
        EXPECT_EQ(rows[i].celsius[0], 21.5f) << i;
        EXPECT_EQ(rows[i].celsius[1], -3.0f) << i;
        // Index 6 is CH7, zero-based; a channel in error has no value in the record.
        EXPECT_FALSE(rows[i].celsius[6]) << "CH7 in error";
    }
    const QString monitor = window.monitor().text();
    // Monitor lines end in CR LF, so the match includes them.
    EXPECT_TRUE(monitor.contains("连续读取开始: 间隔 1 秒\r\n")) << monitor.toStdString();
    EXPECT_TRUE(monitor.contains("连续读取停止: 间隔 1 秒\r\n"));
    EXPECT_FALSE(monitor.contains("发送")) << "no frame echoed";
    EXPECT_FALSE(monitor.contains("连续读取失败")) << monitor.toStdString();
    // The run must end without any message box having been raised.
    EXPECT_TRUE(messages.shown.empty());
    window.close();
}

} // namespace
} // namespace tqm
