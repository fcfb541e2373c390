/*
 * Carries out the Reporter's choice of channel. In JSON mode, results and failures each go to
 * stdout as one JSON line. In text mode, results go to stdout as given and failures go to stderr
 * with the tool's name in front. Notes always go to stderr.
 */
#include "reporter.h"

namespace tqm::ctl {

void Reporter::result(const std::string &text, const Json &json)
{
    if (m_json)
        m_out << json.dump() << '\n';
    else
        m_out << text;
    // Flushing here keeps a result ahead of any later stderr text when both streams go to one
    // terminal.
    m_out.flush();
}

void Reporter::note(const std::string &text)
{
    m_err << text << '\n';
}

int Reporter::fail(ExitCode code, const std::string &message)
{
    if (m_json) {
        Json error = Json::object();
        error.set("kind", Json::string(errorName(code)))
            .set("exit", Json::number(toInt(code)))
            .set("message", Json::string(message));
        m_out << Json::object().set("error", std::move(error)).dump() << '\n';
        m_out.flush();
    } else {
        m_err << "tqm7205ctl: " << message << '\n';
    }
    // The exit code comes back in both modes, so the caller gets it however the failure was shown.
    return toInt(code);
}

int Reporter::fail(const Fault &fault)
{
    return fail(exitCodeOf(fault.kind), fault.message);
}

} // namespace tqm::ctl
