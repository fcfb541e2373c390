// SPDX-License-Identifier: GPL-3.0-or-later
// Where the tool's words go: results on stdout, as text or as one JSON document;
// failures on stderr as text, or on stdout as JSON when --json asks for it. Every
// write to stdout is flushed and checked: output that is lost is a failure (exit 10),
// and so is a remark lost on stderr.
#pragma once

#include "line/fault.h"
#include "output/exitcodes.h"

#include <QJsonObject>

#include <ostream>
#include <string>

namespace tqm::ctl {

class Reporter
{
public:
    Reporter(std::ostream &out, std::ostream &err, bool json)
        : m_out(out)
        , m_err(err)
        , m_json(json)
    {}

    bool json() const { return m_json; }
    std::ostream &err() { return m_err; }

    // The result of a command: `text` as it is, or `json` on a line of its own.
    // False when stdout failed (said on stderr once).
    bool result(const std::string &text, const QJsonObject &json);
    // Text on stdout as it is, whatever the mode.
    bool print(const std::string &text);
    // A remark beside the result, on stderr; never part of the JSON.
    void note(const std::string &text);
    // Reports a failure and returns its exit code.
    int fail(ExitCode code, const std::string &message);
    // A result that ends in a failure: `text`, with the message on stderr, or one
    // JSON document, `json` with the error object in it. Returns the exit code.
    int failedResult(const std::string &text,
                     QJsonObject json,
                     ExitCode code,
                     const std::string &message);
    int fail(const Fault &fault);
    // The exit code of a command that returned `code`: 10 when stdout failed, or
    // when it succeeded but stderr failed.
    int finish(int code);
    bool outputFailed() const { return m_outputFailed; }

private:
    bool write(const std::string &text);

    std::ostream &m_out;
    std::ostream &m_err;
    bool m_json;
    bool m_outputFailed = false;
};

} // namespace tqm::ctl
