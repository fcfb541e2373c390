// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes as the PDU answering any request tqm7205ctl makes (libmodbus has framed
// it): the check never crashes, an answer it takes has the request's function, and a
// good read carries exactly the registers asked for.
#include "modbusmaster.h"

namespace {

using namespace tqm;
using namespace tqm::ctl;

ByteArray requestFor(std::uint8_t kind, std::uint8_t count)
{
    switch (kind % 3) {
    case 0:
        return pdu::readRequest(0x0028, static_cast<std::uint16_t>(1 + count % 125));
    case 1:
        return pdu::writeSingleRequest(0x02F8, count);
    default:
        return pdu::writeMultipleRequest(0x0258, std::vector<std::uint16_t>(1 + count % 10, 1));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2 || size > 256)
        return 0;
    const ByteArray request = requestFor(data[0], data[1]);
    const ByteArray answer(data + 2, data + size);
    const auto checked = pdu::checkAnswer(1, request, answer);
    if (!checked.ok())
        return 0;
    if (answer.empty() || answer[0] != request[0])
        __builtin_trap();
    if (request[0] == 0x03
        && pdu::registersOf(checked.value()).size() != static_cast<std::size_t>(1 + data[1] % 125))
        __builtin_trap();
    return 0;
}
