// SPDX-License-Identifier: GPL-3.0-or-later
#include "line/wiretap.h"

#include "protocol/registers.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace tqm::ctl {

namespace {

// Six bytes of a Modbus TCP frame come before the length they give: transaction,
// protocol and the length itself. The rest holds the unit, the function and at most
// 252 bytes of data.
constexpr std::size_t kLengthEnd = 6;
constexpr std::size_t kHeaderSize = 8; // up to the function
constexpr std::size_t kMinRest = 2;
constexpr std::size_t kMaxRest = 254;
// How long the wire may refuse more bytes before the line counts as failed.
constexpr int kWriteStallMs = 5000;

std::uint16_t word(const ByteArray &bytes, std::size_t at)
{
    // Big-endian word from two bytes, as Modbus TCP headers are written: bytes 0x01 0x2C give 300.
    // The caller must make sure `at + 1` is inside `bytes`.
    return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

std::string hexByte(std::uint8_t value)
{
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

std::string errorText(int error)
{
    return std::strerror(error);
}

} // namespace

std::optional<TcpFrameHeader> tcpFrameHeader(const ByteArray &frame)
{
    if (frame.size() < kHeaderSize)
        return std::nullopt;
    // Transaction from bytes 0–1, unit from byte 6 and function from byte 7. The protocol and
    // length fields are not kept.
    return TcpFrameHeader{word(frame, 0), frame[6], frame[7]};
}

// Appends `bytes` to what is pending and cuts off every whole frame it can. A partial frame stays
// pending for the next call. Example: a header with length 6 makes a 12-byte frame; with only 10
// bytes pending, the loop stops at the size check and the 10 bytes wait.
std::vector<TcpAnswerFilter::Frame> TcpAnswerFilter::take(const ByteArray &bytes)
{
    m_pending.insert(m_pending.end(), bytes.begin(), bytes.end());
    std::vector<Frame> frames;
    // Six bytes are needed to read the length field.
    while (m_pending.size() >= kLengthEnd) {
        const std::size_t rest = word(m_pending, 4);
        // Plausible frame start: protocol 0 and a rest within the bounds a frame may have.
        const bool framed = word(m_pending, 2) == 0 && rest >= kMinRest && rest <= kMaxRest;
        // The answer's header inside what the first frame claims: that frame is short.
        if (const auto start = answerStart();
            start && *start > 0 && (!framed || *start < kLengthEnd + rest)) {
            // `start > 0` means bytes come before the answer's header. They are cut as a short
            // frame when the pending head is no frame, or when its claimed end runs past that
            // header. Example: a head claiming rest 6 (12 bytes) with the answer found at offset
            // 5: bytes 0–4 are refused.
            const auto end = m_pending.begin() + static_cast<std::ptrdiff_t>(*start);
            frames.push_back({ByteArray(m_pending.begin(), end), "incomplete frame: dropped"});
            m_pending.erase(m_pending.begin(), end);
            continue;
        }
        if (!framed) {
            // Without a plausible length there is no way to find a frame boundary, so everything
            // pending is refused and the next call starts from fresh bytes.
            frames.push_back({std::move(m_pending), "no Modbus TCP frame: dropped"});
            m_pending.clear();
            break;
        }
        if (m_pending.size() < kLengthEnd + rest)
            break;
        const auto end = m_pending.begin() + static_cast<std::ptrdiff_t>(kLengthEnd + rest);
        Frame frame{ByteArray(m_pending.begin(), end), {}};
        // Judged against the request expected at the moment the frame completes, not when its
        // first bytes came.
        frame.refusal = refusal(frame.bytes);
        frames.push_back(std::move(frame));
        m_pending.erase(m_pending.begin(), end);
    }
    return frames;
}

std::optional<std::size_t> TcpAnswerFilter::answerStart() const
{
    // With no request in flight, no header is searched for; frames are split by their lengths
    // alone and then refused.
    if (!m_request)
        return std::nullopt;
    // Tries every offset where a full 8-byte header fits and returns the first match.
    for (std::size_t at = 0; at + kHeaderSize <= m_pending.size(); ++at) {
        if (answerStartsAt(at))
            return at;
    }
    return std::nullopt;
}

// Its transaction, protocol 0, a length a frame may have, its unit and function.
bool TcpAnswerFilter::answerStartsAt(std::size_t at) const
{
    const std::size_t rest = word(m_pending, at + 4);
    // The exception flag is masked off, so an exception answer to the request's function also
    // matches.
    return word(m_pending, at) == m_request->transaction && word(m_pending, at + 2) == 0
           && rest >= kMinRest && rest <= kMaxRest && m_pending[at + 6] == m_request->unit
           && (m_pending[at + 7] & ~modbus::ExceptionFlag) == m_request->function;
}

std::string TcpAnswerFilter::refusal(const ByteArray &frame) const
{
    // With no request in flight, every frame is refused.
    if (!m_request)
        return "after its request was done: dropped";
    // A frame reaching here is at least 6 + kMinRest = 8 bytes long, so the header is there.
    const TcpFrameHeader answer = *tcpFrameHeader(frame);
    // Checks run in order: transaction, then unit, then function, and the first mismatch names the
    // refusal. Example: answer 7 to request 8 gives "transaction 7, not 8: dropped".
    if (answer.transaction != m_request->transaction)
        return "transaction " + std::to_string(answer.transaction) + ", not "
               + std::to_string(m_request->transaction) + ": dropped";
    if (answer.unit != m_request->unit)
        return "unit " + std::to_string(answer.unit) + ", not " + std::to_string(m_request->unit)
               + ": dropped";
    if ((answer.function & ~modbus::ExceptionFlag) != m_request->function)
        return "function " + hexByte(answer.function) + ", not " + hexByte(m_request->function)
               + ": dropped";
    return {};
}

std::unique_ptr<WireTap> WireTap::start(int wire, const Settings &settings, std::string &error)
{
    // ends[0] becomes libraryEnd(); ends[1] stays with the tap. SOCK_CLOEXEC keeps both out of
    // programs this one runs.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        error = "no socket pair for the line: " + errorText(errno);
        return nullptr;
    }
    // The constructor rethrows a failed thread start, so both ends are closed here and none is
    // left open.
    try {
        return std::unique_ptr<WireTap>(new WireTap(wire, settings, ends[0], ends[1]));
    } catch (const std::exception &failure) { // no thread
        ::close(ends[0]);
        ::close(ends[1]);
        error = std::string("no thread for the line: ") + failure.what();
        return nullptr;
    }
}

WireTap::WireTap(int wire, const Settings &settings, int libraryEnd, int tapEnd)
    : m_wire(wire)
    , m_settings(settings)
    , m_libraryEnd(libraryEnd)
    , m_tapEnd(tapEnd)
{
    // RTS is put at its idle level before the relay thread exists.
    if (m_settings.rts != RtsControl::None)
        setRts(false); // the bus is free until the first request
    // Ctrl-C and SIGTERM are the caller's: they must end its waits, not the relay's.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &previous);
    // The relay thread inherits the all-blocked mask, so signals go to the caller's threads. The
    // caller's own mask is restored on both paths.
    try {
        m_thread = std::thread([this] { relay(); });
    } catch (...) {
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw;
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

WireTap::~WireTap()
{
    // The relay ends when libmodbus's end is shut.
    ::shutdown(m_libraryEnd, SHUT_RDWR);
    // The join comes before the descriptors are closed, so the relay never touches a closed or
    // reused descriptor. `m_wire` is left open.
    m_thread.join();
    ::close(m_libraryEnd);
    ::close(m_tapEnd);
}

void WireTap::endRequest()
{
    std::unique_lock lock(m_mutex);
    // A request that libmodbus gave up on before the tap sent it (a very short
    // --timeout on a loaded machine) still goes out now; its answer comes too late.
    m_requestRelayed.wait(lock, [this] {
        // Done when a failure is recorded, or when no request is between recv and send and the tap
        // end holds no unread bytes (or FIONREAD fails). relayRequest() notifies after each relay.
        int unread = 0;
        return !m_failure.empty()
               || (!m_relaying && (::ioctl(m_tapEnd, FIONREAD, &unread) != 0 || unread == 0));
    });
    // From here relaySerialAnswer() drops serial bytes, and the filter refuses every TCP frame.
    m_requestInFlight = false;
    m_filter.expect(std::nullopt);
    dropIncompleteFrame();
}

// The start of a frame whose rest never came would make the next answer its rest.
void WireTap::dropIncompleteFrame()
{
    // The cut bytes are kept as a received piece so that -v still shows them.
    if (ByteArray cut = m_filter.dropIncomplete(); !cut.empty())
        note(FrameEvent::Direction::Received, std::move(cut), "incomplete frame: dropped");
}

void WireTap::limitAnswer(Micros allowance)
{
    std::lock_guard lock(m_mutex);
    // Read only when send() computes the deadline, so it takes effect from the next request.
    m_answerAllowance = allowance;
}

void WireTap::showPiecesTo(Observer observer)
{
    std::lock_guard lock(m_mutex);
    // note() calls the observer with m_mutex held, so this waits for any call in progress.
    m_observer = std::move(observer);
}

std::vector<WireTap::Piece> WireTap::takePieces()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_pieces, {});
}

std::string WireTap::failure() const
{
    std::lock_guard lock(m_mutex);
    return m_failure;
}

void WireTap::relay()
{
    // After the wire closes, its poll entry becomes -1, which poll ignores. The relay then serves
    // only libmodbus's end until that is shut.
    bool wireOpen = true;
    for (;;) {
        pollfd fds[] = {{m_tapEnd, POLLIN, 0}, {wireOpen ? m_wire : -1, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            std::lock_guard lock(m_mutex);
            lose("the line's relay failed: " + errorText(errno));
            return;
        }
        // Requests are handled before answers woken in the same poll.
        if (fds[0].revents != 0 && !relayRequest())
            return; // the line is being closed
        if (fds[1].revents != 0)
            relayAnswer(wireOpen);
    }
}

// False once libmodbus's end is shut.
bool WireTap::relayRequest()
{
    {
        std::lock_guard lock(m_mutex);
        // Set before recv, so that endRequest() cannot see an empty socket while a request is
        // already in hand.
        m_relaying = true;
    }
    std::array<std::uint8_t, 512> buffer{};
    // MSG_DONTWAIT: a wake with nothing to read gives EAGAIN, and the relay just polls again.
    const ssize_t length = ::recv(m_tapEnd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    const bool sent = length > 0 && send(ByteArray(buffer.begin(), buffer.begin() + length));
    // Saved before the lock and the notify can change errno.
    const int error = errno;
    std::lock_guard lock(m_mutex);
    m_relaying = false;
    m_requestRelayed.notify_all();
    // Length 0 means libmodbus's end was shut, as the destructor does. Any other hard error also
    // ends the relay.
    if (length == 0 || (length < 0 && error != EAGAIN && error != EINTR))
        return false;
    if (length > 0 && !sent && m_failure.empty())
        lose("the line failed while sending: " + errorText(error));
    return true;
}

bool WireTap::send(const ByteArray &request)
{
    {
        std::lock_guard lock(m_mutex);
        // Set before writing, so an answer that comes quickly is not dropped as late.
        m_requestInFlight = true;
        if (m_settings.framing == Framing::Tcp) {
            // A frame begun since the last request ended belongs to none in flight.
            dropIncompleteFrame();
            // A request shorter than 8 bytes gives no header, so every answer to it is refused.
            m_filter.expect(tcpFrameHeader(request));
        }
        if (!m_failure.empty())
            return false;
    }
    if (m_settings.rts != RtsControl::None)
        setRts(true);
    // The answer's deadline and the RTS release are both counted from this moment, taken before
    // the first byte is written.
    const SteadyTime began = std::chrono::steady_clock::now();
    const bool written = writeToWire(request);
    // Kept past the lock, tcdrain and sleep, and restored for relayRequest()'s message.
    const int error = errno;
    {
        std::lock_guard lock(m_mutex);
        note(FrameEvent::Direction::Sent, request);
        const auto characters = static_cast<long long>(request.size());
        // Example: an 8-byte request at 1000 µs per character with a 500 ms allowance gives a
        // deadline of began + 508 ms.
        m_answerDeadline = began + m_settings.characterTime * characters + m_answerAllowance;
    }
    if (m_settings.rts != RtsControl::None) {
        ::tcdrain(m_wire);
        // Some drivers report the output drained while its last character is still
        // leaving the UART: RTS stays until the frame's time and one character more.
        const auto characters = static_cast<long long>(request.size() + 1);
        // With the same numbers, RTS is released no sooner than began + 9 ms.
        std::this_thread::sleep_until(began + m_settings.characterTime * characters);
        setRts(false);
    }
    errno = error;
    return written;
}

bool WireTap::writeToWire(const ByteArray &bytes)
{
    std::size_t done = 0;
    // Loops over partial writes. On EAGAIN it waits up to kWriteStallMs for room.
    while (done < bytes.size()) {
        const std::uint8_t *from = bytes.data() + done;
        const std::size_t left = bytes.size() - done;
        // MSG_NOSIGNAL: a closed connection gives EPIPE rather than SIGPIPE.
        const ssize_t written = m_settings.framing == Framing::Tcp
                                    ? ::send(m_wire, from, left, MSG_NOSIGNAL)
                                    : ::write(m_wire, from, left);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{m_wire, POLLOUT, 0};
            // A poll that times out and one that fails both end as ETIMEDOUT.
            if (::poll(&ready, 1, kWriteStallMs) > 0)
                continue;
            errno = ETIMEDOUT;
        }
        return false;
    }
    return true;
}

void WireTap::setRts(bool sending)
{
    // Up: RTS raised while sending; Down: lowered while sending.
    const bool raised = sending == (m_settings.rts == RtsControl::Up);
    // Up raises RTS while sending and lowers it when idle; Down does the reverse.
    const int line = TIOCM_RTS;
    ::ioctl(m_wire, raised ? TIOCMBIS : TIOCMBIC, &line);
}

void WireTap::relayAnswer(bool &wireOpen)
{
    std::array<std::uint8_t, 512> buffer{};
    const ssize_t length = ::read(m_wire, buffer.data(), buffer.size());
    const int error = errno;
    std::lock_guard lock(m_mutex);
    if (length > 0) {
        const ByteArray bytes(buffer.begin(), buffer.begin() + length);
        // A serial answer has no framing to check; each chunk read is judged only by when it came.
        if (m_settings.framing == Framing::Rtu) {
            relaySerialAnswer(bytes);
            return;
        }
        // Each frame is noted; only one with no refusal reaches libmodbus.
        for (TcpAnswerFilter::Frame &frame : m_filter.take(bytes)) {
            if (frame.refusal.empty())
                pass(frame.bytes);
            note(FrameEvent::Direction::Received, std::move(frame.bytes), frame.refusal);
        }
        return;
    }
    if (length < 0 && (error == EAGAIN || error == EINTR))
        return;
    // End of file or a hard error: the wire is no longer polled, and lose() records why.
    wireOpen = false;
    if (length == 0)
        lose(m_settings.framing == Framing::Tcp ? "the gateway closed the connection"
                                                : "the device is gone");
    else
        lose(errorText(error));
}

void WireTap::relaySerialAnswer(const ByteArray &bytes)
{
    if (!m_requestInFlight) {
        note(FrameEvent::Direction::Received, bytes, "after its request was done: dropped");
        return;
    }
    // The whole chunk is judged by when it was read.
    if (std::chrono::steady_clock::now() > m_answerDeadline) {
        note(FrameEvent::Direction::Received, bytes, "after the answer's time: dropped");
        return;
    }
    note(FrameEvent::Direction::Received, bytes);
    pass(bytes);
}

void WireTap::note(FrameEvent::Direction direction, ByteArray bytes, std::string why)
{
    // The steady and wall clocks are read together. The observer runs with m_mutex held, so it
    // must not call WireTap methods that lock it.
    Piece &piece = m_pieces.emplace_back(Piece{direction,
                                               std::move(bytes),
                                               std::chrono::steady_clock::now(),
                                               std::chrono::system_clock::now(),
                                               std::move(why)});
    if (m_observer) {
        m_observer(piece);
        piece.shown = true;
    }
}

void WireTap::pass(const ByteArray &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_DONTWAIT keeps the relay from blocking under the lock. Bytes that do not fit are
        // given up.
        const ssize_t sent = ::send(m_tapEnd,
                                    bytes.data() + done,
                                    bytes.size() - done,
                                    MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent <= 0)
            return; // libmodbus's end is gone, or holds 200 kB it never read
        done += static_cast<std::size_t>(sent);
    }
}

// libmodbus reads the end of its stream, and the line asks why.
void WireTap::lose(const std::string &why)
{
    // Only the first reason is kept. Shutting the write side makes libmodbus read end of stream,
    // while its requests still arrive.
    if (m_failure.empty())
        m_failure = why;
    ::shutdown(m_tapEnd, SHUT_WR);
}

} // namespace tqm::ctl
