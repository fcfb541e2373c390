// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/reporter.h"

#include <QJsonDocument>

#include <cerrno>
#include <cstring>

namespace tqm::ctl {

namespace {

std::string compact(const QJsonObject &json)
{
    return QJsonDocument(json).toJson(QJsonDocument::Compact).toStdString();
}

QJsonObject errorJson(ExitCode code, const std::string &message)
{
    return {{"kind", QString::fromStdString(std::string(errorName(code)))},
            {"exit", toInt(code)},
            {"message", QString::fromStdString(message)}};
}

} // namespace

bool Reporter::write(const std::string &text)
{
    // Once stdout has failed, every later write is refused without trying, so the failure is said
    // on stderr only once.
    if (m_outputFailed)
        return false;
    // errno is cleared first, so a stale value is never blamed; a stream that fails without
    // setting errno gets the generic words.
    errno = 0;
    m_out << text;
    m_out.flush();
    if (m_out.good())
        return true;
    m_outputFailed = true;
    const std::string why = errno != 0 ? std::strerror(errno) : "write failed";
    m_err << "tqm7205ctl: cannot write to standard output: " << why << std::endl;
    return false;
}

bool Reporter::result(const std::string &text, const QJsonObject &json)
{
    // JSON goes out as one compact document ended by a newline; text goes out unchanged, with
    // whatever line ends it already has.
    return write(m_json ? compact(json) + '\n' : text);
}

bool Reporter::print(const std::string &text)
{
    return write(text);
}

void Reporter::note(const std::string &text)
{
    m_err << text << '\n';
}

int Reporter::fail(ExitCode code, const std::string &message)
{
    // In JSON mode the error goes to stdout as {"error": {kind, exit, message}}; when that cannot
    // be written, or in text mode, the message goes to stderr.
    if (m_json && !m_outputFailed && write(compact({{"error", errorJson(code, message)}}) + '\n'))
        return toInt(code);
    m_err << "tqm7205ctl: " << message << '\n';
    return toInt(code);
}

int Reporter::failedResult(const std::string &text,
                           QJsonObject json,
                           ExitCode code,
                           const std::string &message)
{
    if (m_json)
        json["error"] = errorJson(code, message);
    // The message goes to stderr in text mode, or when the JSON document that was to carry it
    // could not be written.
    if (!result(text, json) || !m_json)
        m_err << "tqm7205ctl: " << message << '\n';
    return toInt(code);
}

int Reporter::fail(const Fault &fault)
{
    return fail(exitCodeOf(fault.kind), fault.message);
}

int Reporter::finish(int code)
{
    // A last flush; if it fails, the empty write() records the failure and says it on stderr.
    if (!m_outputFailed && !m_out.flush().good())
        write({});
    if (m_outputFailed)
        return toInt(ExitCode::FileError);
    // A remark that never reached stderr is lost output too; a failure's own code
    // says more than that.
    const bool errorLost = !m_err.flush().good();
    // For example, a code of 0 with stderr lost gives FileError, but a failure's code such as 3 is
    // returned as it is.
    return code == toInt(ExitCode::Success) && errorLost ? toInt(ExitCode::FileError) : code;
}

} // namespace tqm::ctl
