// SPDX-License-Identifier: GPL-3.0-or-later
#include "qtseriallibrary.h"

#include "codec/codec.h"
#include "global.h"

#include <QLoggingCategory>
#include <QSerialPort>
#include <QTime>

#include <algorithm>
#include <set>

namespace tqm {

namespace {

// The write timeout of a newly opened port, until sio_SetWriteTimeouts changes it.
constexpr std::int32_t kDefaultWriteTimeoutMs = 1000;

// Devices open in this process, by canonical path: a second open must fail even
// where the system would allow it (root ignores exclusive mode on ttys).
std::set<QString> &devicesInUse()
{
    // It is a function-local static, so every QtSerialLibrary in the process shares one set.
    static std::set<QString> inUse;
    return inUse;
}

// Every byte read from and written to a line, before any check: off unless
// QT_LOGGING_RULES="tqm7205.serial.line.debug=true".
Q_LOGGING_CATEGORY(lcLine, "tqm7205.serial.line", QtInfoMsg)

void traceLine(std::int32_t port, const char *direction, const std::uint8_t *bytes, qint64 count)
{
    // Returns before formatting anything when the category is off, and for a failed read whose
    // count is -1.
    if (!lcLine().isDebugEnabled() || count <= 0)
        return;
    const std::string hex = GetHEXString(ByteArray(bytes, bytes + count));
    qCDebug(lcLine).noquote() << QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz"))
                              << QStringLiteral("COM%1").arg(port) << direction
                              << QString::fromStdString(hex);
}

bool isPseudoTerminal(const QString &canonicalPath)
{
    // Only this prefix counts as a pseudo terminal. The path is already canonical, so a link to
    // one counts too.
    return canonicalPath.startsWith(QLatin1String("/dev/pts/"));
}

QSerialPort::DataBits dataBitsOf(std::int32_t mode)
{
    // The low mode bits count data bits from 5, so 3 gives Data8; this works because Qt's enum
    // values equal the bit counts.
    return static_cast<QSerialPort::DataBits>(5 + (mode & LineMode::DataBitsMask));
}

QSerialPort::StopBits stopBitsOf(std::int32_t mode)
{
    return (mode & LineMode::Stop2) ? QSerialPort::TwoStop : QSerialPort::OneStop;
}

bool parityOf(std::int32_t mode, QSerialPort::Parity &parity)
{
    // Masked parity values other than none, odd and even fail, and sio_ioctl then reports
    // BadParameter.
    switch (mode & LineMode::ParityMask) {
    case LineMode::ParityNone:
        parity = QSerialPort::NoParity;
        return true;
    case LineMode::ParityOdd:
        parity = QSerialPort::OddParity;
        return true;
    case LineMode::ParityEven:
        parity = QSerialPort::EvenParity;
        return true;
    default:
        return false;
    }
}

} // namespace

struct QtSerialLibrary::OpenPort
{
    QString device;
    bool pseudoTerminal = false;
    std::unique_ptr<QSerialPort> serial;
    std::int32_t baud = 9600;
    std::int32_t writeTimeoutMs = kDefaultWriteTimeoutMs;
    // The device failed or is gone (an adapter pulled out, the far end of a virtual
    // line closed). Qt would keep waking up for the dead descriptor, so the device is
    // closed at the next turn of the event loop; the number stays open for the
    // console until sio_close, and every read and write fails.
    bool lost = false;

    void watchForLoss()
    {
        // serial is the connection's context, so the handler goes away with the QSerialPort, which
        // this OpenPort owns.
        QObject::connect(serial.get(),
                         &QSerialPort::errorOccurred,
                         serial.get(),
                         [this](QSerialPort::SerialPortError error) {
                             // Only read and resource errors mean a loss. Once the line is lost,
                             // later errors are ignored, so at most one close is queued.
                             if (lost
                                 || (error != QSerialPort::ReadError
                                     && error != QSerialPort::ResourceError))
                                 return;
                             lost = true;
                             QMetaObject::invokeMethod(
                                 serial.get(),
                                 [device = serial.get()] { device->close(); },
                                 Qt::QueuedConnection);
                         });
    }
};

QtSerialLibrary::QtSerialLibrary(PortDirectory directory)
    : m_directory(std::move(directory))
{}

QtSerialLibrary::~QtSerialLibrary()
{
    // sio_close erases the entry it closes, so the loop ends, and each device leaves the
    // process-wide set.
    while (!m_ports.empty())
        sio_close(m_ports.begin()->first);
}

QtSerialLibrary::OpenPort *QtSerialLibrary::find(std::int32_t port) const
{
    const auto it = m_ports.find(port);
    return it == m_ports.end() ? nullptr : it->second.get();
}

std::int32_t QtSerialLibrary::settingResult(const OpenPort &open, bool applied) const
{
    // Pseudo terminals report success even when a setting is refused, and the error left behind is
    // cleared. A refused setting on a real device keeps its error.
    if (applied || open.pseudoTerminal) {
        open.serial->clearError();
        return 0;
    }
    return Refused;
}

std::int32_t QtSerialLibrary::sio_open(std::int32_t port)
{
    // A number that is already open is Busy before the map is consulted.
    if (find(port))
        return Busy;
    const QString device = m_directory.deviceFor(port);
    if (device.isEmpty())
        return BadPort;
    const QString canonicalPath = canonicalDevicePath(device);
    // Two numbers naming one device, such as a link and its target, share a canonical path, so the
    // second open is Busy.
    if (devicesInUse().count(canonicalPath))
        return Busy;

    auto open = std::make_unique<OpenPort>();
    open->device = canonicalPath;
    open->pseudoTerminal = isPseudoTerminal(canonicalPath);
    open->serial = std::make_unique<QSerialPort>(canonicalPath);
    if (!open->serial->open(QIODevice::ReadWrite)) {
        // A permission error is reported as Busy and any other failure as OpenFailed. The unopened
        // port is destroyed and nothing is recorded.
        return open->serial->error() == QSerialPort::PermissionError ? Busy : OpenFailed;
    }
    // The port keeps the rate the device reports on opening until sio_ioctl sets one.
    open->baud = open->serial->baudRate();
    open->watchForLoss();
    // The device is marked in use only after a successful open.
    devicesInUse().insert(canonicalPath);
    m_ports[port] = std::move(open);
    return 0;
}

std::int32_t QtSerialLibrary::sio_close(std::int32_t port)
{
    const auto it = m_ports.find(port);
    if (it == m_ports.end())
        return NotOpen;
    it->second->serial->close();
    devicesInUse().erase(it->second->device);
    m_ports.erase(it);
    return 0;
}

std::int32_t QtSerialLibrary::sio_ioctl(std::int32_t port, std::int32_t baudCode, std::int32_t mode)
{
    OpenPort *open = find(port);
    if (!open)
        return NotOpen;
    // An unknown code gives rate 0, so the call fails as BadParameter before any setting is
    // touched.
    const std::int32_t rate = Global::CodeToBaud(baudCode);
    QSerialPort::Parity parity = QSerialPort::NoParity;
    if (rate <= 0 || !parityOf(mode, parity))
        return BadParameter;
    QSerialPort &serial = *open->serial;
    // If the rate, data bits or stop bits fail, the result is Refused even on a pseudo terminal;
    // only the parity result goes through settingResult.
    if (!serial.setBaudRate(rate) || !serial.setDataBits(dataBitsOf(mode))
        || !serial.setStopBits(stopBitsOf(mode)))
        return Refused;
    const std::int32_t result = settingResult(*open, serial.setParity(parity));
    // The kept baud changes only when the whole configuration succeeded.
    if (result == 0)
        open->baud = rate;
    return result;
}

std::int32_t QtSerialLibrary::sio_flowctrl(std::int32_t port, std::int32_t mode)
{
    OpenPort *open = find(port);
    if (!open)
        return NotOpen;
    QSerialPort::FlowControl flow = QSerialPort::NoFlowControl;
    switch (mode) {
    case FlowMode::None:
        break;
    case FlowMode::Hardware:
        flow = QSerialPort::HardwareControl;
        break;
    case FlowMode::Software:
        flow = QSerialPort::SoftwareControl;
        break;
    default: // both at once is not something Qt Serial Port offers
        return BadParameter;
    }
    return settingResult(*open, open->serial->setFlowControl(flow));
}

std::int32_t QtSerialLibrary::sio_DTR(std::int32_t port, std::int32_t mode)
{
    OpenPort *open = find(port);
    if (!open)
        return NotOpen;
    return settingResult(*open, open->serial->setDataTerminalReady(mode != 0));
}

std::int32_t QtSerialLibrary::sio_RTS(std::int32_t port, std::int32_t mode)
{
    OpenPort *open = find(port);
    if (!open)
        return NotOpen;
    return settingResult(*open, open->serial->setRequestToSend(mode != 0));
}

std::int32_t QtSerialLibrary::sio_read(std::int32_t port, std::uint8_t *buf, std::int32_t len)
{
    OpenPort *open = find(port);
    if (!open)
        return NotOpen;
    // A length of 0 or less reads nothing and returns 0, even on a lost line.
    if (len <= 0)
        return 0;
    QSerialPort &serial = *open->serial;
    if (open->lost)
        return IoError;
    // Without an event loop turning (tests, a busy handler) nothing reaches Qt's
    // buffer; a zero wait pulls in what the device holds without blocking.
    if (serial.bytesAvailable() == 0 && !serial.waitForReadyRead(0)) {
        // The wait may emit errorOccurred, which marks the line lost within this call; hence the
        // second check.
        if (open->lost)
            return IoError;
        // A wait that finds nothing leaves a timeout error behind, and clearing it keeps it from
        // being taken for a failure later.
        serial.clearError();
        return 0;
    }
    const qint64 count = serial.read(reinterpret_cast<char *>(buf), len);
    traceLine(port, "rx", buf, count);
    // A failed read gives IoError; otherwise the count is returned, at most len.
    return count < 0 ? IoError : static_cast<std::int32_t>(count);
}

std::int32_t QtSerialLibrary::sio_write(std::int32_t port, const std::uint8_t *buf, std::int32_t len)
{
    OpenPort *open = find(port);
    if (!open)
        return NotOpen;
    if (len <= 0)
        return 0;
    QSerialPort &serial = *open->serial;
    // If Qt takes fewer bytes than len, the call counts as an I/O error.
    if (open->lost || serial.write(reinterpret_cast<const char *>(buf), len) != len)
        return IoError;
    traceLine(port, "tx", buf, len);
    // Qt writes from its own buffer; waiting here bounds the call by the timeout.
    while (serial.bytesToWrite() > 0) {
        if (!serial.waitForBytesWritten(open->writeTimeoutMs)) {
            const bool failed = open->lost || serial.error() == QSerialPort::WriteError
                                || serial.error() == QSerialPort::ResourceError;
            serial.clearError();
            // On a timeout without a line failure, the count written so far is returned: 100 bytes
            // with 40 still queued give 60.
            return failed ? IoError : len - static_cast<std::int32_t>(serial.bytesToWrite());
        }
    }
    return len;
}

std::int32_t QtSerialLibrary::sio_getbaud(std::int32_t port)
{
    const OpenPort *open = find(port);
    return open ? open->baud : NotOpen;
}

std::int32_t QtSerialLibrary::sio_GetWriteTimeouts(std::int32_t port, std::int32_t &timeoutMs)
{
    const OpenPort *open = find(port);
    if (!open)
        return NotOpen;
    timeoutMs = open->writeTimeoutMs;
    return 0;
}

std::int32_t QtSerialLibrary::sio_SetWriteTimeouts(std::int32_t port, std::int32_t timeoutMs)
{
    OpenPort *open = find(port);
    if (!open)
        return NotOpen;
    // A timeout of 0 or less becomes 1 ms.
    open->writeTimeoutMs = std::max(timeoutMs, 1);
    return 0;
}

bool QtSerialLibrary::lineLost(std::int32_t port) const
{
    const OpenPort *open = find(port);
    // A number that is not open is never reported as lost.
    return open && open->lost;
}

} // namespace tqm
