// SPDX-License-Identifier: GPL-3.0-or-later
#include "modulepeers.h"

#include "modulecases.h"

#include "serial/portdirectory.h"

namespace tqm::test {

std::string peerName(Peer peer)
{
    return peer == Peer::Simulator ? "Simulator" : "Pymodbus";
}

bool peerAvailable(Peer peer)
{
    // The simulator is always usable; pymodbus depends on TQM_HAVE_PYMODBUS_LINE.
    return peer == Peer::Simulator || TQM_HAVE_PYMODBUS_LINE;
}

::testing::AssertionResult PeerModule::start(Peer peer, const QStringList &serverOnly)
{
    if (!m_dir.isValid())
        return ::testing::AssertionFailure() << "no temporary folder";
    // Both peers make this path the console's line: the simulator links it itself, socat creates
    // it as one end of its pair.
    const QString link = m_dir.filePath("com9");
    const auto started = peer == Peer::Simulator ? startSimulator(link)
                                                 : startPymodbus(link, serverOnly);
    if (!started)
        return started;
    // Only once the peer is up, because ports.ini is written by the simulator or, for pymodbus, by
    // startPymodbus.
    m_console = std::make_unique<ConsoleOverLine>(m_dir.filePath("ports.ini"));
    if (!m_console->open(kPort))
        return ::testing::AssertionFailure() << "the console could not open COM9";
    // Console requests then go to station 17, the module's address.
    m_console->fields.setText(TextField::Slaveaddr, QString::number(image::kStation));
    return ::testing::AssertionSuccess();
}

// What the simulator cannot be told at start is written by libmodbus before the
// console opens the line.
::testing::AssertionResult PeerModule::startSimulator(const QString &link)
{
    if (!m_peer.start(TQM_SIM_PATH,
                      QStringList{"--link",
                                  link,
                                  "--com",
                                  QString::number(kPort),
                                  "--ports-ini",
                                  m_dir.filePath("ports.ini")}
                          + simulatorArguments()))
        return ::testing::AssertionFailure() << "the simulator did not start";
    // The simulator's ready line names its link; a different path means it is not on the line the
    // console will open.
    if (m_peer.waitForLine("ready ") != "ready " + link)
        return ::testing::AssertionFailure() << "the simulator did not come up";
    const ModbusMaster master = connectMaster(link, image::kStation);
    if (!master)
        return ::testing::AssertionFailure() << modbus_strerror(errno);
    // Each write must report one register written; the first failure ends the start with
    // libmodbus's message for errno.
    for (const auto &[address, value] : simulatorWrites()) {
        if (modbus_write_register(master.get(), address, value) != 1)
            return ::testing::AssertionFailure()
                   << "register " << address << ": " << modbus_strerror(errno);
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult PeerModule::startPymodbus(const QString &link,
                                                     const QStringList &serverOnly)
{
    const QString moduleEnd = m_dir.filePath("module");
    // socat joins two raw ptys without echo: moduleEnd for the server, link for the console.
    if (!m_socat.start(TQM_SOCAT,
                       {"pty,raw,echo=0,link=" + moduleEnd, "pty,raw,echo=0,link=" + link}))
        return ::testing::AssertionFailure() << "socat: " << TQM_SOCAT;
    // The links may appear only after socat has started, so both are awaited before the server is
    // given one.
    if (!waitForPath(moduleEnd) || !waitForPath(link))
        return ::testing::AssertionFailure() << "socat made no pty pair";
    if (!m_peer.start(TQM_PYTHON,
                      QStringList{TQM_MODBUS_PEER, moduleEnd} + pymodbusRegisters() + serverOnly)
        || !m_peer.waitForLine("ready"))
        return ::testing::AssertionFailure() << "the pymodbus server did not come up";
    // No other program writes the port map on this path, so COM9 is mapped to link here.
    if (!PortDirectory(m_dir.filePath("ports.ini")).setMappedPort(kPort, link))
        return ::testing::AssertionFailure() << "the port map could not be written";
    return ::testing::AssertionSuccess();
}

void ModbusContextDeleter::operator()(modbus_t *context) const
{
    // Close before free; the unique_ptr calls this only for a non-null context.
    modbus_close(context);
    modbus_free(context);
}

ModbusMaster connectMaster(const QString &device, int station)
{
    // 9600 baud, no parity, 8 data bits, 1 stop bit, with a 5 s response timeout set below.
    modbus_t *context = modbus_new_rtu(device.toLocal8Bit().constData(), 9600, 'N', 8, 1);
    if (!context)
        return {};
    modbus_set_slave(context, station);
    modbus_set_response_timeout(context, 5, 0);
    if (modbus_connect(context) != 0) {
        // Connect failed, so only free is needed; the caller gets an empty ModbusMaster and can
        // read errno.
        modbus_free(context);
        return {};
    }
    return ModbusMaster(context);
}

std::vector<std::uint16_t> readRegisters(modbus_t *master, int address, int count)
{
    std::vector<std::uint16_t> values(static_cast<std::size_t>(count));
    // A short read or -1 yields an empty vector, which never equals a non-empty expected one.
    if (modbus_read_registers(master, address, count, values.data()) != count)
        return {};
    return values;
}

} // namespace tqm::test
