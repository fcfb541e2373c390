// SPDX-License-Identifier: GPL-3.0-or-later
// Any command line for tqm7205ctl (words separated by NUL bytes): parsing never
// crashes, and a write it accepts carries a value the module takes, which reads
// back from its own text.
#include "arguments/options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 1024)
        return 0;
    using namespace tqm::ctl;
    std::vector<std::string> words;
    std::string word;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    words.push_back(word);
    const ParsedArguments parsed = parseArguments(words);
    if (!parsed.invocation) {
        if (parsed.error.empty())
            __builtin_trap();
        return 0;
    }
    const Invocation &invocation = *parsed.invocation;
    if (invocation.command != CommandName::Write)
        return 0;
    const WriteArgs &write = invocation.write;
    std::string error;
    const auto again = parseValue(write.key.setting,
                                  formatValue(write.key.setting, write.value),
                                  error);
    if (again != write.value)
        __builtin_trap();
    return 0;
}
