// SPDX-License-Identifier: GPL-3.0-or-later
#include "qtplatform.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace tqm {

namespace {

QString executableBaseName()
{
    const QString path = QCoreApplication::applicationFilePath();
    // Without a reported path, a fixed name keeps the settings file named. completeBaseName drops
    // only the last suffix, so "a.b.exe" gives "a.b".
    return path.isEmpty() ? QStringLiteral("tqm7205-console") : QFileInfo(path).completeBaseName();
}

} // namespace

QSettingsStore::QSettingsStore()
    : m_settings(QSettings::NativeFormat,
                 QSettings::UserScope,
                 QStringLiteral("TQM7205"),
                 executableBaseName())
{}

QSettingsStore::QSettingsStore(const QString &iniPath)
    : m_settings(iniPath, QSettings::IniFormat)
{}

std::optional<QString> QSettingsStore::value(const QString &section, const QString &key) const
{
    // The QSettings group path, for example "Config/Language".
    const QString path = section + QLatin1Char('/') + key;
    // Checked first so that a missing key gives nullopt rather than an empty string.
    if (!m_settings.contains(path))
        return std::nullopt;
    return m_settings.value(path).toString();
}

void QSettingsStore::setValue(const QString &section, const QString &key, const QString &value)
{
    m_settings.setValue(section + QLatin1Char('/') + key, value);
    // Written at once, so each change reaches the file without waiting for the store to be
    // destroyed.
    m_settings.sync();
}

void QtEventPump::ProcessPendingEvents()
{
    QCoreApplication::processEvents();
}

} // namespace tqm
