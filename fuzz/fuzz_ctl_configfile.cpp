// SPDX-License-Identifier: GPL-3.0-or-later
// Any text as a configuration file for tqm7205ctl apply: reading it never crashes,
// and what it accepts, written out again, reads back to the same settings.
#include "module/configfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 8192)
        return 0;
    using namespace tqm::ctl;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const ConfigFileContent content = parseConfigFile(text);
    if (!content.errors.empty())
        return 0;
    const ConfigFileContent again = parseConfigFile(formatConfigFile(content.settings, {}));
    if (!again.errors.empty() || again.settings != content.settings)
        __builtin_trap();
    return 0;
}
