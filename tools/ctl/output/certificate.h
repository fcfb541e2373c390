// SPDX-License-Identifier: GPL-3.0-or-later
// A calibration certificate: the results of one run of calibrate, a page for its
// module, as a PDF made by libharu. Its values are the record's own fields.
#pragma once

#include "output/calibrationrecord.h"

#include <optional>
#include <string>

namespace tqm::ctl {

// The text in the certificate's font (Latin-1); nothing when a character has no
// letter there.
std::optional<std::string> certificateText(const std::string &utf8);

// Writes the certificate of `record` to `path`: beside it first, then renamed over it,
// so that a failed write leaves whatever was there. Empty when written; else why not.
std::string writeCertificate(const CalibrationRecord &record, const std::string &path);

} // namespace tqm::ctl
