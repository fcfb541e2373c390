// SPDX-License-Identifier: GPL-3.0-or-later
#include "global.h"

#include <array>

namespace tqm::Global {

namespace {

// Each row pairs a rate from kBaudRates with a code; InitTables makes the code the row number.
struct BaudRow
{
    std::int32_t rate = 0;
    std::int16_t code = 0;
};

std::array<BaudRow, kBaudRows> g_table;
bool g_ready = false;

} // namespace

void InitTables()
{
    if (g_ready)
        return;
    for (int row = 0; row < kBaudRows; ++row)
        g_table[row] = {kBaudRates[row], static_cast<std::int16_t>(row)};
    g_ready = true;
}

std::int32_t BaudToCode(std::int32_t rate)
{
    // Until InitTables runs, every rate maps to -1, while CodeToBaud reads kBaudRates directly and
    // works at once.
    if (!g_ready)
        return -1;
    for (const BaudRow &row : g_table) {
        if (row.rate == rate)
            return row.code;
    }
    return -1;
}

std::int32_t CodeToBaud(std::int32_t code)
{
    // Only codes 0 to 19 name a rate; any other code gives 0.
    if (code < 0 || code >= kBaudRows)
        return 0;
    return kBaudRates[code];
}

} // namespace tqm::Global
