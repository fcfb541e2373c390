// Modbus RTU frames as the tool sends and checks them, and the timing rules of the
// line: pure functions, no device, no clock.
#pragma once

#include "clock.h"
#include "transport.h"

#include "codec/codec.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tqm::ctl::rtu {

// Start bit, eight data bits, the parity bit if any, the stop bits.
int bitsPerCharacter(const LineSettings &line);
// How long `bytes` characters take on the line, rounded up to whole microseconds.
Micros wireTime(const LineSettings &line, std::size_t bytes);
// The silence that ends a frame and must come before the next one: 3.5 character
// times, and a fixed 1750 µs above 19200 bit/s.
Micros frameSilence(const LineSettings &line);

// Requests with their CRC.
ByteArray readRequest(std::uint8_t station, std::uint16_t first, std::uint16_t count);
ByteArray writeSingleRequest(std::uint8_t station, std::uint16_t address, std::uint16_t value);
ByteArray writeMultipleRequest(std::uint8_t station,
                               std::uint16_t first,
                               const std::vector<std::uint16_t> &values);

// The length the answer to `request` will have, as far as the bytes so far tell:
// 5 for an exception, 5 + 2n for a read of n registers, 8 for a write. Nothing until
// the function byte is in, or when it fits neither the request nor an exception.
std::optional<std::size_t> expectedAnswerLength(const ByteArray &request,
                                                const ByteArray &answerSoFar);

enum class Verdict { Good, Exception, BadCrc, BadAnswer };

struct AnswerCheck
{
    Verdict verdict;
    std::string why;                // for anything but Good and Exception
    std::uint8_t exceptionCode = 0; // for Exception
};

// Checks an answer against its request: length, CRC, station, function or exception,
// byte count, and for writes the echo of address and value or count.
AnswerCheck checkAnswer(const ByteArray &request, const ByteArray &answer);

// The registers of a good read answer, high byte first on the line.
std::vector<std::uint16_t> registersOf(const ByteArray &readAnswer);

} // namespace tqm::ctl::rtu
