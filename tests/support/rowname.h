// SPDX-License-Identifier: GPL-3.0-or-later
// Readable names for the rows of parameterised tests: "Codec/HexTextParsing/minus1"
// instead of a bare index.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>

namespace tqm::test {

// A row's text as a test name: letters and digits stay, the rest is spelt out.
inline std::string rowName(std::string_view text)
{
    std::string name;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte)) {
            name += c;
        } else if (c == '-') {
            name += "minus";
        } else if (c == '+') {
            name += "plus";
        } else if (c == '.') {
            name += "point";
        } else if (c == ' ') {
            name += '_';
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "x%02X", byte);
            name += hex;
        }
    }
    return name.empty() ? "empty" : name;
}

// Names each row after one of its texts: INSTANTIATE_TEST_SUITE_P(..., RowNamedBy<&Row::text>()).
template<auto Member>
struct RowNamedBy
{
    template<typename Row>
    std::string operator()(const ::testing::TestParamInfo<Row> &info) const
    {
        return rowName(info.param.*Member);
    }
};

} // namespace tqm::test
