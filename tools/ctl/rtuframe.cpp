/*
 * Builds the three Modbus RTU requests the tool sends, each closed by AppendCRC, and checks
 * answers against the request that caused them. expectedAnswerLength lets a reader stop as soon as
 * a whole answer is in. checkAnswer uses the same function to judge the length once the CRC is
 * known, and registersOf unpacks a read answer after it is judged good. The timing helpers turn
 * line settings into microseconds using integer arithmetic, rounded up.
 */
#include "rtuframe.h"

#include "protocol/registers.h"

#include <algorithm>
#include <cstdio>

namespace tqm::ctl::rtu {

namespace {

constexpr std::size_t kExceptionLength = 5; // station, function | 80, code, CRC
// A write answer has the station, the function, two address bytes, two value or count bytes and
// two CRC bytes.
constexpr std::size_t kWriteAnswerLength = 8;
constexpr std::size_t kReadAnswerOverhead = 5; // station, function, byte count, CRC
constexpr int kFastLineBaud = 19200;
constexpr Micros kFastLineSilence{1750};

std::uint8_t highByte(std::uint16_t value)
{
    return static_cast<std::uint8_t>(value >> 8);
}

std::uint8_t lowByte(std::uint16_t value)
{
    return static_cast<std::uint8_t>(value & 0xFF);
}

// Reads a high-byte-first word; the caller must make sure index + 1 lies inside bytes.
std::uint16_t wordAt(const ByteArray &bytes, std::size_t index)
{
    return static_cast<std::uint16_t>((bytes[index] << 8) | bytes[index + 1]);
}

std::string hexByte(std::uint8_t value)
{
    char text[3];
    // Two hex digits plus the terminator fill the three bytes exactly.
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

// Microseconds for `bits` bits at `baud`, rounded up; `tenths` scales (35 = 3.5 ×).
Micros bitTime(long long bits, long long tenths, int baud)
{
    // The 100'000 is a million microseconds divided by ten for the tenths. For 10 bits at tenths
    // 10 and 9600 bit/s: 10,000,000 / 9600 = 1041.67, which rounds up to 1042 µs.
    const long long numerator = bits * tenths * 100'000;
    return Micros((numerator + baud - 1) / baud);
}

AnswerCheck bad(std::string why, const ByteArray &answer)
{
    // The whole answer is appended, in the form GetHEXString gives, so the message shows what
    // actually came in.
    return {Verdict::BadAnswer, std::move(why) + ": " + GetHEXString(answer)};
}

// Both frames need at least 6 bytes. checkAnswer calls this only after the answer's length was
// checked as 8 and the request's as at least 6.
bool sameEcho(const ByteArray &request, const ByteArray &answer)
{
    // Address and value (06) or address and count (10 hex), bytes 2 to 5 of both.
    return std::equal(request.begin() + 2, request.begin() + 6, answer.begin() + 2);
}

} // namespace

int bitsPerCharacter(const LineSettings &line)
{
    const int parityBits = line.parity == Parity::None ? 0 : 1;
    const int stopBits = line.stopBits == StopBits::Two ? 2 : 1;
    // For example, 8E1 gives 1 + 8 + 1 + 1 = 11 bits and 8N1 gives 10.
    return 1 + 8 + parityBits + stopBits;
}

Micros wireTime(const LineSettings &line, std::size_t bytes)
{
    // At tenths 10 each bit counts once. For 8 bytes at 9600 8N1: 80 bits × 10 × 100,000 / 9600 =
    // 8333.3, so 8334 µs.
    return bitTime(static_cast<long long>(bytes) * bitsPerCharacter(line), 10, line.baud);
}

Micros frameSilence(const LineSettings &line)
{
    if (line.baud > kFastLineBaud)
        return kFastLineSilence;
    // At 9600 8N1: 10 bits × 35 × 100,000 / 9600 = 3645.8, so 3646 µs.
    return bitTime(bitsPerCharacter(line), 35, line.baud);
}

ByteArray readRequest(std::uint8_t station, std::uint16_t first, std::uint16_t count)
{
    return AppendCRC({station,
                      modbus::ReadHoldingRegisters,
                      highByte(first),
                      lowByte(first),
                      highByte(count),
                      lowByte(count)});
}

ByteArray writeSingleRequest(std::uint8_t station, std::uint16_t address, std::uint16_t value)
{
    return AppendCRC({station,
                      modbus::WriteSingleRegister,
                      highByte(address),
                      lowByte(address),
                      highByte(value),
                      lowByte(value)});
}

ByteArray writeMultipleRequest(std::uint8_t station,
                               std::uint16_t first,
                               const std::vector<std::uint16_t> &values)
{
    // Both casts truncate, so the values must be few enough for twice their count to fit in one
    // byte. For example, 3 values give count 3, byte count 6, and a frame of 7 + 6 + 2 = 15 bytes.
    const auto count = static_cast<std::uint16_t>(values.size());
    ByteArray frame = {station,
                       modbus::WriteMultipleRegisters,
                       highByte(first),
                       lowByte(first),
                       highByte(count),
                       lowByte(count),
                       static_cast<std::uint8_t>(2 * count)};
    for (const std::uint16_t value : values) {
        frame.push_back(highByte(value));
        frame.push_back(lowByte(value));
    }
    return AppendCRC(std::move(frame));
}

std::optional<std::size_t> expectedAnswerLength(const ByteArray &request,
                                                const ByteArray &answerSoFar)
{
    // A request shorter than 6 bytes has no count field to read, and before two answer bytes the
    // function is not known.
    if (request.size() < 6 || answerSoFar.size() < 2)
        return std::nullopt;
    const std::uint8_t function = request[1];
    // A refusal carries the request's function with ExceptionFlag or-ed in, and it is always 5
    // bytes long.
    if (answerSoFar[1] == (function | modbus::ExceptionFlag))
        return kExceptionLength;
    if (answerSoFar[1] != function)
        return std::nullopt;
    switch (function) {
    case modbus::ReadHoldingRegisters:
        // The length follows the count in request bytes 4 and 5, not the answer's byte count. A
        // read of 10 registers expects 5 + 20 = 25 bytes.
        return kReadAnswerOverhead + 2 * std::size_t{wordAt(request, 4)};
    case modbus::WriteSingleRegister:
    case modbus::WriteMultipleRegisters:
        return kWriteAnswerLength;
    default:
        return std::nullopt;
    }
}

AnswerCheck checkAnswer(const ByteArray &request, const ByteArray &answer)
{
    if (request.size() < 6)
        return {Verdict::BadAnswer, "no request to check the answer against"};
    // No shorter frame can be a whole answer, and the later reads of answer[2] need at least 3
    // bytes.
    if (answer.size() < kExceptionLength)
        return bad("incomplete answer of " + std::to_string(answer.size()) + " bytes", answer);
    const auto expected = expectedAnswerLength(request, answer);
    const auto length = answer.size();
    // A frame cut short or run long also fails the CRC. So when the length is known and differs,
    // the fault is reported as a wrong length, and only a frame of the right or unknown length
    // counts as a CRC error.
    if (!CheckCRC(answer, static_cast<int>(length))) {
        if (expected && length != *expected)
            return bad("answer of " + std::to_string(length) + " bytes where "
                           + std::to_string(*expected) + " were expected",
                       answer);
        return {Verdict::BadCrc, "answer with a bad CRC: " + GetHEXString(answer)};
    }
    const std::uint8_t station = request[0];
    const std::uint8_t function = request[1];
    if (answer[0] != station)
        return bad("answer from station " + std::to_string(answer[0]) + " to a request for station "
                       + std::to_string(station),
                   answer);
    if (answer[1] != function && answer[1] != (function | modbus::ExceptionFlag))
        return bad("answer with function " + hexByte(answer[1]) + " to a request with function "
                       + hexByte(function),
                   answer);
    // Only functions outside the switch leave expected empty here, because the function byte
    // matched or was an exception and both frames passed the size checks.
    if (!expected)
        return bad("answer to a function the tool does not send", answer);
    if (length != *expected)
        return bad("answer of " + std::to_string(length) + " bytes where "
                       + std::to_string(*expected) + " were expected",
                   answer);
    // This is an exception answer; its length of 5 is already confirmed, and byte 2 holds the
    // code.
    if (answer[1] != function)
        return {Verdict::Exception, {}, answer[2]};
    if (function == modbus::ReadHoldingRegisters) {
        const std::size_t byteCount = 2 * std::size_t{wordAt(request, 4)};
        // The length already matches, so this catches a frame with a correct CRC whose byte count
        // still disagrees with the request.
        if (answer[2] != byteCount)
            return bad("byte count " + std::to_string(answer[2]) + " where "
                           + std::to_string(byteCount) + " was expected",
                       answer);
    } else if (!sameEcho(request, answer)) {
        return bad("the answer does not repeat the request's address and value", answer);
    }
    return {Verdict::Good, {}};
}

std::vector<std::uint16_t> registersOf(const ByteArray &readAnswer)
{
    std::vector<std::uint16_t> values;
    // Words start after the station, function and byte count, and stop before the two CRC bytes. A
    // 25-byte answer gives words at 3, 5, … 21, ten values in all.
    for (std::size_t i = 3; i + 3 < readAnswer.size(); i += 2)
        values.push_back(wordAt(readAnswer, i));
    return values;
}

} // namespace tqm::ctl::rtu
