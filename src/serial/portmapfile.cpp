// SPDX-License-Identifier: GPL-3.0-or-later
#include "portmapfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <utility>

namespace tqm {

namespace {

const QByteArray kByteOrderMark = QByteArrayLiteral("\xEF\xBB\xBF");
const QString kSection = QStringLiteral("Ports");
const QString kKeyPrefix = QStringLiteral("COM");

// A line as the parser sees it: without a byte-order mark and surrounding blanks.
QString content(const QByteArray &text)
{
    const bool marked = text.startsWith(kByteOrderMark);
    // The mark is removed only from the start of a line; the rest is decoded as UTF-8 and trimmed.
    return QString::fromUtf8(marked ? text.mid(kByteOrderMark.size()) : text).trimmed();
}

bool isComment(const QString &line)
{
    // Blank lines count as comments here, so neither the parser nor insertionPoint treats them as
    // content.
    return line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#');
}

bool isSectionHeader(const QString &line)
{
    // Any line that starts with '[' is a header, and a header naming another section ends a
    // [Ports] section.
    return line.startsWith(u'[');
}

bool opensPortsSection(const QString &header)
{
    const qsizetype close = header.indexOf(u']');
    // Without a closing bracket, the rest of the line is the name. Blanks inside the brackets do
    // not count, so "[ ports ]" opens the section.
    const QString name = (close < 0 ? header.mid(1) : header.mid(1, close - 1)).trimmed();
    return name.compare(kSection, Qt::CaseInsensitive) == 0;
}

// COM1 … COM100 in any case, the number without leading zeros.
std::optional<int> portOfKey(const QString &key)
{
    if (!key.startsWith(kKeyPrefix, Qt::CaseInsensitive))
        return std::nullopt;
    const QString digits = key.mid(kKeyPrefix.size());
    bool number = false;
    const int port = digits.toInt(&number);
    // The round trip through QString::number rejects leading zeros and signs: COM07 and COM+7 map
    // nothing, while COM7 maps 7.
    if (!number || digits != QString::number(port) || port < PortMapFile::kFirstPort
        || port > PortMapFile::kLastPort)
        return std::nullopt;
    return port;
}

// The text after '=': quoted, up to the closing quote; plain, up to a ';'. A
// backslash takes the next character as it is.
QString valueOf(const QString &raw)
{
    const QString text = raw.trimmed();
    const bool quoted = text.startsWith(u'"');
    QString value;
    for (qsizetype i = quoted ? 1 : 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A backslash that is the last character is kept as it is.
        if (c == u'\\' && i + 1 < text.size()) {
            value += text[++i];
            continue;
        }
        if (quoted ? c == u'"' : c == u';')
            break;
        value += c;
    }
    // Quoted values keep their blanks, and plain ones are trimmed after the cut at ';'. Example:
    // "a;b " ; x gives a;b with its trailing blank, and /dev/x ; bench gives /dev/x.
    return quoted ? value : value.trimmed();
}

std::optional<std::pair<int, QString>> entryOf(const QString &line)
{
    if (isComment(line) || isSectionHeader(line))
        return std::nullopt;
    const qsizetype equals = line.indexOf(u'=');
    if (equals < 0)
        return std::nullopt;
    const auto port = portOfKey(line.left(equals).trimmed());
    if (!port)
        return std::nullopt;
    return std::make_pair(*port, valueOf(line.mid(equals + 1)));
}

// A device as the value of its line: plain where the reader takes it back as it is,
// else in quotes. Nothing for a device no line can hold.
std::optional<QByteArray> valueText(const QString &device)
{
    if (device.isEmpty())
        return std::nullopt;
    for (const QChar c : device) {
        if (c.category() == QChar::Other_Control)
            return std::nullopt;
    }
    // A device that valueOf would trim, cut or unescape has to be quoted.
    const bool plain = device == device.trimmed() && !device.contains(u';')
                       && !device.contains(u'"') && !device.contains(u'\\');
    if (plain)
        return device.toUtf8();
    QString escaped = device;
    // Backslashes are doubled before quotes are escaped, since the other order would double the
    // backslashes added for the quotes. Example: a"b becomes "a\"b".
    escaped.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    return (u'"' + escaped + u'"').toUtf8();
}

} // namespace

PortMapFile::PortMapFile(QString path)
    : m_path(std::move(path))
{}

bool PortMapFile::read()
{
    m_lines.clear();
    QFile file(m_path);
    // A missing file leaves no lines and counts as read, so the first edit creates it.
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = file.readAll();
    qsizetype start = 0;
    while (start < data.size()) {
        const qsizetype newline = data.indexOf('\n', start);
        if (newline < 0) {
            m_lines.push_back({data.mid(start), {}});
            break;
        }
        // The newline > start test keeps an empty line from looking at the previous line's last
        // byte. Example: "a\r\nb" splits into "a" ending "\r\n" and "b" with no end, and text()
        // joins them back unchanged.
        const qsizetype textEnd = newline > start && data[newline - 1] == '\r' ? newline - 1
                                                                               : newline;
        m_lines.push_back(
            {data.mid(start, textEnd - start), data.mid(textEnd, newline + 1 - textEnd)});
        start = newline + 1;
    }
    return true;
}

bool PortMapFile::write() const
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray data = text();
    return file.write(data) == data.size() && file.commit();
}

QByteArray PortMapFile::text() const
{
    QByteArray data;
    for (const Line &line : m_lines)
        data += line.text + line.end;
    return data;
}

std::vector<PortMapFile::Entry> PortMapFile::entries() const
{
    std::vector<Entry> entries;
    bool inPorts = false;
    // Lines before any header are outside every section, so they never map a port.
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        const QString text = content(m_lines[i].text);
        if (isSectionHeader(text)) {
            inPorts = opensPortsSection(text);
        } else if (inPorts) {
            // The index i is the entry's position in m_lines, which setDevice and replaceLine edit
            // in place.
            if (const auto entry = entryOf(text))
                entries.push_back({i, entry->first, entry->second});
        }
    }
    return entries;
}

std::map<int, QString> PortMapFile::devices() const
{
    std::map<int, QString> devices;
    // Later entries overwrite earlier ones, and empty values are removed only afterwards. So
    // COM3=/dev/a followed by COM3= leaves COM3 unmapped.
    for (const Entry &entry : entries())
        devices[entry.port] = entry.device;
    // An empty value maps nothing.
    std::erase_if(devices, [](const auto &item) { return item.second.isEmpty(); });
    return devices;
}

std::optional<std::size_t> PortMapFile::indexFor(int port) const
{
    std::optional<std::size_t> index;
    for (const Entry &entry : entries()) {
        // The last line for a port wins, as in devices(), so edits go to the line that holds.
        if (entry.port == port)
            index = entry.line;
    }
    return index;
}

std::optional<QByteArray> PortMapFile::lineFor(int port) const
{
    const auto index = indexFor(port);
    return index ? std::optional<QByteArray>(m_lines[*index].text) : std::nullopt;
}

QByteArray PortMapFile::newLineEnd() const
{
    // A single CRLF line anywhere makes new lines CRLF; an empty file gets "\n".
    const bool crlf = std::any_of(m_lines.begin(), m_lines.end(), [](const Line &line) {
        return line.end == "\r\n";
    });
    return crlf ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
}

// After the last line that is not a blank or a comment in the last [Ports] section;
// a section is added at the end of the file when there is none.
std::size_t PortMapFile::insertionPoint()
{
    std::optional<std::size_t> after;
    bool inPorts = false;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        const QString text = content(m_lines[i].text);
        if (isSectionHeader(text))
            inPorts = opensPortsSection(text);
        // A header line is not a comment, so an empty [Ports] section gives the point right after
        // its header. With several [Ports] sections, the last one's point stands.
        if (inPorts && !isComment(text))
            after = i + 1;
    }
    // The old last line gets a line end first, so a line added after it does not join its text.
    if (!m_lines.empty() && m_lines.back().end.isEmpty())
        m_lines.back().end = newLineEnd();
    if (!after) {
        // The new header goes at the end, and the entry is inserted right after it.
        m_lines.push_back({QByteArrayLiteral("[") + kSection.toUtf8() + ']', newLineEnd()});
        after = m_lines.size();
    }
    return *after;
}

bool PortMapFile::setDevice(int port, const QString &device)
{
    const auto value = valueText(device);
    if (port < kFirstPort || port > kLastPort || !value)
        return false;
    const QByteArray text = kKeyPrefix.toUtf8() + QByteArray::number(port) + '=' + *value;
    if (const auto index = indexFor(port)) {
        // Only the text is replaced; the line keeps its old line end.
        m_lines[*index].text = text;
        return true;
    }
    const std::size_t at = insertionPoint();
    m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(at), Line{text, newLineEnd()});
    return true;
}

bool PortMapFile::replaceLine(int port, const std::optional<QByteArray> &line)
{
    const auto index = indexFor(port);
    if (!index)
        return false;
    if (line)
        m_lines[*index].text = *line;
    else
        m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(*index));
    return true;
}

} // namespace tqm
