// Just enough JSON for the tool's output: objects keep their keys in the order they
// were set, so that the output reads like the text form.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tqm::ctl {

class Json
{
public:
    static Json null();
    static Json boolean(bool value);
    static Json number(long long value);
    // Tenths as a decimal with one digit after the point: 215 gives 21.5.
    static Json tenths(int value);
    static Json string(std::string_view text);
    static Json array();
    static Json object();

    // Arrays only.
    Json &push(Json value);
    // Objects only.
    Json &set(std::string key, Json value);

    // Compact, on one line.
    std::string dump() const;

private:
    enum class Kind { Scalar, Array, Object };

    Json(Kind kind, std::string scalar = {})
        : m_kind(kind)
        , m_scalar(std::move(scalar))
    {}
    void dumpTo(std::string &out) const;

    Kind m_kind;
    std::string m_scalar; // the literal of a scalar, quoted and escaped for strings
    std::vector<std::pair<std::string, Json>> m_members; // keys empty in arrays
};

} // namespace tqm::ctl
