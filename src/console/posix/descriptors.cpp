#include "console/posix/descriptors.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace basedrill::posix {

namespace {

bool wouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && wouldBlock(errno)) {
            pollfd ready{fd, POLLOUT, 0};
            if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return false;
        } else {
            return false;
        }
    }
    return true;
}

long readSome(int fd, char* buffer, std::size_t capacity) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, capacity);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        if (!wouldBlock(errno) || waitReadable(fd, std::nullopt) == Readable::Failed) return -1;
    }
}

Readable waitReadable(int fd, std::optional<std::chrono::milliseconds> wait) {
    pollfd ready{fd, POLLIN, 0};
    const int timeout = wait ? static_cast<int>(wait->count()) : -1;
    for (;;) {
        const int n = ::poll(&ready, 1, timeout);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Readable::Failed;
        // A descriptor poll() does not take: a bounded wait is over at once, an endless one
        // cannot be made.
        if ((ready.revents & POLLNVAL) != 0) return wait ? Readable::TimedOut : Readable::Failed;
        if (n == 0) return Readable::TimedOut;
        // POLLHUP or POLLERR: the read that follows tells the end of file or the error.
        return Readable::Yes;
    }
}

}  // namespace basedrill::posix
