// SPDX-License-Identifier: GPL-3.0-or-later
#include "trend/wholefile.h"

#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace tqm::trend {

namespace {

QString systemError()
{
    // errno is read straight after the failing call, before anything else can change it.
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

QString writeAll(QSaveFile &file, const QByteArray &bytes)
{
    // Flushing first puts any bytes QSaveFile still buffers ahead of these, so they keep their
    // order on the descriptor.
    if (!file.flush())
        return file.errorString();
    qsizetype written = 0;
    while (written < bytes.size()) {
        // A write may take fewer bytes than asked: the loop goes on from the new offset. A write
        // interrupted by a signal is tried again with the same bytes.
        const ssize_t now = ::write(file.handle(),
                                    bytes.constData() + written,
                                    std::size_t(bytes.size() - written));
        if (now < 0 && errno == EINTR)
            continue;
        if (now < 0)
            return systemError();
        written += now;
    }
    return {};
}

QString commitWhole(QSaveFile &file)
{
    // A disk that fills only when the data reach it says so here.
    if (::fsync(file.handle()) != 0) {
        const QString why = systemError();
        // Cancelling makes the later commit leave the older file in place.
        file.cancelWriting();
        return why;
    }
    if (!file.commit())
        return file.errorString();
    return {};
}

} // namespace tqm::trend
