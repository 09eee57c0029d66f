// The POSIX platform: standard streams as descriptors, /dev/tty as the terminal connection, ANSI
// screen control, the system clock and process exit.
//
// Sequences written to the terminal:
//   ESC [ H    cursor to the top-left corner
//   ESC [ 2 J  erase the whole visible screen in the current colours, which are the start-up
//              colours, since the program never sets any
// Nothing is written to the terminal at start, and its mode is changed only during a key wait.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "console/console_out.h"
#include "console/platform.h"
#include "console/posix/tty_input.h"
#include "console/posix/utf8_terminal.h"
#include "console/readers.h"
#include "console/terminal.h"

namespace basedrill {

namespace posix {
namespace {

// Waits until `fd` is ready for `events`; used when a standard stream was left non-blocking.
void awaitReady(int fd, short events) {
    struct pollfd pfd = {fd, events, 0};
    while (poll(&pfd, 1, -1) < 0 && errno == EINTR) {
    }
}

class FdSink final : public ByteSink {
  public:
    // `terminal`, when given, is settled before each write (see TtyInput::settle).
    explicit FdSink(int fd, TtyInput* terminal = nullptr) : fd_(fd), terminal_(terminal) {}
    bool write(std::string_view bytes) override {
        if (terminal_ != nullptr) terminal_->settle();
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                awaitReady(fd_, POLLOUT);
            } else {
                return false;  // full device, closed pipe, closed descriptor, ...
            }
        }
        return true;
    }

  private:
    int fd_;
    TtyInput* terminal_;
};

class FdSource final : public ByteSource {
  public:
    explicit FdSource(int fd) : fd_(fd) {}
    long read(char* buffer, std::size_t capacity) override {
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, capacity);
            if (n >= 0) return static_cast<long>(n);
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                awaitReady(fd_, POLLIN);
                continue;
            }
            return -1;
        }
    }

  private:
    int fd_;
};

// The screen side. Its record of the screen size, in 8-bit counts as a console keeps them, is read
// once at start; the clear itself covers the whole visible screen whatever its size.
class TtyScreen final : public ScreenDevice {
  public:
    explicit TtyScreen(int fd) : fd_(fd) {
        struct winsize ws {};
        if (fd_ >= 0 && ioctl(fd_, TIOCGWINSZ, &ws) == 0) {
            width_ = static_cast<std::uint8_t>(ws.ws_col);
            height_ = static_cast<std::uint8_t>(ws.ws_row);
        }
    }
    void clear() override {
        if (fd_ < 0) return;
        FdSink(fd_).write("\x1b[H\x1b[2J");
    }
    std::uint8_t width() const { return width_; }
    std::uint8_t height() const { return height_; }

  private:
    int fd_;
    std::uint8_t width_ = 0;
    std::uint8_t height_ = 0;
};

class SystemClock final : public Clock {
  public:
    // `terminal` is settled before each sleep (see TtyInput::settle): output that goes to a
    // pipe may not be written for a long time, and the terminal must not stay held meanwhile.
    explicit SystemClock(TtyInput& terminal) : terminal_(terminal) {}
    std::int64_t secondsSinceEpoch() override {
        return static_cast<std::int64_t>(std::time(nullptr));
    }
    void sleepFor(std::chrono::milliseconds duration) override {
        terminal_.settle();
        const auto ms = duration.count();
        timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
        // A handled signal that returns (a stop and continue) cuts the sleep short: sleep the rest.
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }

  private:
    TtyInput& terminal_;
};

// Opens the terminal connection on a descriptor above the standard three, so that a standard
// stream closed at start stays closed instead of becoming the terminal.
int openTerminal() {
    int fd;
    do {
        fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 && fd <= STDERR_FILENO) {
        const int high = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        close(fd);
        fd = high;
    }
    return fd;
}

// Whether standard input is the terminal connection itself, so that what is typed after a key
// belongs to line input. /dev/tty names no device of its own to compare with; but only the
// controlling terminal tells its foreground process group.
bool stdinIsTerminal(int tty) {
    return tty >= 0 && isatty(STDIN_FILENO) == 1 && tcgetpgrp(STDIN_FILENO) != -1;
}

class PosixPlatform final : public Platform, private ProcessExit {
  public:
    PosixPlatform()
        : stdoutIsTerminal_(isatty(STDOUT_FILENO) == 1),
          tty_(openTerminal()),
          out_(STDOUT_FILENO, &terminal_),
          utf8Out_(out_),
          textOut_(stdoutIsTerminal_ && environmentUsesUtf8() ? static_cast<ByteSink&>(utf8Out_)
                                                              : out_),
          in_(STDIN_FILENO),
          terminal_(tty_, stdinIsTerminal(tty_)),
          lineInputIsTerminal_(stdinIsTerminal(tty_)),
          screen_(tty_),
          clock_(terminal_) {
        ignoreOutputSignals();
    }
    // A program that returns from main ends in order too.
    ~PosixPlatform() override { terminal_.finish(); }

    ByteSink& standardOutput() override { return textOut_; }
    bool standardOutputIsTerminal() const override { return stdoutIsTerminal_; }
    ByteSource& standardInput() override {
        return lineInputIsTerminal_ ? static_cast<ByteSource&>(terminal_) : in_;
    }
    KeyboardDevice& keyboard() override { return terminal_; }
    ScreenDevice& screen() override { return screen_; }
    Clock& clock() override { return clock_; }
    ProcessExit& process() override { return *this; }

  private:
    [[noreturn]] void exit(int status) override {
        terminal_.finish();
        if (tty_ >= 0) close(tty_);
        std::exit(status);
    }
    [[noreturn]] void awaitInterrupt() override {
        // Nothing more will be read: the terminal goes back to how it was found while the
        // program waits for its end.
        terminal_.finish();
        for (;;)
            pause();
    }

    bool stdoutIsTerminal_;
    int tty_;
    FdSink out_;
    Utf8TerminalSink utf8Out_;
    ByteSink& textOut_;  // out_, or utf8Out_ on a terminal working in UTF-8
    FdSource in_;
    TtyInput terminal_;
    bool lineInputIsTerminal_;
    TtyScreen screen_;
    SystemClock clock_;
};

}  // namespace
}  // namespace posix

Platform& openPlatform() {
    // In static storage: the program allocates nothing.
    static posix::PosixPlatform platform;
    return platform;
}

}  // namespace basedrill
