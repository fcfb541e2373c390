// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/standardstreams.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tqm::ctl {

bool occupyClosedStandardDescriptors(ClosedStandardStreams &closed)
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        // F_GETFD fails with EBADF only for a closed descriptor; any other result leaves the
        // descriptor alone.
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // open() takes the lowest free descriptor: this one, as those below are taken.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        // Any other descriptor is closed again and the function fails; the descriptors it already
        // occupied earlier in the loop stay open.
        if (opened != fd) {
            if (opened >= 0)
                ::close(opened);
            return false;
        }
        // Only stdout and stderr are recorded; a closed stdin is occupied but not reported.
        closed.output = closed.output || fd == STDOUT_FILENO;
        closed.error = closed.error || fd == STDERR_FILENO;
    }
    return true;
}

ClosedOutput::ClosedOutput()
    : std::ostream(&m_buffer)
{}

ClosedOutput::Buffer::int_type ClosedOutput::Buffer::overflow(int_type)
{
    // Every write sets EBADF and reports that nothing was written, so the stream goes bad and the
    // error text names a bad descriptor.
    errno = EBADF;
    return traits_type::eof();
}

std::streamsize ClosedOutput::Buffer::xsputn(const char *, std::streamsize)
{
    errno = EBADF;
    return 0;
}

} // namespace tqm::ctl
