// SPDX-License-Identifier: GPL-3.0-or-later
// One module, the read entries that must bring its registers back and the write
// entries that must change them, run against each peer that stands in for it (the
// simulator, pymodbus): the same tables, so that the two runs cannot drift apart.
#pragma once

#include "consoleharness.h"

#include <QStringList>

#include <cstdint>
#include <utility>
#include <vector>

namespace tqm::test {

// What the module's registers read.
namespace image {
constexpr std::uint8_t kStation = 17;
constexpr std::uint16_t kIdentity = 48879;
constexpr std::uint16_t kError = 0xF800;
// CH1 … CH10 as they read, offsets included.
constexpr std::uint16_t kTemperatures[]
    = {215, 0xFFE2, 0, 300, kError, 1, 32767, 0x8000, 0xFFFF, 100};
} // namespace image

const std::vector<ReadCase> &sharedReadCases();
// Each writes a value the module does not hold yet and reads it back.
const std::vector<WriteCase> &sharedWriteCases();

// The registers, as modbus_peer.py takes them: hexadecimal address=decimal value.
QStringList pymodbusRegisters();
// The simulator's command line for what it can be told at start (station, identity,
// temperatures before their offsets, an open circuit) ...
QStringList simulatorArguments();
// ... and the registers to write before the console opens the line, for the rest.
std::vector<std::pair<std::uint16_t, std::uint16_t>> simulatorWrites();

} // namespace tqm::test
