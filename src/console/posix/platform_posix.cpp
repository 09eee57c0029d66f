// The POSIX platform: standard streams as descriptors, /dev/tty as the terminal connection
// (its keyboard in tty_keyboard.h, its mode in terminal_mode.h), ANSI screen clearing, the
// system clock and process exit.
//
// Nothing is written to the terminal at start, and its mode is changed only during a key wait.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "console/console_out.h"
#include "console/platform.h"
#include "console/posix/charset.h"
#include "console/posix/descriptors.h"
#include "console/posix/terminal_mode.h"
#include "console/posix/tty_keyboard.h"
#include "console/readers.h"
#include "console/terminal.h"
#include "console/utf8_terminal.h"

namespace basedrill {

namespace posix {
namespace {

class FdSink final : public ByteSink {
  public:
    explicit FdSink(int fd) : fd_(fd) {}
    bool write(std::string_view bytes) override { return writeAll(fd_, bytes); }

  private:
    int fd_;
};

class FdSource final : public ByteSource {
  public:
    explicit FdSource(int fd) : fd_(fd) {}
    long read(char* buffer, std::size_t capacity) override {
        return readSome(fd_, buffer, capacity);
    }

  private:
    int fd_;
};

// The screen side. ESC [ H puts the cursor in the top-left corner and ESC [ 2 J erases the whole
// visible screen in the current colours, which are the start-up colours, since the program
// never sets any: whatever the screen's size, the clear covers it.
class TtyScreen final : public ScreenDevice {
  public:
    explicit TtyScreen(int fd) : fd_(fd) {}
    void clear() override {
        if (awaitForeground(fd_)) writeAll(fd_, "\x1b[H\x1b[2J");
    }

  private:
    int fd_;
};

class SystemClock final : public Clock {
  public:
    std::int64_t secondsSinceEpoch() override {
        return static_cast<std::int64_t>(std::time(nullptr));
    }
    void sleepFor(std::chrono::milliseconds duration) override {
        const auto ms = duration.count();
        timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
        // A handled signal that returns (a stop and continue) cuts the sleep short: sleep the rest.
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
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

std::string_view environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

class PosixPlatform final : public Platform, private ProcessExit {
  public:
    PosixPlatform()
        : stdoutIsTerminal_(isatty(STDOUT_FILENO) == 1),
          tty_(openTerminal()),
          out_(STDOUT_FILENO),
          utf8Out_(out_),
          textOut_(stdoutIsTerminal_ && environmentUsesUtf8() ? static_cast<ByteSink&>(utf8Out_)
                                                              : out_),
          in_(STDIN_FILENO),
          keyboard_(tty_, environment("TERM")),
          screen_(tty_) {
        ignoreOutputSignals();
    }

    ByteSink& standardOutput() override { return textOut_; }
    bool standardOutputIsTerminal() const override { return stdoutIsTerminal_; }
    ByteSource& standardInput() override { return in_; }
    KeyboardDevice& keyboard() override { return keyboard_; }
    ScreenDevice& screen() override { return screen_; }
    Clock& clock() override { return clock_; }
    ProcessExit& process() override { return *this; }

  private:
    [[noreturn]] void exit(int status) override {
        if (tty_ >= 0) close(tty_);
        std::exit(status);
    }
    [[noreturn]] void awaitInterrupt() override {
        for (;;)
            pause();
    }

    bool stdoutIsTerminal_;
    int tty_;
    FdSink out_;
    Utf8TerminalSink utf8Out_;
    ByteSink& textOut_;  // out_, or utf8Out_ on a terminal working in UTF-8
    FdSource in_;
    TtyKeyboard keyboard_;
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
