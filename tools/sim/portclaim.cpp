// SPDX-License-Identifier: GPL-3.0-or-later
#include "portclaim.h"

#include <QFileInfo>

namespace tqm::sim {

// A mapped number is refused only when its entry names another device that still exists. If the
// entry names this same device, or a path that no longer exists, nothing is returned and the
// caller may take the number over.
std::optional<std::string> comPortRefusal(int port,
                                          const QString &device,
                                          const std::map<int, QString> &mapped,
                                          const std::map<int, QString> &numbered)
{
    const std::string com = "COM" + std::to_string(port);
    const std::string instead = "; choose another number, or --com auto";
    if (const auto it = mapped.find(port); it != mapped.end()) {
        if (it->second == device || !QFileInfo::exists(it->second))
            return std::nullopt;
        return com + " already names " + it->second.toStdString() + " in the port map" + instead;
    }
    // A number missing from the map is still refused when `numbered` gives it to a system device;
    // only numbers found in neither are free.
    if (const auto it = numbered.find(port); it != numbered.end())
        return com + " is " + it->second.toStdString()
               + ", a serial port of this system ('tqm7205ctl ports' lists it)" + instead;
    return std::nullopt;
}

} // namespace tqm::sim
