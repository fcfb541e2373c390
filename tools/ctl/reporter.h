// Where the tool's words go: results on stdout, as text or as one JSON document;
// failures on stderr as text, or on stdout as JSON when --json asks for it.
#pragma once

#include "exitcodes.h"
#include "fault.h"
#include "json.h"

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
    std::ostream &out() { return m_out; }
    std::ostream &err() { return m_err; }

    // The result of a command: `text` as it is, or `json` on a line of its own.
    void result(const std::string &text, const Json &json);
    // A remark beside the result, on stderr; never part of the JSON.
    void note(const std::string &text);
    // Reports a failure and returns its exit code.
    int fail(ExitCode code, const std::string &message);
    int fail(const Fault &fault);

private:
    std::ostream &m_out;
    std::ostream &m_err;
    bool m_json;
};

} // namespace tqm::ctl
