// SPDX-License-Identifier: GPL-3.0-or-later
// A tap below libmodbus. libmodbus speaks through one end of a socket pair; a thread
// relays between the other end and the wire (the serial device, or the connection
// to a gateway) and notes every piece that goes or comes with its time, so that -v
// shows an answer as the line delivered it. It passes on only what may answer the
// request in flight: bytes that come while none is (the late answer of an earlier
// request) never reach libmodbus, nor on a serial line what comes after the answer's
// time, and over Modbus TCP neither does a frame of another transaction, unit or function,
// so that libmodbus waits on for the right one.
#pragma once

#include "line/modbusline.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tqm::ctl {

// What a Modbus TCP frame says about the request it belongs to.
struct TcpFrameHeader
{
    std::uint16_t transaction = 0;
    std::uint8_t unit = 0;
    std::uint8_t function = 0;
};

// The header of a request or answer of at least eight bytes.
std::optional<TcpFrameHeader> tcpFrameHeader(const ByteArray &frame);

// Splits a gateway's byte stream into its frames (six bytes of header, the last two
// the length of the rest) and judges each against the request in flight.
class TcpAnswerFilter
{
public:
    struct Frame
    {
        ByteArray bytes;
        std::string refusal; // empty: it answers the request
    };

    // The request whose answer may pass; nothing: none is in flight.
    void expect(std::optional<TcpFrameHeader> request) { m_request = request; }
    // The frames that `bytes` complete, in order. Bytes before the header of the
    // request's answer are the rest of a frame sent short, and refused. A stream
    // that is no Modbus TCP (a length no frame has, a protocol other than 0) cannot
    // be split otherwise: what is there is refused whole.
    std::vector<Frame> take(const ByteArray &bytes);
    // The start of a frame whose rest has not come, given up on: a gateway that sent
    // a frame short would otherwise make the next answer its rest.
    ByteArray dropIncomplete() { return std::exchange(m_pending, {}); }

private:
    std::string refusal(const ByteArray &frame) const;
    // Where the header of the request's answer begins in what is pending, if it does.
    std::optional<std::size_t> answerStart() const;
    bool answerStartsAt(std::size_t at) const;

    std::optional<TcpFrameHeader> m_request;
    ByteArray m_pending;
};

class WireTap
{
public:
    enum class Framing { Rtu, Tcp };

    struct Settings
    {
        Framing framing = Framing::Rtu;
        RtsControl rts = RtsControl::None;
        Micros characterTime{0}; // a serial line's: when its request has left the UART
    };

    struct Piece
    {
        FrameEvent::Direction direction;
        ByteArray bytes;
        SteadyTime at;      // when it went out, or when it came in
        WallTime wallTime;  // the same moment on the wall clock
        std::string note;   // received: empty when handed to libmodbus, else why not
        bool shown = false; // to the observer, as it happened
    };

    using Observer = std::function<void(const Piece &)>;

    // Relays between `wire` (which stays the caller's) and libraryEnd(); nothing,
    // with `error`, when no socket pair or thread can be had.
    static std::unique_ptr<WireTap> start(int wire, const Settings &settings, std::string &error);
    ~WireTap();
    WireTap(const WireTap &) = delete;
    WireTap &operator=(const WireTap &) = delete;

    // The descriptor libmodbus speaks through instead of the wire.
    int libraryEnd() const { return m_libraryEnd; }
    // While a request is made, each piece goes to `observer` as it happens, on the
    // tap's thread: the caller, blocked in libmodbus, writes nothing meanwhile. Once
    // this returns with nothing, no piece is being shown.
    void showPiecesTo(Observer observer);
    // On a serial line: the next request's answer must have come `allowance` after
    // the request left; what comes later is not passed on, so that bytes that keep
    // coming (noise) cannot hold libmodbus for longer.
    void limitAnswer(Micros allowance);
    // The request in flight is done, once the tap has sent what libmodbus wrote:
    // whatever comes from the wire until the next request is dropped, and so is the
    // start of a gateway's frame that did not come whole.
    void endRequest();
    // The pieces since the last call, in order.
    std::vector<Piece> takePieces();
    // Why the wire failed (the device gone, the connection closed); empty while it works.
    std::string failure() const;

private:
    WireTap(int wire, const Settings &settings, int libraryEnd, int tapEnd);

    void relay();
    bool relayRequest();
    void relayAnswer(bool &wireOpen);
    bool send(const ByteArray &request);
    bool writeToWire(const ByteArray &bytes);
    void setRts(bool sending);
    // With the lock held:
    void relaySerialAnswer(const ByteArray &bytes);
    void note(FrameEvent::Direction direction, ByteArray bytes, std::string why = {});
    void pass(const ByteArray &bytes);
    void lose(const std::string &why);
    void dropIncompleteFrame();

    int m_wire;
    Settings m_settings;
    int m_libraryEnd;
    int m_tapEnd;
    mutable std::mutex m_mutex; // guards what follows
    std::condition_variable m_requestRelayed;
    bool m_relaying = false; // a request is read from libmodbus and not yet sent
    bool m_requestInFlight = false;
    Micros m_answerAllowance{0};
    SteadyTime m_answerDeadline; // serial line: of the request in flight
    TcpAnswerFilter m_filter;
    Observer m_observer;
    std::vector<Piece> m_pieces;
    std::string m_failure;
    std::thread m_thread; // last: it starts once the rest is set
};

} // namespace tqm::ctl
