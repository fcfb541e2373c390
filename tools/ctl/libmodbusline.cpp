// SPDX-License-Identifier: GPL-3.0-or-later
#include "libmodbusline.h"

#include "linerate.h"

#include "protocol/registers.h"

#include <modbus/modbus.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>

namespace tqm::ctl {

namespace {

// The rates libmodbus sets through the fixed termios speeds; others need termios2.
constexpr int kStandardRates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// Standard rates are set by libmodbus when the context is made; setUpSerial uses this to send the
// others through setArbitraryRate.
bool isStandardRate(int baud)
{
    return std::find(std::begin(kStandardRates), std::end(kStandardRates), baud)
           != std::end(kStandardRates);
}

// Gives an empty name when the device cannot be stat'ed or its group cannot be looked up,
// including when the 4096-byte buffer is too small for the entry.
std::string groupOwning(const std::string &device)
{
    struct stat info
    {};
    if (::stat(device.c_str(), &info) != 0)
        return {};
    group entry{};
    group *found = nullptr;
    char buffer[4096];
    if (::getgrgid_r(info.st_gid, &entry, buffer, sizeof buffer, &found) != 0 || !found)
        return {};
    return found->gr_name;
}

// The silence that ends a frame and must come before the next one: 3.5 character
// times, and a fixed 1750 µs above 19200 bit/s.
Micros frameSilence(const LineSettings &line)
{
    if (line.baud > 19200)
        return Micros(1750);
    // Bits per character: start, eight data bits and one stop bit make 10, plus one for a parity
    // bit and one for a second stop bit.
    const int bits = 10 + (line.parity == Parity::None ? 0 : 1)
                     + (line.stopBits == StopBits::Two ? 1 : 0);
    // 35'000'000 is 3.5 characters times a million µs times ten, so the +9 and /10 round up to a
    // whole microsecond. Example: 9600 8N1 gives 35'000'000*10/9600 = 36458, then (36458+9)/10 =
    // 3646 µs.
    return Micros((35'000'000LL * bits / line.baud + 9) / 10);
}

// Example: 1'500'000 µs splits into 1 s and 500000 µs.
struct timeval splitMicros(Micros duration)
{
    return {static_cast<time_t>(duration.count() / 1'000'000),
            static_cast<suseconds_t>(duration.count() % 1'000'000)};
}

// Takes the libmodbus setter as an argument, so response and byte timeouts share one conversion.
void setTimeout(modbus_t *context, Micros duration, int (*set)(modbus_t *, uint32_t, uint32_t))
{
    const timeval split = splitMicros(duration);
    set(context, static_cast<uint32_t>(split.tv_sec), static_cast<uint32_t>(split.tv_usec));
}

// The length libmodbus gave an RTU answer it then refused, for showing its bytes:
// station, function, then an exception code, a byte count and data, or an echo.
int refusedRtuLength(const std::uint8_t *frame)
{
    if (frame[1] & modbus::ExceptionFlag)
        return static_cast<int>(modbus::ExceptionFrameSize);
    // Answers to the read functions (codes up to read input registers) carry a byte count in
    // frame[2], which is added to the size of an answer with no data.
    if (frame[1] <= MODBUS_FC_READ_INPUT_REGISTERS)
        return static_cast<int>(modbus::readAnswerSize(0)) + frame[2];
    return static_cast<int>(modbus::FixedFrameSize);
}

// Whole milliseconds print as integers, 200000 µs as "200 ms"; otherwise three significant digits,
// 1500 µs as "1.5 ms" and 12345 µs as "12.3 ms".
std::string milliseconds(Micros duration)
{
    char text[32];
    const long long micros = duration.count();
    if (micros % 1000 == 0)
        std::snprintf(text, sizeof text, "%lld ms", micros / 1000);
    else
        std::snprintf(text, sizeof text, "%.3g ms", static_cast<double>(micros) / 1000);
    return text;
}

} // namespace

// Always eight data bits; 9600 bit/s, no parity and one stop bit give "9600 bit/s 8N1".
std::string describe(const LineSettings &line)
{
    const char parity = line.parity == Parity::None ? 'N' : line.parity == Parity::Odd ? 'O' : 'E';
    const char stop = line.stopBits == StopBits::Two ? '2' : '1';
    return std::to_string(line.baud) + " bit/s 8" + parity + stop;
}

std::string describeOpenError(int error, const std::string &device)
{
    switch (error) {
    case EACCES:
    case EPERM: {
        const std::string group = groupOwning(device);
        // When the group is unknown or is root, the message names 'dialout'.
        const std::string name = group.empty() || group == "root" ? "dialout" : group;
        return "permission denied; serial devices belong to the group '" + name
               + "': add yourself with 'sudo usermod -aG " + name
               + " $USER', then log out and in again";
    }
    case ENOENT:
        return "no such device";
    case ENXIO:
    case ENODEV:
        return "no device behind it (unplugged?)";
    case EBUSY:
        return "in use by another program";
    case ENOTTY:
        return "not a serial device";
    default:
        return std::strerror(error);
    }
}

std::unique_ptr<ModbusLine> LibmodbusLine::open(const Endpoint &endpoint,
                                                const LineOptions &options,
                                                std::string &error)
{
    const LineSettings &serial = options.serial;
    modbus_t *context = nullptr;
    if (endpoint.isTcp()) {
        context = modbus_new_tcp_pi(endpoint.host.c_str(), std::to_string(endpoint.tcpPort).c_str());
    } else {
        const char parity = serial.parity == Parity::None  ? 'N'
                            : serial.parity == Parity::Odd ? 'O'
                                                           : 'E';
        context = modbus_new_rtu(endpoint.device.c_str(),
                                 serial.baud,
                                 parity,
                                 8,
                                 serial.stopBits == StopBits::Two ? 2 : 1);
    }
    if (!context) {
        error = std::strerror(errno);
        return nullptr;
    }
    // Connecting to a gateway waits as long as an answer would.
    setTimeout(context, options.responseTimeout, modbus_set_response_timeout);
    // errno is cleared first, so a TCP connect that fails without setting it is reported as "no
    // such host".
    errno = 0;
    if (modbus_connect(context) == -1) {
        const int cause = errno;
        modbus_free(context);
        if (!endpoint.isTcp())
            error = describeOpenError(cause, endpoint.device);
        else
            error = cause != 0 ? std::strerror(cause) : "no such host";
        return nullptr;
    }
    std::unique_ptr<LibmodbusLine> line(new LibmodbusLine(context, endpoint, options));
    // When setUpSerial fails, line's destructor runs on return, which closes and frees the context
    // and takes off any exclusive mark.
    if (!endpoint.isTcp())
        error = line->setUpSerial();
    if (!error.empty())
        return nullptr;
    return line;
}

LibmodbusLine::LibmodbusLine(modbus_t *context, const Endpoint &endpoint, const LineOptions &options)
    : m_context(context)
    , m_endpoint(endpoint)
    , m_options(options)
{
    // The first byte of an answer may take --timeout; after it, the answer may pause
    // between pieces. Through a gateway the whole answer comes within --timeout.
    setTimeout(context, isTcp() ? options.responseTimeout : kPieceGap, modbus_set_byte_timeout);
}

LibmodbusLine::~LibmodbusLine()
{
    // The exclusive mark stays with the device while anyone (a simulator holding its
    // line up) keeps it open; take it off so that the next program can open it.
    if (m_exclusive)
        ::ioctl(modbus_get_socket(m_context), TIOCNXCL);
    modbus_close(m_context);
    modbus_free(m_context);
}

// Empty when the port is ready; else why not.
std::string LibmodbusLine::setUpSerial()
{
    const int fd = modbus_get_socket(m_context);
    const int baud = m_options.serial.baud;
    // Two programs on one line garble each other's frames: keep others out (the
    // console opens exclusively too), and stay out where another tool holds a lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return "in use by another program";
    // m_exclusive records whether TIOCEXCL took, so the destructor clears only a mark this object
    // set.
    m_exclusive = ::ioctl(fd, TIOCEXCL) == 0;
    if (!isStandardRate(baud) && !setArbitraryRate(fd, baud))
        return "the device takes no rate of " + std::to_string(baud) + " bit/s";
    // RS-485 mode is requested only when rs485 is set; a driver without it fails the open with
    // advice on --rts.
    if (m_options.rs485 && modbus_rtu_set_serial_mode(m_context, MODBUS_RTU_RS485) == -1)
        return std::string("its driver has no RS-485 mode (") + std::strerror(errno)
               + "); an adapter that switches by itself needs no option, one switched by "
                 "RTS takes --rts";
    if (m_options.rts != RtsControl::None) {
        int lines = 0;
        // TIOCMGET only checks that the device has modem lines; the value read is not used.
        if (::ioctl(fd, TIOCMGET, &lines) != 0)
            return std::string("the device has no RTS line to drive (") + std::strerror(errno)
                   + ")";
        modbus_rtu_set_rts(m_context,
                           m_options.rts == RtsControl::Up ? MODBUS_RTU_RTS_UP
                                                           : MODBUS_RTU_RTS_DOWN);
    }
    return {};
}

// Before the first exchange there is nothing to wait for; otherwise it sleeps until the last frame
// end plus the frame silence, and a time already past returns at once.
void LibmodbusLine::waitForQuietLine() const
{
    if (!m_lastFrameEnd)
        return;
    std::this_thread::sleep_until(*m_lastFrameEnd + frameSilence(m_options.serial));
}

// The bytes as they go on the wire, rebuilt only for the trace. RTU adds the CRC; TCP gets a
// header of transaction 0, protocol 0 and the length high byte first, so a 6-byte request gives 00
// 06.
ByteArray LibmodbusLine::wireFrame(const ByteArray &request) const
{
    if (!isTcp())
        return AppendCRC(request);
    // libmodbus sends a raw request with transaction 0 and protocol 0.
    const auto length = static_cast<std::uint16_t>(request.size());
    ByteArray frame = {0,
                       0,
                       0,
                       0,
                       static_cast<std::uint8_t>(length >> 8),
                       static_cast<std::uint8_t>(length & 0xFF)};
    frame.insert(frame.end(), request.begin(), request.end());
    return frame;
}

Result<ByteArray> LibmodbusLine::exchange(std::uint8_t station, const ByteArray &pdu)
{
    if (!isTcp())
        waitForQuietLine();
    // Flushing first drops bytes left on the line before the new request goes out.
    modbus_flush(m_context); // the late tail of an earlier answer, noise
    modbus_set_slave(m_context, station);
    ByteArray request{station};
    request.insert(request.end(), pdu.begin(), pdu.end());
    if (modbus_send_raw_request(m_context, request.data(), static_cast<int>(request.size())) == -1) {
        // The frame end is recorded even when sending fails, so the next exchange still waits for
        // a quiet line.
        m_lastFrameEnd = std::chrono::steady_clock::now();
        return Fault{FaultKind::LineFailed,
                     std::string("the line failed while sending: ") + modbus_strerror(errno)};
    }
    trace(FrameEvent::Direction::Sent, wireFrame(request));
    std::array<std::uint8_t, MODBUS_TCP_MAX_ADU_LENGTH> received{};
    const int length = modbus_receive_confirmation(m_context, received.data());
    // errno is saved at once, before the clock call or the trace below can change it.
    const int error = errno;
    m_lastFrameEnd = std::chrono::steady_clock::now();
    if (length > 0)
        return answerOf(station, ByteArray(received.begin(), received.begin() + length));
    // A zero length is reported as an answer from another station.
    return failure(station, length == 0 ? EMBBADSLAVE : error, received.data());
}

Result<ByteArray> LibmodbusLine::answerOf(std::uint8_t station, const ByteArray &frame)
{
    // The unit byte is the last byte of the libmodbus header (1 byte for RTU, 7 for TCP); the PDU
    // returned leaves out the header and, for RTU, the two CRC bytes.
    const int header = modbus_get_header_length(m_context);
    if (frame[header - 1] != station) {
        trace(FrameEvent::Direction::Received, frame, "from another unit");
        return Fault{FaultKind::BadAnswer,
                     "answer from unit " + std::to_string(frame[header - 1])
                         + " to a request for unit " + std::to_string(station)};
    }
    trace(FrameEvent::Direction::Received, frame);
    return ByteArray(frame.begin() + header, frame.end() - (isTcp() ? 0 : 2));
}

Fault LibmodbusLine::failure(std::uint8_t station, int error, const std::uint8_t *received)
{
    // For refused answers the frame is traced with a note, and its hex goes into the message; its
    // length comes from refusedRtuLength.
    const auto refused = [&](std::string_view note) {
        const ByteArray frame(received, received + refusedRtuLength(received));
        trace(FrameEvent::Direction::Received, frame, note);
        return GetHEXString(frame);
    };
    switch (error) {
    case ETIMEDOUT:
        return Fault{FaultKind::Timeout,
                     "no answer from station " + std::to_string(station) + " within "
                         + milliseconds(m_options.responseTimeout)};
    case EMBBADCRC:
        return Fault{FaultKind::BadCrc, "answer with a bad CRC: " + refused("bad CRC")};
    case EMBBADSLAVE:
        return Fault{FaultKind::BadAnswer,
                     "answer from station " + std::to_string(received[0])
                         + " to a request for station " + std::to_string(station) + ": "
                         + refused("from another station")};
    case EMBBADDATA:
        return Fault{FaultKind::BadAnswer, "invalid answer: longer than any Modbus frame"};
    default:
        return Fault{FaultKind::LineFailed,
                     std::string("the line failed while waiting for the answer: ")
                         + modbus_strerror(error)};
    }
}

// A no-op without an observer. Each event carries the steady time, for gaps between frames, and
// the wall time, for showing the time of day.
void LibmodbusLine::trace(FrameEvent::Direction direction,
                          const ByteArray &bytes,
                          std::string_view note)
{
    if (m_options.trace)
        m_options.trace(FrameEvent{direction,
                                   bytes,
                                   std::chrono::steady_clock::now(),
                                   std::chrono::system_clock::now(),
                                   note});
}

} // namespace tqm::ctl
