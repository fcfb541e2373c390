// SPDX-License-Identifier: GPL-3.0-or-later
// Standard input, output and error as the tool finds them at start. One that was
// closed (tqm7205ctl ... >&-) gets /dev/null in its place, so that the serial port or
// the CSV file opened next cannot become descriptor 1 or 2 and take the tool's words;
// the output that would have gone there is lost all the same, and says so.
#pragma once

#include <ostream>
#include <streambuf>

namespace tqm::ctl {

struct ClosedStandardStreams
{
    bool output = false;
    bool error = false;
};

// Occupies each of descriptors 0 to 2 that is closed; false when that fails.
bool occupyClosedStandardDescriptors(ClosedStandardStreams &closed);

// An output whose every write fails as a write to a closed descriptor does (EBADF).
class ClosedOutput final : public std::ostream
{
public:
    ClosedOutput();

private:
    class Buffer final : public std::streambuf
    {
    protected:
        int_type overflow(int_type) override;
        std::streamsize xsputn(const char *, std::streamsize) override;
    };

    Buffer m_buffer;
};

} // namespace tqm::ctl
