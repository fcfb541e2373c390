// SPDX-License-Identifier: GPL-3.0-or-later
// Whether the simulator may give a COM number to its line. The numbers are those the
// console and 'tqm7205ctl ports' show: the port map's first, then the system's serial
// devices'. The simulator never takes one from a device that is there.
#pragma once

#include <QString>

#include <map>
#include <optional>
#include <string>

namespace tqm::sim {

// Why COM `port` may not name `device` (the simulator's link), or nothing when it may:
// `mapped` holds the port map's entries, `numbered` every number with its device (the
// map's and the system's). A mapped device that is gone may be stood in for.
std::optional<std::string> comPortRefusal(int port,
                                          const QString &device,
                                          const std::map<int, QString> &mapped,
                                          const std::map<int, QString> &numbered);

} // namespace tqm::sim
