// SPDX-License-Identifier: GPL-3.0-or-later
#include "line/libmodbusline.h"

#include "line/linerate.h"

#include "protocol/registers.h"

#include <modbus/modbus.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tqm::ctl {

namespace {

// The letter of "8N1", which libmodbus takes too.
char parityLetter(Parity parity)
{
    switch (parity) {
    case Parity::None:
        return 'N';
    case Parity::Odd:
        return 'O';
    case Parity::Even:
        return 'E';
    }
    return 'N';
}

// The rates libmodbus sets through the fixed termios speeds; others need termios2.
constexpr int kStandardRates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

bool isStandardRate(int baud)
{
    return std::find(std::begin(kStandardRates), std::end(kStandardRates), baud)
           != std::end(kStandardRates);
}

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

const ByteArray kNoBytes;

// What the answer to a write repeats of it: the function, the address, and the value
// (06) or the count (10 hex).
ByteArray echoOf(std::uint8_t function, std::uint16_t address, std::uint16_t word)
{
    return {function,
            static_cast<std::uint8_t>(address >> 8),
            static_cast<std::uint8_t>(address & 0xFF),
            static_cast<std::uint8_t>(word >> 8),
            static_cast<std::uint8_t>(word & 0xFF)};
}

void drain(int fd)
{
    std::array<std::uint8_t, 256> buffer{};
    while (::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) {
    }
}

struct timeval splitMicros(Micros duration)
{
    return {static_cast<time_t>(duration.count() / 1'000'000),
            static_cast<suseconds_t>(duration.count() % 1'000'000)};
}

void setTimeout(modbus_t *context, Micros duration, int (*set)(modbus_t *, uint32_t, uint32_t))
{
    const timeval split = splitMicros(duration);
    set(context, static_cast<uint32_t>(split.tv_sec), static_cast<uint32_t>(split.tv_usec));
}

// A descriptor of the serial device held for its lock alone.
class DeviceLock
{
public:
    // Empty `error` when the lock is held; else why not.
    DeviceLock(const std::string &device, std::string &error)
    {
        m_fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0) {
            error = describeOpenError(errno, device);
            return;
        }
        if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0)
            error = "in use by another program";
    }
    ~DeviceLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    DeviceLock(const DeviceLock &) = delete;
    DeviceLock &operator=(const DeviceLock &) = delete;

    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd = -1;
};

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

std::string describe(const LineSettings &line)
{
    const char parity = parityLetter(line.parity);
    const char stop = line.stopBits == StopBits::Two ? '2' : '1';
    return std::to_string(line.baud) + " bit/s 8" + parity + stop;
}

std::string describeOpenError(int error, const std::string &device)
{
    switch (error) {
    case EACCES:
    case EPERM: {
        const std::string group = groupOwning(device);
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

Fault exceptionFault(std::uint8_t station, std::uint8_t code)
{
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", code);
    const bool noTarget = code == modbus::GatewayPathUnavailable
                          || code == modbus::GatewayTargetFailed;
    return Fault{noTarget ? FaultKind::NoTarget : FaultKind::Exception,
                 "station " + std::to_string(station) + " refused the request: exception " + hex
                     + " (" + modbus::exceptionName(code) + ")",
                 code};
}

std::unique_ptr<ModbusLine> LibmodbusLine::open(const Endpoint &endpoint,
                                                const LineOptions &options,
                                                Clock &clock,
                                                OpenError &failure)
{
    std::string &error = failure.reason;
    const LineSettings &serial = options.serial;
    // Two programs on one line garble each other's frames: keep others out (the
    // console opens exclusively too), and stay out where another tool holds a lock.
    // The lock comes first, before libmodbus sets up the line: root passes the
    // exclusive mark, and a line in use must not be retuned even for a moment.
    std::optional<DeviceLock> lock;
    if (!endpoint.isTcp()) {
        lock.emplace(endpoint.device, error);
        if (!error.empty())
            return nullptr;
    }
    modbus_t *context = nullptr;
    if (endpoint.isTcp()) {
        context = modbus_new_tcp_pi(endpoint.host.c_str(), std::to_string(endpoint.tcpPort).c_str());
    } else {
        context = modbus_new_rtu(endpoint.device.c_str(),
                                 serial.baud,
                                 parityLetter(serial.parity),
                                 8,
                                 serial.stopBits == StopBits::Two ? 2 : 1);
    }
    if (!context) {
        error = std::strerror(errno);
        return nullptr;
    }
    // Connecting to a gateway waits as long as an answer would.
    setTimeout(context, options.responseTimeout, modbus_set_response_timeout);
    errno = 0;
    if (modbus_connect(context) == -1) {
        const int cause = errno;
        modbus_free(context);
        if (!endpoint.isTcp())
            error = describeOpenError(cause, endpoint.device);
        else if (cause == EINPROGRESS || cause == ETIMEDOUT) // libmodbus's wait ran out
            error = "no connection within " + milliseconds(options.responseTimeout);
        else
            error = cause != 0 ? std::strerror(cause) : "no such host";
        return nullptr;
    }
    std::unique_ptr<LibmodbusLine> line(
        new LibmodbusLine(context, modbus_get_socket(context), endpoint, options, clock));
    if (lock)
        line->m_lock = lock->release();
    if (!endpoint.isTcp())
        failure = line->setUpSerial();
    if (error.empty())
        error = line->startTap();
    if (!error.empty())
        return nullptr;
    return line;
}

LibmodbusLine::LibmodbusLine(
    modbus_t *context, int wire, const Endpoint &endpoint, const LineOptions &options, Clock &clock)
    : m_context(context)
    , m_wire(wire)
    , m_endpoint(endpoint)
    , m_options(options)
    , m_clock(clock)
    , m_silence(options.serial, options.responseTimeout, clock.now())
{
    // An answer may take --timeout to begin, and pause as long between its pieces:
    // USB adapters hand bytes on in packets, late ones under load.
    setTimeout(context, options.responseTimeout, modbus_set_byte_timeout);
}

LibmodbusLine::~LibmodbusLine()
{
    m_tap.reset();
    modbus_set_socket(m_context, m_wire);
    // The exclusive mark stays with the device while anyone (a simulator holding its
    // line up) keeps it open; take it off so that the next program can open it.
    if (m_exclusive)
        ::ioctl(m_wire, TIOCNXCL);
    modbus_close(m_context);
    modbus_free(m_context);
    if (m_lock >= 0)
        ::close(m_lock); // once libmodbus has put the line's settings back
}

// No reason when the port is ready; else why not.
OpenError LibmodbusLine::setUpSerial()
{
    const int baud = m_options.serial.baud;
    m_exclusive = ::ioctl(m_wire, TIOCEXCL) == 0;
    if (!isStandardRate(baud) && !setArbitraryRate(m_wire, baud))
        return {"the device takes no rate of " + std::to_string(baud) + " bit/s", true};
    if (m_options.rs485 && modbus_rtu_set_serial_mode(m_context, MODBUS_RTU_RS485) == -1)
        return {std::string("its driver has no RS-485 mode (") + std::strerror(errno)
                + "); an adapter that switches by itself needs no option, one switched by "
                  "RTS takes --rts"};
    int lines = 0;
    if (m_options.rts != RtsControl::None && ::ioctl(m_wire, TIOCMGET, &lines) != 0)
        return {std::string("the device has no RTS line to drive (") + std::strerror(errno) + ")"};
    return {};
}

// libmodbus speaks through the tap from now on; the tap drives RTS, as it knows
// when a request has left the UART.
std::string LibmodbusLine::startTap()
{
    WireTap::Settings settings;
    if (isTcp()) {
        settings.framing = WireTap::Framing::Tcp;
    } else {
        settings.rts = m_options.rts;
        settings.characterTime = wireTime(m_options.serial, 1);
    }
    std::string error;
    m_tap = WireTap::start(m_wire, settings, error);
    if (!m_tap)
        return error;
    modbus_set_socket(m_context, m_tap->libraryEnd());
    return {};
}

Result<std::vector<std::uint16_t>> LibmodbusLine::readRegisters(std::uint8_t station,
                                                                std::uint16_t first,
                                                                std::uint16_t count)
{
    const ReadRequest request{station, first, count};
    if (!isTcp()) {
        if (const auto caughtUp = catchUp(request); !caughtUp.ok())
            return caughtUp.fault();
    }
    std::vector<std::uint16_t> values(count);
    if (const auto done = read(request, values.data()); !done.ok())
        return done.fault();
    return values;
}

Result<Done> LibmodbusLine::read(const ReadRequest &read, std::uint16_t *values)
{
    const Request request{read.station, modbus::readAnswerSize(read.count), {}, read};
    return perform(request, [&] {
        return modbus_read_registers(m_context, read.first, read.count, values);
    });
}

// The probe's answer, of a length that no answer owed has, is its own only once the
// station has sent what it held.
Result<Done> LibmodbusLine::catchUp(const ReadRequest &request)
{
    const std::optional<ReadRequest> probe = m_lateAnswers.probeBefore(request);
    if (!probe)
        return Done{};
    std::vector<std::uint16_t> ignored(probe->count);
    const Result<Done> done = read(*probe, ignored.data());
    if (done.ok() || done.fault().kind == FaultKind::Exception)
        return Done{};
    Fault fault = done.fault();
    if (fault.kind == FaultKind::BadAnswer)
        fault.message = "station " + std::to_string(request.station)
                        + " answers late, an answer behind its requests: " + fault.message;
    return fault;
}

Result<Done> LibmodbusLine::writeRegister(std::uint8_t station,
                                          std::uint16_t address,
                                          std::uint16_t value)
{
    const Request request{station,
                          modbus::FixedFrameSize,
                          echoOf(modbus::WriteSingleRegister, address, value),
                          std::nullopt};
    return perform(request, [&] { return modbus_write_register(m_context, address, value); });
}

Result<Done> LibmodbusLine::writeRegisters(std::uint8_t station,
                                           std::uint16_t first,
                                           const std::vector<std::uint16_t> &values)
{
    const auto count = static_cast<std::uint16_t>(values.size());
    const Request request{station,
                          modbus::FixedFrameSize,
                          echoOf(modbus::WriteMultipleRegisters, first, count),
                          std::nullopt};
    return perform(request,
                   [&] { return modbus_write_registers(m_context, first, count, values.data()); });
}

std::optional<Fault> LibmodbusLine::failure() const
{
    if (const std::string lost = m_tap->failure(); !lost.empty())
        return Fault{FaultKind::LineFailed, "the line failed: " + lost};
    return std::nullopt;
}

Result<Done> LibmodbusLine::perform(const Request &request, const std::function<int()> &call)
{
    if (const std::optional<Fault> lost = failure())
        return *lost;
    if (!isTcp() && !waitForTurn())
        return Fault{FaultKind::Interrupted, "stopped before sending"};
    takeLatePieces();
    modbus_set_slave(m_context, request.station);
    // The answer begins within the timeout and pauses once at most as long: beyond
    // that, what comes is noise, which would hold libmodbus as long as it lasts.
    if (!isTcp())
        m_tap->limitAnswer(wireTime(m_options.serial, request.answerSize)
                           + 2 * m_options.responseTimeout);
    if (m_options.trace)
        m_tap->showPiecesTo([this](const WireTap::Piece &piece) { trace(piece, piece.note); });
    errno = 0;
    const int result = call();
    const int error = result != -1 ? 0 : errno != 0 ? errno : EMBBADDATA;
    m_tap->endRequest();
    m_tap->showPiecesTo({});
    if (const std::optional<Fault> fault = conclude(request, error))
        return *fault;
    return Done{};
}

// Before a request on a serial line: the silences of linesilence.h, ended at once by
// a stop.
bool LibmodbusLine::waitForTurn()
{
    for (;;) {
        takeLatePieces();
        if (m_options.stopRequested())
            return false;
        const SteadyTime turn = m_silence.nextTurn();
        if (m_clock.now() >= turn)
            break;
        m_clock.sleepUntil(turn);
    }
    m_noise = m_silence.takeTurn(m_clock.now());
    return true;
}

void LibmodbusLine::takeLatePieces()
{
    for (const WireTap::Piece &piece : m_tap->takePieces()) {
        account(piece);
        trace(piece, piece.note);
    }
}

// After libmodbus's call: what came, and whether it is good. `error`: libmodbus's,
// 0 when it took the answer.
std::optional<Fault> LibmodbusLine::conclude(const Request &request, int error)
{
    drain(m_tap->libraryEnd()); // whatever came after the answer
    m_answer.clear();
    m_dropped = 0;
    for (const WireTap::Piece &piece : m_tap->takePieces()) {
        account(piece);
        if (!piece.shown)
            trace(piece, piece.note);
    }
    std::optional<Fault> fault = error != 0 ? failure(request, error) : checkEcho(request);
    const bool garbled = fault && factsOf(fault->kind).garbled;
    if (garbled && m_noise)
        fault = noisy(*fault);
    if (fault && !m_answer.empty())
        traceVerdict(factsOf(fault->kind).verdict);
    if (!isTcp()) {
        m_silence.exchangeEnded(m_clock.now(), garbled, request.station, request.answerSize);
        noteAnswer(request, fault);
    }
    return fault;
}

// An exception is the station's answer too: no read's answer has its length.
void LibmodbusLine::noteAnswer(const Request &request, const std::optional<Fault> &fault)
{
    const bool answered = !fault || fault->kind == FaultKind::Exception;
    if (answered)
        m_lateAnswers.answered(request.station, request.read);
    else if (request.read)
        m_lateAnswers.unanswered(*request.read);
}

void LibmodbusLine::account(const WireTap::Piece &piece)
{
    if (piece.direction == FrameEvent::Direction::Sent) {
        m_silence.sent(piece.at, piece.bytes.size());
        return;
    }
    m_silence.received(piece.at, piece.bytes.size());
    if (piece.note.empty())
        m_answer.insert(m_answer.end(), piece.bytes.begin(), piece.bytes.end());
    else
        ++m_dropped;
}

Fault LibmodbusLine::failure(const Request &request, int error) const
{
    if (const std::string lost = m_tap->failure(); !lost.empty())
        return Fault{FaultKind::LineFailed, "the line failed while waiting for the answer: " + lost};
    if (error > MODBUS_ENOBASE && error < MODBUS_ENOBASE + MODBUS_EXCEPTION_MAX)
        return exceptionFault(request.station, static_cast<std::uint8_t>(error - MODBUS_ENOBASE));
    const std::string bytes = GetHEXString(m_answer);
    switch (error) {
    case ETIMEDOUT:
        return silence(request);
    case EMBBADCRC:
        return Fault{FaultKind::BadCrc, "answer with a bad CRC: " + bytes};
    case EMBBADSLAVE:
        return Fault{FaultKind::BadAnswer,
                     "answer from station " + std::to_string(m_answer.empty() ? 0 : m_answer[0])
                         + " to a request for station " + std::to_string(request.station) + ": "
                         + bytes};
    case EMBBADDATA:
    case EMBBADEXC:
    case EMBMDATA:
        return Fault{FaultKind::BadAnswer,
                     "invalid answer, not the function or byte count asked for: " + bytes};
    case EINTR:
        return Fault{FaultKind::Interrupted, "stopped while waiting for the answer"};
    default:
        return Fault{FaultKind::LineFailed,
                     std::string("the line failed while waiting for the answer: ")
                         + modbus_strerror(error)};
    }
}

// No answer, or one whose tail never came.
Fault LibmodbusLine::silence(const Request &request) const
{
    const std::string station = "station " + std::to_string(request.station);
    const std::string timeout = milliseconds(m_options.responseTimeout);
    if (m_answer.empty()) {
        std::string message = "no answer from " + station + " within " + timeout;
        if (m_dropped > 0)
            message += "; " + std::to_string(m_dropped) + " late or foreign "
                       + (m_dropped == 1 ? "frame" : "frames") + " dropped";
        return Fault{FaultKind::Timeout, message};
    }
    const bool exception = m_answer.size() > headerLength()
                           && (m_answer[headerLength()] & modbus::ExceptionFlag) != 0;
    const std::size_t rtuSize = exception ? modbus::ExceptionFrameSize : request.answerSize;
    // A gateway's frame has seven bytes of header where RTU has the station, and no CRC.
    const std::size_t whole = isTcp() ? rtuSize - 1 - modbus::CrcSize + headerLength() : rtuSize;
    return Fault{FaultKind::Timeout,
                 "no full answer from " + station + ": " + std::to_string(m_answer.size()) + " of "
                     + std::to_string(whole) + " bytes came, then nothing for " + timeout + ": "
                     + GetHEXString(m_answer)};
}

// Bytes kept coming while the line waited to be quiet, and the answer was garbled.
Fault LibmodbusLine::noisy(const Fault &fault) const
{
    return Fault{FaultKind::Noise,
                 "the line is noisy (" + std::to_string(m_noise->bytes) + " bytes came in "
                     + milliseconds(m_noise->during)
                     + " when it should have been quiet): " + fault.message};
}

// libmodbus leaves a write's echo unchecked beyond its function and count.
std::optional<Fault> LibmodbusLine::checkEcho(const Request &request) const
{
    if (request.echo.empty())
        return std::nullopt;
    const auto at = static_cast<std::ptrdiff_t>(headerLength());
    if (m_answer.size() >= headerLength() + request.echo.size()
        && std::equal(request.echo.begin(), request.echo.end(), m_answer.begin() + at))
        return std::nullopt;
    return Fault{FaultKind::BadAnswer,
                 "invalid answer, not the echo of the write: " + GetHEXString(m_answer)};
}

std::size_t LibmodbusLine::headerLength() const
{
    return static_cast<std::size_t>(modbus_get_header_length(m_context));
}

// Why the answer whose pieces were shown was refused.
void LibmodbusLine::traceVerdict(std::string_view note)
{
    if (m_options.trace && !note.empty())
        m_options.trace(FrameEvent{FrameEvent::Direction::Received,
                                   kNoBytes,
                                   m_clock.now(),
                                   std::chrono::system_clock::now(),
                                   note});
}

void LibmodbusLine::trace(const WireTap::Piece &piece, std::string_view note)
{
    if (m_options.trace)
        m_options.trace(FrameEvent{piece.direction, piece.bytes, piece.at, piece.wallTime, note});
}

} // namespace tqm::ctl
