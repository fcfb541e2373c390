// SPDX-License-Identifier: GPL-3.0-or-later
// Hands a file or web address to the desktop, which opens it in the program
// associated with it.
#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace tqm::ModOpenFile {

constexpr int SW_SHOWNOACTIVATE = 4;

// `directory` resolves a relative file; `show` is the window-show command of the
// original shell call, which the desktop services take no notice of. Nothing is
// reported, whether or not it opens.
void ShellOpen(const QString &file, const QString &directory, int show);

// Who opens the address: QDesktopServices by default; tests put a recorder here.
using UrlOpener = std::function<bool(const QUrl &)>;
void setUrlOpener(UrlOpener opener);

} // namespace tqm::ModOpenFile
