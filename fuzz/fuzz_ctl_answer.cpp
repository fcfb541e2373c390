// Any bytes as the answer to any request tqm7205ctl makes: the checks never crash,
// only a frame whose CRC holds and whose station is the one asked passes, and a good
// read carries exactly the registers asked for.
#include "rtuframe.h"

namespace {

using namespace tqm;
using namespace tqm::ctl;

ByteArray requestFor(std::uint8_t station, std::uint8_t kind, std::uint8_t count)
{
    switch (kind % 3) {
    case 0:
        return rtu::readRequest(station, 0x0028, static_cast<std::uint16_t>(1 + count % 125));
    case 1:
        return rtu::writeSingleRequest(station, 0x02F8, count);
    default:
        return rtu::writeMultipleRequest(station,
                                         0x0258,
                                         std::vector<std::uint16_t>(1 + count % 10, 1));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 3 || size > 512)
        return 0;
    const ByteArray request = requestFor(data[0], data[1], data[2]);
    const ByteArray answer(data + 3, data + size);
    for (std::size_t n = 0; n <= answer.size(); ++n)
        rtu::expectedAnswerLength(request, ByteArray(answer.begin(), answer.begin() + n));

    const rtu::AnswerCheck check = rtu::checkAnswer(request, answer);
    if (check.verdict != rtu::Verdict::Good && check.verdict != rtu::Verdict::Exception)
        return 0;
    if (!CheckCRC(answer, static_cast<int>(answer.size())) || answer[0] != request[0])
        __builtin_trap();
    if (check.verdict == rtu::Verdict::Good && request[1] == 0x03
        && rtu::registersOf(answer).size() != static_cast<std::size_t>(1 + data[2] % 125))
        __builtin_trap();
    return 0;
}
