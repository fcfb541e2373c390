// SPDX-License-Identifier: GPL-3.0-or-later
#include "fakeseriallibrary.h"

#include "serial/global.h"

#include <algorithm>
#include <cstring>
#include <ostream>

namespace tqm::test {

// Prints a call as name(a, b) so that failed gtest comparisons show readable calls.
std::ostream &operator<<(std::ostream &out, const SioCall &call)
{
    out << call.name << '(';
    for (std::size_t i = 0; i < call.args.size(); ++i)
        out << (i ? ", " : "") << call.args[i];
    return out << ')';
}

// Keeps the calls of one name in the order they were logged.
std::vector<SioCall> FakeSerialLibrary::callsNamed(const std::string &name) const
{
    std::vector<SioCall> named;
    std::copy_if(m_calls.begin(),
                 m_calls.end(),
                 std::back_inserter(named),
                 [&](const SioCall &call) { return call.name == name; });
    return named;
}

std::vector<std::string> FakeSerialLibrary::callNames() const
{
    std::vector<std::string> names;
    for (const SioCall &call : m_calls)
        names.push_back(call.name);
    return names;
}

// Every logged call passes through here. It appends to the log when keepLog is set and returns the
// forced result for the name if there is one, else the natural result. Callers act on the returned
// value, so a forced failure also skips side effects: a forced -1 from sio_open leaves the port
// closed.
std::int32_t FakeSerialLibrary::record(const std::string &name,
                                       std::vector<std::int32_t> args,
                                       std::int32_t result)
{
    if (keepLog)
        m_calls.push_back({name, std::move(args)});
    const auto forced = forcedResults.find(name);
    return forced == forcedResults.end() ? result : forced->second;
}

std::int32_t FakeSerialLibrary::sio_open(std::int32_t port)
{
    // Opens only ports listed as openable and not already open, so a second open of the same port
    // returns -1.
    const bool opens = openablePorts.count(port) && !m_open.count(port);
    const std::int32_t result = record("sio_open", {port}, opens ? 0 : -1);
    if (result == 0)
        m_open.insert(port);
    return result;
}

std::int32_t FakeSerialLibrary::sio_close(std::int32_t port)
{
    // Clears the open and lost state even for ports never opened, and returns 0 unless forced.
    m_open.erase(port);
    m_lost.erase(port);
    return record("sio_close", {port}, 0);
}

std::int32_t FakeSerialLibrary::sio_ioctl(std::int32_t port,
                                          std::int32_t baudCode,
                                          std::int32_t mode)
{
    const std::int32_t result = record("sio_ioctl", {port, baudCode, mode}, 0);
    // The baud changes only on success; an unknown code maps to 0 through CodeToBaud.
    if (result == 0)
        m_baud = Global::CodeToBaud(baudCode);
    return result;
}

std::int32_t FakeSerialLibrary::sio_flowctrl(std::int32_t port, std::int32_t mode)
{
    return record("sio_flowctrl", {port, mode}, 0);
}

std::int32_t FakeSerialLibrary::sio_DTR(std::int32_t port, std::int32_t mode)
{
    return record("sio_DTR", {port, mode}, 0);
}

std::int32_t FakeSerialLibrary::sio_RTS(std::int32_t port, std::int32_t mode)
{
    return record("sio_RTS", {port, mode}, 0);
}

// A lost port returns kLineLostResult even before a forced result. Reads take bytes from the front
// chunk only and never join chunks: with chunks {1, 2, 3} and {4}, reads of length 2 return 2,
// then 1, then 1.
std::int32_t FakeSerialLibrary::sio_read(std::int32_t port, std::uint8_t *buf, std::int32_t len)
{
    // Reads are frequent; they are not recorded, so call lists stay readable.
    if (m_lost.count(port))
        return kLineLostResult;
    if (const auto forced = forcedResults.find("sio_read"); forced != forcedResults.end())
        return forced->second;
    if (m_chunks.empty() || len <= 0)
        return 0;
    ByteArray &chunk = m_chunks.front();
    const auto count = std::min<std::size_t>(chunk.size(), static_cast<std::size_t>(len));
    std::memcpy(buf, chunk.data(), count);
    chunk.erase(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(count));
    if (chunk.empty())
        m_chunks.pop_front();
    return static_cast<std::int32_t>(count);
}

std::int32_t FakeSerialLibrary::sio_write(std::int32_t port,
                                          const std::uint8_t *buf,
                                          std::int32_t len)
{
    // A write on a lost line is still logged, but its bytes are not kept and onWrite is not
    // called.
    if (lineLost(port))
        return record("sio_write", {port, len}, kLineLostResult);
    // A negative length counts as zero bytes.
    ByteArray bytes(buf, buf + std::max(len, 0));
    if (keepLog) {
        m_written.push_back(bytes);
        // The timeout in force is stored beside each frame, so tests can check it per write. Both
        // lists fill only while keepLog is set.
        m_timeoutsAtWrite.push_back(writeTimeoutMs);
    }
    const std::int32_t result = record("sio_write", {port, len}, len);
    // onWrite runs after logging, even when a forced result reports failure.
    if (onWrite)
        onWrite(port, bytes);
    return result;
}

std::int32_t FakeSerialLibrary::sio_getbaud(std::int32_t port)
{
    // baudOverride, when set, wins over the baud last set through sio_ioctl.
    return record("sio_getbaud", {port}, baudOverride.value_or(m_baud));
}

std::int32_t FakeSerialLibrary::sio_GetWriteTimeouts(std::int32_t port, std::int32_t &timeoutMs)
{
    timeoutMs = writeTimeoutMs;
    return record("sio_GetWriteTimeouts", {port}, 0);
}

std::int32_t FakeSerialLibrary::sio_SetWriteTimeouts(std::int32_t port, std::int32_t timeoutMs)
{
    writeTimeoutMs = timeoutMs;
    return record("sio_SetWriteTimeouts", {port, timeoutMs}, 0);
}

} // namespace tqm::test
