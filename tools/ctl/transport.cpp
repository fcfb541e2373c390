/*
 * Formats line settings as rate and character frame; for example, 19200 with even parity and two
 * stop bits gives "19200 bit/s 8E2".
 */
#include "transport.h"

namespace tqm::ctl {

std::string describe(const LineSettings &line)
{
    const char parity = line.parity == Parity::None ? 'N' : line.parity == Parity::Odd ? 'O' : 'E';
    const char stop = line.stopBits == StopBits::Two ? '2' : '1';
    return std::to_string(line.baud) + " bit/s 8" + parity + stop;
}

} // namespace tqm::ctl
