// SPDX-License-Identifier: GPL-3.0-or-later
// A file written whole or not at all (a picture, saved rows): QSaveFile writes beside
// the file and renames only a complete one, so a failure leaves an older file of that
// name as it was. These write through its descriptor and say the system's reason
// ("No space left on device"), which Qt's own writes lose.
#pragma once

#include <QByteArray>
#include <QString>

class QSaveFile;

namespace tqm::trend {

// Appends all of `bytes` to `file`, open for writing. Empty when written; else why not.
QString writeAll(QSaveFile &file, const QByteArray &bytes);
// Brings what was written down to the disk and puts the file in place; on failure the
// file is cancelled. Empty when in place; else why not.
QString commitWhole(QSaveFile &file);

} // namespace tqm::trend
