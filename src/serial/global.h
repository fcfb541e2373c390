// Process-wide table of the serial library's baud codes.
#pragma once

#include <cstdint>

namespace tqm::Global {

constexpr int kBaudRows = 20;

// Fills the table once per process; later calls change nothing.
void InitTables();

// The library's code for a rate in bit/s (row number of the table), or -1 when the
// rate has no code, as 43000 and 56000 have none.
std::int32_t BaudToCode(std::int32_t rate);

// The rate of a code, or 0 for a code outside the table; the serial library needs
// the way back when it configures a device.
std::int32_t CodeToBaud(std::int32_t code);

} // namespace tqm::Global
