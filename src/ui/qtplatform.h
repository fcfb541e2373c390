// SPDX-License-Identifier: GPL-3.0-or-later
// Production boundaries of the console: the per-user settings store over QSettings
// and the event pump over Qt's event loop.
#pragma once

#include "scan/eventpump.h"
#include "ui/consolecontroller.h"

#include <QSettings>

namespace tqm {

// Organisation "TQM7205", application the executable's base name: on Linux
// $XDG_CONFIG_HOME/TQM7205/<executable>.conf, beside the port map.
class QSettingsStore final : public SettingsStore
{
public:
    QSettingsStore();
    // A store in an explicit INI file, for tests and tools.
    explicit QSettingsStore(const QString &iniPath);

    std::optional<QString> value(const QString &section, const QString &key) const override;
    void setValue(const QString &section, const QString &key, const QString &value) override;

    QString fileName() const { return m_settings.fileName(); }

private:
    mutable QSettings m_settings;
};

class QtEventPump final : public EventPump
{
public:
    void ProcessPendingEvents() override;
};

} // namespace tqm
