// SPDX-License-Identifier: GPL-3.0-or-later
#include "readingrecord.h"

#include "logcsv/logcsv.h"
#include "protocol/continuousreading.h"

#include <QCoreApplication>
#include <QFile>

#include <cstring>

namespace tqm {

namespace {

// The Chinese texts are the source and what the console shows unless a translation is
// installed (lupdate collects them under "ReadingRecord").
const char *const kCannotOpen = QT_TRANSLATE_NOOP("ReadingRecord", "无法记录到 %1: %2");
const char *const kIsDirectory = QT_TRANSLATE_NOOP("ReadingRecord", "这是一个文件夹");
const char *const kOtherHeader
    = QT_TRANSLATE_NOOP("ReadingRecord",
                        "它的第一行不是读数记录的标题行, 读数与它的各列不符; 请另选一个文件");
const char *const kWriteFailed = QT_TRANSLATE_NOOP(
    "ReadingRecord", "记录已停止: 无法写入 %1: %2\n已写入的 %3 行保留在文件中, 连续读取照常进行。");
const char *const kMovedAway
    = QT_TRANSLATE_NOOP("ReadingRecord",
                        "%1 已被移走或删除: 记录在此路径上的文件中继续, 此前写入的 %2 行不在其中");
const char *const kEmptied
    = QT_TRANSLATE_NOOP("ReadingRecord", "%1 已被清空: 记录在其中继续, 此前写入的 %2 行不在其中");

QString translated(const char *source)
{
    return QCoreApplication::translate("ReadingRecord", source);
}

const char *changeText(logcsv::AppendedCsv::Change change)
{
    return change == logcsv::AppendedCsv::Change::Emptied ? kEmptied : kMovedAway;
}

std::string failureStatus(const Reading &reading)
{
    switch (reading.fault) {
    case ReadingFault::NoAnswer:
        return logcsv::kNoAnswer;
    case ReadingFault::Unreadable:
        return logcsv::kBadCrc;
    case ReadingFault::Refused:
        return logcsv::exceptionStatus(reading.exceptionCode);
    case ReadingFault::NotTheAnswer:
        return logcsv::kInvalidAnswer;
    case ReadingFault::None:
        break;
    }
    return logcsv::kFailed;
}

} // namespace

std::string ReadingRecord::rowOf(const Reading &reading)
{
    constexpr auto layout = logcsv::Layout::OneStation;
    if (!reading.ok())
        return logcsv::rowText(layout, reading.timeMs, 0, std::nullopt, failureStatus(reading));
    logcsv::Registers registers;
    for (int channel = 0; channel < reg::ChannelCount; ++channel)
        registers[channel] = static_cast<std::uint16_t>(reading.tenths[channel]);
    return logcsv::rowText(layout, reading.timeMs, 0, registers, logcsv::answeredStatus(registers));
}

QString ReadingRecord::Open(const QString &path)
{
    Close();
    m_path = path;
    m_rows = 0;
    const std::string refused = m_file.open(QFile::encodeName(path).toStdString(),
                                            logcsv::header(logcsv::Layout::OneStation),
                                            "another header");
    if (refused.empty())
        return {};
    return translated(kCannotOpen).arg(path, reason());
}

bool ReadingRecord::Add(const Reading &reading)
{
    m_fileChange.clear();
    if (!m_file.isOpen())
        return true;
    const bool written = m_file.write(rowOf(reading));
    takeFileChange(written);
    if (written) {
        ++m_rows;
        return true;
    }
    // Worded before the close, which may fail in its turn.
    m_writeFailure = translated(kWriteFailed).arg(m_path, reason()).arg(m_rows);
    m_file.close();
    return false;
}

// The rows counted are those in the file at the path.
void ReadingRecord::takeFileChange(bool written)
{
    if (m_file.change() == logcsv::AppendedCsv::Change::None)
        return;
    if (written) // else the failure says what there is to say
        m_fileChange = translated(changeText(m_file.change())).arg(m_path).arg(m_rows);
    m_rows = 0;
}

void ReadingRecord::Close()
{
    m_file.close(); // every row was flushed and checked as it was written
}

QString ReadingRecord::reason() const
{
    switch (m_file.failure()) {
    case logcsv::AppendedCsv::Failure::Directory:
        return translated(kIsDirectory);
    case logcsv::AppendedCsv::Failure::OtherHeader:
        return translated(kOtherHeader);
    case logcsv::AppendedCsv::Failure::System:
    case logcsv::AppendedCsv::Failure::None:
        break;
    }
    // The system's words, in the user's language where it has them.
    return m_file.systemError() != 0 ? QString::fromLocal8Bit(std::strerror(m_file.systemError()))
                                     : QString::fromStdString(m_file.error());
}

} // namespace tqm
