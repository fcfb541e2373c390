// SPDX-License-Identifier: GPL-3.0-or-later
// The record of the continuous reading: the rows tqm7205-plot reads back, the header
// rules of the log's CSV, and a write that fails half way.
#include "logcsv/logcsv.h"
#include "logreader.h"
#include "protocol/continuousreading.h"
#include "serial/ccomm.h"
#include "support/memoryview.h"
#include "support/qtprint.h"
#include "support/scriptedmodule.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <sys/resource.h>

namespace tqm {
namespace {

// The zone of the process for one test, the one before it afterwards.
class Zone
{
public:
    explicit Zone(const char *zone)
    {
        if (const char *before = std::getenv("TZ"))
            m_before = before;
        set(zone);
    }
    ~Zone()
    {
        if (m_before)
            set(m_before->c_str());
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    static void set(const char *zone)
    {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    std::optional<std::string> m_before;
};

// Files of this process may grow to `bytes` and no further, as on a full disk: a write
// beyond fails (with EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_before);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, m_before.rlim_max};
        m_set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_before);
        std::signal(SIGXFSZ, m_handler);
    }
    bool set() const { return m_set; }

private:
    rlimit m_before{};
    void (*m_handler)(int) = SIG_DFL;
    bool m_set = false;
};

class RecordFixture : public ::testing::Test, protected test::ControllerHarness
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        load();
        fields().setText(TextField::Slaveaddr, "1");
        fields().setListIndex(ListField::ComboPort, 1);
        fields().setListIndex(ListField::Combt, 5);
        controller.OpenPortClicked();
        ASSERT_TRUE(controller.comm()->PortOpen());
        for (int channel = 0; channel < reg::ChannelCount; ++channel)
            module.tenths[channel] = static_cast<std::int16_t>(100 * (channel + 1) + 1);
    }
    ConsoleFields &fields() { return view.consoleFields; }

    QByteArray contents() const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void write(const QByteArray &bytes) const
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    // The rows as tqm7205-plot reads them.
    std::vector<logcsv::Row> rowsReadBack(long *skipped = nullptr) const
    {
        plot::LogReader reader;
        EXPECT_EQ(reader.open(path.toStdString()), plot::LogReader::Opened::Ok);
        EXPECT_EQ(reader.layout(), logcsv::Layout::OneStation);
        std::vector<logcsv::Row> rows;
        logcsv::Row row;
        while (reader.next(row))
            rows.push_back(row);
        EXPECT_TRUE(reader.error().empty()) << reader.error();
        if (skipped)
            *skipped = reader.skippedLines();
        return rows;
    }

    QTemporaryDir dir;
    QString path = dir.filePath("readings.csv");
    test::ScriptedModule module{clock, library};
};

TEST_F(RecordFixture, RowsAreTheLogsAndThePlotterReadsThemBack)
{
    const Zone shanghai("Asia/Shanghai");
    controller.RecordClicked(path);
    ASSERT_TRUE(view.recording);
    controller.ReadingClicked(1); // every second
    clock.advance(600);
    module.tenths[2] = reg::TemperatureError;
    clock.advance(1000);
    module.script = [](const ByteArray &) { return std::nullopt; };
    clock.advance(1000);
    module.script = nullptr;
    module.tenths[2] = -55;
    // After a wait without an answer the line rests as long again: the reading due at
    // 3 s goes out once the rest is over, and is the last recorded.
    for (int step = 0; step < 40 && contents().count('\n') < 5; ++step)
        clock.advance(50);
    controller.StopRecordClicked();
    EXPECT_FALSE(view.recording);
    clock.advance(3000); // readings that go on are not recorded

    const QString rows = QString::fromUtf8(contents());
    const QStringList lines = rows.split('\n');
    ASSERT_EQ(lines.size(), 6) << rows.toStdString();
    EXPECT_EQ(lines[0] + '\n', QString::fromStdString(logcsv::header(logcsv::Layout::OneStation)));
    EXPECT_EQ(
        lines[1],
        "2024-05-01T20:00:00.000+08:00,10.1,20.1,30.1,40.1,50.1,60.1,70.1,80.1,90.1,100.1,ok");
    EXPECT_EQ(lines[2],
              "2024-05-01T20:00:01.000+08:00,10.1,20.1,,40.1,50.1,60.1,70.1,80.1,90.1,100.1,"
              "error CH3");
    EXPECT_EQ(lines[3], "2024-05-01T20:00:02.000+08:00,,,,,,,,,,,no answer");
    EXPECT_TRUE(lines[4].startsWith("2024-05-01T20:00:03."));
    EXPECT_TRUE(lines[4].contains("+08:00,10.1,20.1,-5.5,")) << lines[4].toStdString();
    EXPECT_EQ(lines[5], "");

    const auto read = rowsReadBack();
    ASSERT_EQ(read.size(), 4u);
    const auto &requests = module.requests();
    ASSERT_GE(requests.size(), read.size());
    for (std::size_t i = 0; i < read.size(); ++i) // when each request went out
        EXPECT_EQ(read[i].timeMs,
                  test::VirtualClock::kWallOrigin + static_cast<std::int64_t>(requests[i].time));
    EXPECT_EQ(read[2].timeMs, test::VirtualClock::kWallOrigin + 2000);
    EXPECT_EQ(read[0].celsius[9], 100.1f);
    EXPECT_FALSE(read[1].celsius[2]);
    EXPECT_EQ(read[1].celsius[3], 40.1f);
    EXPECT_FALSE(read[2].celsius[0]);
    EXPECT_EQ(read[3].celsius[2], -5.5f);
    EXPECT_TRUE(view.consoleMonitor.text().contains("开始记录到 " + path + "\r\n"));
    EXPECT_TRUE(view.consoleMonitor.text().contains("停止记录到 " + path + ": 共 4 行\r\n"));
}

TEST_F(RecordFixture, FileOfTheSameHeaderIsContinued)
{
    const QByteArray logged = QByteArray::fromStdString(logcsv::header(logcsv::Layout::OneStation))
                              + "2024-05-01T11:00:00.000+00:00,1.0,,,,,,,,,,error CH2 CH3 CH4 CH5 "
                                "CH6 CH7 CH8 CH9 CH10\n";
    write(logged);
    controller.RecordClicked(path);
    controller.ReadingClicked(1);
    clock.advance(600);
    controller.RecordClicked(path); // 记录… again stops
    EXPECT_FALSE(view.recording);
    const QByteArray after = contents();
    EXPECT_TRUE(after.startsWith(logged));
    EXPECT_EQ(after.count('\n'), 3) << after.toStdString();
    EXPECT_EQ(rowsReadBack().size(), 2u);
}

struct RefusedRow
{
    std::string name;
    QByteArray contents; // of the file chosen; a directory when empty
    QString reason;
};

void PrintTo(const RefusedRow &row, std::ostream *out)
{
    *out << row.name;
}

class RefusedFiles : public RecordFixture, public ::testing::WithParamInterface<RefusedRow>
{};

TEST_P(RefusedFiles, AreLeftAsTheyAre)
{
    const RefusedRow &row = GetParam();
    if (row.contents.isEmpty())
        ASSERT_TRUE(QDir(dir.path()).mkdir("readings.csv"));
    else
        write(row.contents);
    controller.ReadingClicked(1);
    const QString monitorBefore = view.consoleMonitor.text();
    controller.RecordClicked(path);
    EXPECT_FALSE(view.recording);
    EXPECT_FALSE(controller.IsRecording());
    EXPECT_EQ(view.messageBox.shown,
              (std::vector<test::ShownMessage>{
                  {"TQM7205", "无法记录到 " + path + ": " + row.reason, MessageIcon::Information}}));
    clock.advance(2600);
    if (!row.contents.isEmpty()) {
        EXPECT_EQ(contents(), row.contents);
    }
    EXPECT_EQ(view.consoleMonitor.text(), monitorBefore) << "no line for a record never begun";
}

INSTANTIATE_TEST_SUITE_P(
    Record,
    RefusedFiles,
    ::testing::Values(
        RefusedRow{"anotherHeader",
                   "date,temperature\n2024-05-01,21.5\n",
                   "它的第一行不是读数记录的标题行, 读数与它的各列不符; 请另选一个文件"},
        RefusedRow{"aBusLog",
                   QByteArray::fromStdString(logcsv::header(logcsv::Layout::Bus)),
                   "它的第一行不是读数记录的标题行, 读数与它的各列不符; 请另选一个文件"},
        RefusedRow{"aDirectory", {}, "这是一个文件夹"}),
    [](const auto &info) { return info.param.name; });

// The box that says the record stopped is modal: the readings go on while it is open,
// as it says they do.
TEST_F(RecordFixture, ReadingsGoOnWhileTheWriteFailureIsShown)
{
    controller.RecordClicked(path);
    controller.ReadingClicked(1);
    clock.advance(1600);
    std::uint64_t shownAt = 0;
    std::size_t requestsWhenShown = 0;
    std::size_t requestsWhenClosed = 0;
    view.messageBox.whileShown = [&] {
        shownAt = clock.now();
        requestsWhenShown = module.requests().size();
        clock.advance(3000); // read by the user
        requestsWhenClosed = module.requests().size();
    };
    {
        const FileSizeLimit full(static_cast<rlim_t>(contents().size() + 20));
        ASSERT_TRUE(full.set());
        clock.advance(1000);
    }
    ASSERT_EQ(view.messageBox.shown.size(), 1u);
    EXPECT_TRUE(view.messageBox.shown[0].text.startsWith("记录已停止: "));
    EXPECT_LT(shownAt, 2600u) << "shown once the failed row's reading was over, not later";
    EXPECT_GE(requestsWhenClosed, requestsWhenShown + 2) << "readings went on under the box";
    EXPECT_TRUE(view.readingRunning);
}

// What happens to the record's file under the console while it records.
struct FileTurn
{
    std::string name;
    std::function<void(const QString &path, const QString &elsewhere)> turn;
    bool rowsBeforeElsewhere; // the rows before are left in `elsewhere`
    QString said;             // in the monitor, %1 for the path
};

void PrintTo(const FileTurn &row, std::ostream *out)
{
    *out << row.name;
}

class FileTurns : public RecordFixture, public ::testing::WithParamInterface<FileTurn>
{};

// Two rows, the turn, three rows: those three are in the file at the path, behind its
// header, where tqm7205-plot finds them; the monitor says what happened, and its count
// is of the rows at the path.
TEST_P(FileTurns, RowsGoOnInTheFileAtThePath)
{
    const FileTurn &row = GetParam();
    const QString elsewhere = dir.filePath("readings.csv.1");
    controller.RecordClicked(path);
    controller.ReadingClicked(1);
    clock.advance(1600);
    const QByteArray before = contents();
    ASSERT_EQ(rowsReadBack().size(), 2u);
    row.turn(path, elsewhere);
    clock.advance(3000);
    controller.StopRecordClicked();

    ASSERT_TRUE(contents().startsWith(
        QByteArray::fromStdString(logcsv::header(logcsv::Layout::OneStation))))
        << contents().toStdString();
    long skipped = -1;
    const auto rows = rowsReadBack(&skipped);
    ASSERT_EQ(rows.size(), 3u) << contents().toStdString();
    EXPECT_EQ(skipped, 0);
    EXPECT_EQ(rows[0].timeMs, test::VirtualClock::kWallOrigin + 2000);
    if (row.rowsBeforeElsewhere) {
        QFile moved(elsewhere);
        ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
        EXPECT_EQ(moved.readAll(), before) << "the file moved away is left as it was";
    }
    const QString monitor = view.consoleMonitor.text();
    EXPECT_EQ(monitor.count(row.said.arg(path)), 1) << monitor.toStdString();
    EXPECT_TRUE(monitor.endsWith("停止记录到 " + path + ": 共 3 行\r\n")) << monitor.toStdString();
    EXPECT_TRUE(view.messageBox.shown.empty());
}

const QString kMovedAway = "%1 已被移走或删除: 记录在此路径上的文件中继续, 此前写入的 2 行不在其中";

INSTANTIATE_TEST_SUITE_P(
    Record,
    FileTurns,
    ::testing::Values(FileTurn{"removed",
                               [](const QString &path, const QString &) {
                                   ASSERT_TRUE(QFile::remove(path));
                               },
                               false,
                               kMovedAway},
                      FileTurn{"movedAndANewFileMade", // logrotate's create
                               [](const QString &path, const QString &elsewhere) {
                                   ASSERT_TRUE(QFile::rename(path, elsewhere));
                                   QFile made(path);
                                   ASSERT_TRUE(made.open(QIODevice::WriteOnly));
                               },
                               true,
                               kMovedAway},
                      FileTurn{"movedAndNothingMade",
                               [](const QString &path, const QString &elsewhere) {
                                   ASSERT_TRUE(QFile::rename(path, elsewhere));
                               },
                               true,
                               kMovedAway},
                      FileTurn{"copiedAndEmptied", // logrotate's copytruncate
                               [](const QString &path, const QString &elsewhere) {
                                   ASSERT_TRUE(QFile::copy(path, elsewhere));
                                   ASSERT_TRUE(QFile::resize(path, 0));
                               },
                               true,
                               "%1 已被清空: 记录在其中继续, 此前写入的 2 行不在其中"}),
    [](const auto &info) { return info.param.name; });

// Where the path cannot be opened again the record stops as on any failed write,
// saying no row is left at the path; the readings go on.
TEST_F(RecordFixture, AFileRemovedWithItsFolderStopsTheRecord)
{
    QDir folder(dir.filePath("hall"));
    ASSERT_TRUE(folder.mkpath("."));
    path = folder.filePath("readings.csv");
    controller.RecordClicked(path);
    controller.ReadingClicked(1);
    clock.advance(1600);
    ASSERT_TRUE(folder.removeRecursively());
    clock.advance(1000);

    EXPECT_FALSE(controller.IsRecording());
    ASSERT_EQ(view.messageBox.shown.size(), 1u);
    EXPECT_EQ(view.messageBox.shown[0].text,
              "记录已停止: 无法写入 " + path + ": " + QString::fromLocal8Bit(std::strerror(ENOENT))
                  + "\n已写入的 0 行保留在文件中, 连续读取照常进行。");
    EXPECT_FALSE(view.consoleMonitor.text().contains("已被移走或删除"));
    EXPECT_TRUE(view.consoleMonitor.text().endsWith("停止记录到 " + path + ": 共 0 行\r\n"));
    EXPECT_TRUE(view.readingRunning);
}

// The disk fills up after two rows: the record stops and says so, the rows written
// stay, and the readings go on.
TEST_F(RecordFixture, WriteThatFailsStopsTheRecordAndKeepsItsRows)
{
    controller.RecordClicked(path);
    controller.ReadingClicked(1);
    clock.advance(1600);
    ASSERT_EQ(rowsReadBack().size(), 2u);
    const auto requestsBefore = module.requests().size();
    {
        const FileSizeLimit full(static_cast<rlim_t>(contents().size() + 20));
        ASSERT_TRUE(full.set());
        clock.advance(1000);
    }
    EXPECT_FALSE(view.recording);
    EXPECT_FALSE(controller.IsRecording());
    ASSERT_EQ(view.messageBox.shown.size(), 1u);
    const QString message = view.messageBox.shown[0].text;
    EXPECT_TRUE(message.startsWith("记录已停止: 无法写入 " + path + ": ")) << message.toStdString();
    EXPECT_TRUE(message.endsWith("\n已写入的 2 行保留在文件中, 连续读取照常进行。"))
        << message.toStdString();
    EXPECT_TRUE(view.consoleMonitor.text().endsWith("停止记录到 " + path + ": 共 2 行\r\n"));

    clock.advance(2000);
    EXPECT_TRUE(view.readingRunning);
    EXPECT_GT(module.requests().size(), requestsBefore + 1) << "the readings go on";
    long skipped = 0;
    EXPECT_EQ(rowsReadBack(&skipped).size(), 2u);
    EXPECT_LE(skipped, 1) << "at most the row cut short";

    // Chosen again once there is room, the record goes on after the cut row.
    controller.RecordClicked(path);
    clock.advance(1000);
    controller.StopRecordClicked();
    EXPECT_EQ(rowsReadBack().size(), 3u);
}

} // namespace
} // namespace tqm
