/*
 * Builds JSON text bottom-up: a scalar holds its finished literal, and arrays and objects hold an
 * ordered list of members that dump writes out recursively. Keys are neither sorted nor checked
 * for duplicates; setting one key twice writes it twice.
 */
#include "json.h"

#include <cstdio>
#include <cstdlib>

namespace tqm::ctl {

namespace {

std::string quoted(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                // Bytes at 0x80 and above are copied as they are, without any check that they form
                // valid UTF-8.
                out += c; // UTF-8 passes through
            }
        }
    }
    return out + '"';
}

} // namespace

Json Json::null()
{
    return Json(Kind::Scalar, "null");
}

Json Json::boolean(bool value)
{
    return Json(Kind::Scalar, value ? "true" : "false");
}

Json Json::number(long long value)
{
    return Json(Kind::Scalar, std::to_string(value));
}

// The sign is taken apart from the digits, so -5 gives -0.5 and not 0.-5; -215 gives -21.5.
Json Json::tenths(int value)
{
    const std::string sign = value < 0 ? "-" : "";
    const int magnitude = std::abs(value);
    return Json(Kind::Scalar,
                sign + std::to_string(magnitude / 10) + '.' + std::to_string(magnitude % 10));
}

Json Json::string(std::string_view text)
{
    return Json(Kind::Scalar, quoted(text));
}

Json Json::array()
{
    return Json(Kind::Array);
}

Json Json::object()
{
    return Json(Kind::Object);
}

Json &Json::push(Json value)
{
    m_members.emplace_back(std::string(), std::move(value));
    return *this;
}

Json &Json::set(std::string key, Json value)
{
    m_members.emplace_back(std::move(key), std::move(value));
    return *this;
}

std::string Json::dump() const
{
    std::string out;
    dumpTo(out);
    return out;
}

// Appends into one string at every level, so nested values are not built as separate strings;
// array members carry empty keys and are written without them.
void Json::dumpTo(std::string &out) const
{
    if (m_kind == Kind::Scalar) {
        out += m_scalar;
        return;
    }
    const bool isObject = m_kind == Kind::Object;
    out += isObject ? '{' : '[';
    bool first = true;
    for (const auto &[key, value] : m_members) {
        if (!first)
            out += ',';
        first = false;
        if (isObject)
            out += quoted(key) + ':';
        value.dumpTo(out);
    }
    out += isObject ? '}' : ']';
}

} // namespace tqm::ctl
