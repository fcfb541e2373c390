// SPDX-License-Identifier: GPL-3.0-or-later
#include "modopenfile.h"

#include <QDesktopServices>

namespace tqm::ModOpenFile {

namespace {

UrlOpener &opener()
{
    // Built on the first call, then shared by ShellOpen and setUrlOpener; a replacement stays in
    // place until the next one.
    static UrlOpener current = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    return current;
}

} // namespace

void ShellOpen(const QString &file, const QString &directory, int show)
{
    Q_UNUSED(show)
    const QUrl url = QUrl::fromUserInput(file, directory, QUrl::AssumeLocalFile);
    if (url.isValid())
        opener()(url);
}

void setUrlOpener(UrlOpener replacement)
{
    opener() = std::move(replacement);
}

} // namespace tqm::ModOpenFile
