// Reading and writing file descriptors, for every descriptor the POSIX platform uses: standard
// input and output, and the terminal. Each call goes on after an interrupted system call (a stop
// and continue), and waits when a descriptor was left non-blocking by whoever opened it. Safe in
// a signal handler.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

namespace basedrill::posix {

// Writes all of `bytes`: false when the descriptor refused any of them (an error, or a write
// that took nothing: a full device, a closed pipe, a hung-up terminal).
bool writeAll(int fd, std::string_view bytes);

// Reads at most `capacity` bytes: the count, 0 at end of file, -1 when the read failed.
long readSome(int fd, char* buffer, std::size_t capacity);

enum class Readable { Yes, TimedOut, Failed };
// Waits until `fd` has a byte to read, at most `wait` (none: as long as it takes). poll() takes
// any descriptor number. Where poll() does not take a terminal (macOS), a bounded wait is over
// at once (TimedOut: a caller waiting for the rest of a sequence takes what has come), an endless
// one Failed.
Readable waitReadable(int fd, std::optional<std::chrono::milliseconds> wait);

}  // namespace basedrill::posix
