// SPDX-License-Identifier: GPL-3.0-or-later
// What two markers in a trend say: the time between them, and of each channel the
// reading at each, the change, and the lowest, highest and mean reading between them
// (the check of a stability or a commissioning run). As a table that pastes into a
// spreadsheet.
#pragma once

#include "trend/rowsource.h"

#include <QString>
#include <QTimeZone>

#include <optional>
#include <vector>

namespace tqm::trend {

struct ChannelFigures
{
    int channel = 0;
    std::optional<float> atA; // none: in error or not read at that row
    std::optional<float> atB;
    std::optional<float> lowest; // of the readings from A to B, both included
    std::optional<float> highest;
    std::optional<double> mean;
    long readings = 0;
};

struct MarkerFigures
{
    std::int64_t aMs = 0; // the rows the markers stand on
    std::int64_t bMs = 0;
    std::vector<ChannelFigures> channels;
    QString error; // reading the rows failed: the figures are not whole
};

// Of the rows between `rowA` and `rowB` (in either order) that `source` gives, for
// `channels`.
MarkerFigures figuresBetween(RowSource &source,
                             const logcsv::Row &rowA,
                             const logcsv::Row &rowB,
                             const std::vector<int> &channels);

// Tab-separated lines: the markers' times and the time between them, then a line a
// channel.
QString figuresTable(const MarkerFigures &figures, const QTimeZone &zone);

} // namespace tqm::trend
