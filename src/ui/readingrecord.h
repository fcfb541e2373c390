// SPDX-License-Identifier: GPL-3.0-or-later
// The record of the continuous reading: a row for each reading, appended to a file the
// user chose, in the layout of the log's CSV that tqm7205ctl writes for one station
// (the time with its offset, the ten temperatures, the status), so that
// tqm7205-plot draws and follows it and the logger may go on with it.
#pragma once

#include "logcsv/appendedcsv.h"

#include <QString>

#include <cstdint>

namespace tqm {

struct Reading;

class ReadingRecord
{
public:
    // Empty when the file takes the readings; else why not, in the console's words.
    // A file whose first line is another header is refused before anything is
    // written to it.
    QString Open(const QString &path);
    // False when the row could not be written: the record is closed, and
    // WriteFailure() says why. A file emptied, moved away or removed meanwhile is left
    // for the file at the path, and FileChange() says so.
    bool Add(const Reading &reading);
    void Close();

    bool IsOpen() const { return m_file.isOpen(); }
    const QString &Path() const { return m_path; }
    std::uint64_t RowsWritten() const { return m_rows; }
    const QString &WriteFailure() const { return m_writeFailure; }
    // For the monitor when the last Add() found the file emptied, moved away or
    // removed, and went on in the file at the path; empty otherwise.
    const QString &FileChange() const { return m_fileChange; }

    // The row of a reading, with its newline.
    static std::string rowOf(const Reading &reading);

private:
    QString reason() const;
    void takeFileChange(bool written);

    logcsv::AppendedCsv m_file;
    QString m_path;
    std::uint64_t m_rows = 0; // in the file at the path
    QString m_writeFailure;
    QString m_fileChange;
};

} // namespace tqm
