// SPDX-License-Identifier: GPL-3.0-or-later
// The shared module of modulecases.h held by either peer that stands in for it (the
// simulator, or pymodbus's RTU server on a socat pty pair), with the console open on
// the peer's line as COM9 of a port map of its own.
#pragma once

#include "childprocess.h"
#include "consoleharness.h"

#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <modbus.h>

#include <memory>
#include <string>
#include <vector>

namespace tqm::test {

enum class Peer { Simulator, Pymodbus };

std::string peerName(Peer peer);
// Whether the programs the peer needs are there: pymodbus needs socat besides.
bool peerAvailable(Peer peer);

class PeerModule
{
public:
    static constexpr int kPort = 9;

    // Starts the peer with the shared module and opens the console on its line.
    // `serverOnly`: registers (hexadecimal address=decimal value) that only the
    // pymodbus server holds, beyond the shared module.
    ::testing::AssertionResult start(Peer peer, const QStringList &serverOnly = {});
    ConsoleOverLine &console() { return *m_console; }

private:
    ::testing::AssertionResult startSimulator(const QString &link);
    ::testing::AssertionResult startPymodbus(const QString &link, const QStringList &serverOnly);

    QTemporaryDir m_dir;
    ChildProcess m_socat;
    ChildProcess m_peer;
    std::unique_ptr<ConsoleOverLine> m_console;
};

// libmodbus, an implementation that shares no code with the console or the simulator,
// as a second master on the same line.
struct ModbusContextDeleter
{
    void operator()(modbus_t *context) const;
};
using ModbusMaster = std::unique_ptr<modbus_t, ModbusContextDeleter>;

ModbusMaster connectMaster(const QString &device, int station);
// The registers, or nothing when the read fails.
std::vector<std::uint16_t> readRegisters(modbus_t *master, int address, int count);

} // namespace tqm::test
