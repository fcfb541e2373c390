// SPDX-License-Identifier: GPL-3.0-or-later
// Process-wide table of the serial library's baud codes.
#pragma once

#include <array>
#include <cstdint>

namespace tqm::Global {

constexpr int kBaudRows = 20;

// The rates of the table, by code.
constexpr std::array<std::int32_t, kBaudRows> kBaudRates = {50,    75,     110,    134,    150,
                                                            300,   600,    1200,   1800,   2400,
                                                            4800,  7200,   9600,   19200,  38400,
                                                            57600, 115200, 230400, 460800, 921600};

// Whether the table has a code for the rate, whether or not it is filled yet.
constexpr bool HasBaudCode(std::int32_t rate)
{
    for (const std::int32_t listed : kBaudRates) {
        if (listed == rate)
            return true;
    }
    return false;
}

// Fills the table once per process; later calls change nothing.
void InitTables();

// The library's code for a rate in bit/s (row number of the table), or -1 when the
// rate has no code, as 43000 and 56000 have none.
std::int32_t BaudToCode(std::int32_t rate);

// The rate of a code, or 0 for a code outside the table; the serial library needs
// the way back when it configures a device.
std::int32_t CodeToBaud(std::int32_t code);

} // namespace tqm::Global
