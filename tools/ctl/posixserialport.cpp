/*
 * Opens a serial device or pseudo-terminal for exclusive use, sets it raw with the requested rate,
 * parity and stop bits, and moves bytes through non-blocking reads and writes bounded by a
 * steady-clock deadline. open() must succeed before configure(), read(), write() and
 * discardInput() act; the other three return a failure when no port is open, and discardInput()
 * does nothing. Every failure stores its reason through fail() and returns false. close() takes
 * off the exclusive mark and releases the descriptor; open() and the destructor both call it.
 * Rates without a termios constant go through setArbitraryRate.
 */
#include "posixserialport.h"

#include "linerate.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace tqm::ctl {

namespace {

struct Speed
{
    int baud;
    speed_t code;
};

// Rates with a termios constant; any other rate is set through setArbitraryRate after the other
// settings are in place.
constexpr Speed kSpeeds[] = {{300, B300},
                             {600, B600},
                             {1200, B1200},
                             {2400, B2400},
                             {4800, B4800},
                             {9600, B9600},
                             {19200, B19200},
                             {38400, B38400},
                             {57600, B57600},
                             {115200, B115200},
                             {230400, B230400}};

std::optional<speed_t> speedCode(int baud)
{
    for (const Speed &speed : kSpeeds) {
        if (speed.baud == baud)
            return speed.code;
    }
    return std::nullopt;
}

// An empty name when stat or the group lookup fails, including a group entry too large for the
// fixed buffer.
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

bool isPseudoTerminal(const std::string &device)
{
    char resolved[PATH_MAX];
    // realpath follows links, so a symlink that leads to /dev/pts/N counts as a pseudo-terminal
    // too.
    return ::realpath(device.c_str(), resolved) && std::strncmp(resolved, "/dev/pts/", 9) == 0;
}

tcflag_t parityFlags(Parity parity)
{
    switch (parity) {
    case Parity::None:
        break;
    case Parity::Odd:
        return PARENB | PARODD;
    case Parity::Even:
        return PARENB;
    }
    return 0;
}

} // namespace

std::string describeOpenError(int error, const std::string &device)
{
    switch (error) {
    case EACCES:
    case EPERM: {
        const std::string group = groupOwning(device);
        // When the group is unknown or is root, the advice names dialout instead.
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
    default:
        return std::strerror(error);
    }
}

PosixSerialPort::~PosixSerialPort()
{
    close();
}

bool PosixSerialPort::fail(std::string why)
{
    m_error = std::move(why);
    return false;
}

bool PosixSerialPort::open(const std::string &device)
{
    close();
    // O_NONBLOCK keeps open() and every later read and write from blocking; O_NOCTTY keeps the
    // device from becoming the controlling terminal.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(describeOpenError(errno, device));
    if (!::isatty(fd)) {
        ::close(fd);
        return fail("not a serial device");
    }
    // Two programs on one line garble each other's frames: keep others out (the
    // console opens exclusively too), and stay out where another tool holds a lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return fail("in use by another program");
    }
    ::ioctl(fd, TIOCEXCL);
    m_fd = fd;
    m_device = device;
    // Kept for configure(): the parity check there does not fail on a pseudo-terminal.
    m_pseudoTerminal = isPseudoTerminal(device);
    return true;
}

bool PosixSerialPort::configure(const LineSettings &line)
{
    if (m_fd < 0)
        return fail("the port is not open");
    termios settings{};
    if (::tcgetattr(m_fd, &settings) != 0)
        return fail(std::strerror(errno));
    ::cfmakeraw(&settings);
    // Software flow control is switched off, so bytes in a binary frame that match the
    // flow-control characters are passed through like any other.
    settings.c_iflag &= ~(IXON | IXOFF | IXANY);
    // Size, parity, stop bits and hardware flow are cleared before the requested ones are set, so
    // nothing from the earlier setting stays in place.
    settings.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CLOCAL | CREAD | parityFlags(line.parity);
    if (line.stopBits == StopBits::Two)
        settings.c_cflag |= CSTOPB;
    // With VMIN and VTIME at 0, read() returns at once; every wait is done by ppoll() up to the
    // deadline.
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    const auto code = speedCode(line.baud);
    if (code && (::cfsetispeed(&settings, *code) != 0 || ::cfsetospeed(&settings, *code) != 0))
        return fail("no rate of " + std::to_string(line.baud) + " bit/s");
    if (::tcsetattr(m_fd, TCSANOW, &settings) != 0)
        return fail(std::strerror(errno));
    if (!code && !setArbitraryRate(m_fd, line.baud))
        return fail("the device takes no rate of " + std::to_string(line.baud) + " bit/s");
    // The applied settings are read back, because tcsetattr can succeed while dropping a setting;
    // after the parity check, both queues are flushed so that no stale bytes are left.
    termios applied{};
    ::tcgetattr(m_fd, &applied);
    const tcflag_t parityMask = PARENB | PARODD;
    if ((applied.c_cflag & parityMask) != parityFlags(line.parity) && !m_pseudoTerminal)
        return fail("the device refused the parity");
    ::tcflush(m_fd, TCIOFLUSH);
    return true;
}

PosixSerialPort::Wait PosixSerialPort::waitFor(short events, SteadyTime deadline)
{
    // A deadline already passed gives Deadline without polling; otherwise the time left is split
    // for the timespec: 1.25 s gives tv_sec 1 and tv_nsec 250000000.
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= SteadyTime::duration::zero())
        return Wait::Deadline;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(seconds.count());
    timeout.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count());
    pollfd device{m_fd, events, 0};
    // A signal interrupts ppoll() with EINTR, which is reported as Signal so that the caller can
    // look at its stop request.
    const int ready = ::ppoll(&device, 1, &timeout, nullptr);
    if (ready < 0)
        return errno == EINTR ? Wait::Signal : Wait::Failed;
    if (ready == 0)
        return Wait::Deadline;
    // revents can carry only a hang-up or an error bit, without the requested event.
    if (device.revents & events)
        return Wait::Ready;
    return Wait::Failed; // hang-up or error, nothing to read
}

bool PosixSerialPort::write(const ByteArray &bytes, SteadyTime deadline)
{
    if (m_fd < 0)
        return fail("the port is not open");
    std::size_t done = 0;
    // Partial writes move done forward; EAGAIN or a zero count waits for POLLOUT; a Signal from
    // the wait just tries the write again.
    while (done < bytes.size()) {
        const ssize_t written = ::write(m_fd, bytes.data() + done, bytes.size() - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno != EAGAIN)
            return fail(std::strerror(errno));
        const Wait wait = waitFor(POLLOUT, deadline);
        if (wait == Wait::Deadline)
            return fail("the device takes no more bytes");
        if (wait == Wait::Failed)
            return fail("the device hung up");
    }
    return true;
}

bool PosixSerialPort::read(ByteArray &into, SteadyTime deadline)
{
    if (m_fd < 0)
        return fail("the port is not open");
    // Set once ppoll() has said the device is readable, so that a read of 0 bytes after it means a
    // hang-up rather than an empty queue.
    bool pollSaidReady = false;
    while (true) {
        std::uint8_t buffer[512];
        const ssize_t count = ::read(m_fd, buffer, sizeof buffer);
        if (count > 0) {
            // At most one chunk of up to 512 bytes is appended per call; on a deadline or a signal
            // the call returns true with nothing appended.
            into.insert(into.end(), buffer, buffer + count);
            return true;
        }
        // With VMIN and VTIME at 0 an empty queue reads as 0 bytes; so does a device
        // that hung up (the far end of a pty closed), which poll() calls readable.
        if (count == 0 && pollSaidReady)
            return fail("the device hung up");
        if (count < 0 && errno == EINTR)
            return true; // the caller looks at the time and the stop request
        if (count < 0 && errno != EAGAIN)
            return fail(std::strerror(errno));
        switch (waitFor(POLLIN, deadline)) {
        case Wait::Ready:
            pollSaidReady = true;
            continue;
        case Wait::Deadline:
        case Wait::Signal:
            return true;
        case Wait::Failed:
            return fail("the device hung up");
        }
    }
}

void PosixSerialPort::discardInput()
{
    if (m_fd >= 0)
        ::tcflush(m_fd, TCIFLUSH);
}

void PosixSerialPort::close()
{
    // Does nothing when the port is not open, so close() can run more than once, e.g. from open()
    // and then from the destructor.
    if (m_fd < 0)
        return;
    // The exclusive mark stays with the device while anyone (a simulator holding its
    // line up) keeps it open; take it off so that the next program can open it.
    ::ioctl(m_fd, TIOCNXCL);
    ::close(m_fd);
    m_fd = -1;
}

} // namespace tqm::ctl
