// SPDX-License-Identifier: GPL-3.0-or-later
// Rates beyond the fixed termios speeds (43000 and 56000 bit/s among the module's)
// through Linux's termios2. Apart from the rest, as its header clashes with <termios.h>.
#pragma once

namespace tqm::ctl {

// Sets input and output rate of an open terminal; false when the driver refuses.
bool setArbitraryRate(int fd, int baud);

} // namespace tqm::ctl
