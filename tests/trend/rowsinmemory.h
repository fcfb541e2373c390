// SPDX-License-Identifier: GPL-3.0-or-later
// The rows of a log's text held in memory, as the rows of a trend that is done: what
// a window shows without a file behind it.
#pragma once

#include "trend/rowsource.h"
#include "trend/timeaxis.h"

#include <sstream>
#include <utility>
#include <vector>

namespace tqm::trend::test {

class RowsInMemory : public RowSource
{
public:
    // `text`: a log as the logger writes it, its header first.
    explicit RowsInMemory(const std::string &text)
    {
        std::istringstream lines(text);
        std::string line;
        std::getline(lines, line);
        m_layout = logcsv::layoutOfHeader(line).value_or(logcsv::Layout::OneStation);
        while (std::getline(lines, line)) {
            logcsv::Row row;
            if (logcsv::parseRow(line, m_layout, row))
                m_rows.emplace_back(row, line);
        }
    }

    QString forEachRow(TimeSpan span, const RowTaker &take, const PassProgress &) override
    {
        ++m_passes;
        for (const auto &[row, line] : m_rows) {
            if (span.contains(row.timeMs))
                take(row, line);
        }
        return {};
    }
    TimeSpan homeSpan() const override
    {
        return {m_rows.front().first.timeMs, m_rows.back().first.timeMs};
    }
    bool follows() const override { return false; }
    QString title(TimeSpan span) const override
    {
        return QStringLiteral("rows · %1 – %2")
            .arg(localTimeText(span.firstMs, QTimeZone(2 * 3600)),
                 localTimeText(span.lastMs, QTimeZone(2 * 3600)));
    }
    logcsv::Layout layout() const override { return m_layout; }
    std::optional<int> station() const override { return std::nullopt; }

    int passes() const { return m_passes; }

private:
    logcsv::Layout m_layout;
    std::vector<std::pair<logcsv::Row, std::string>> m_rows;
    int m_passes = 0;
};

} // namespace tqm::trend::test
