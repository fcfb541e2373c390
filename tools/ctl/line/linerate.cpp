// SPDX-License-Identifier: GPL-3.0-or-later
#include "line/linerate.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>

// <sys/ioctl.h> would bring <termios.h>'s definitions along; the call is enough.
extern "C" int ioctl(int fd, unsigned long request, ...);

namespace tqm::ctl {

// The termios2 settings are read first, so that only the rate fields change and the driver keeps
// its other settings.
bool setArbitraryRate(int fd, int baud)
{
    struct termios2 settings
    {};
    if (ioctl(fd, TCGETS2, &settings) != 0)
        return false;
    // Clearing the output and input speed codes and setting BOTHER in both makes the driver take
    // c_ospeed and c_ispeed as plain bit rates.
    settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings.c_ispeed = static_cast<speed_t>(baud);
    settings.c_ospeed = static_cast<speed_t>(baud);
    if (ioctl(fd, TCSETS2, &settings) != 0)
        return false;
    struct termios2 applied
    {};
    // The driver may accept the call yet set a different output rate, so only a read-back of
    // exactly `baud` counts as success.
    return ioctl(fd, TCGETS2, &applied) == 0 && applied.c_ospeed == static_cast<speed_t>(baud);
}

} // namespace tqm::ctl
