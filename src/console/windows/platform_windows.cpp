// The Windows platform: the standard handles in text mode, CONIN$ and CONOUT$ as the terminal
// connection, the system clock and process exit.
//
// Standard output goes out in text mode: each line feed as CR LF. Standard input is read as it
// comes; the text-mode layer shared with POSIX drops carriage returns and ends the input at a
// byte 26. Ctrl+C and Ctrl+Break keep the console's default action, which ends the process with
// the interrupt's status, except that during a key wait processed input is off and Ctrl+C is the
// key 3; a Ctrl+Break then restores the input mode before the default action (see
// console_devices.cpp).
#include <ctime>
#include <string>
#include <string_view>

#include "console/console_out.h"
#include "console/platform.h"
#include "console/readers.h"
#include "console/windows/console_devices.h"
#include "console/windows/platform_windows.h"

namespace basedrill {

namespace windows {
namespace {

class TextModeSink final : public ByteSink {
  public:
    explicit TextModeSink(HANDLE handle) : handle_(handle) {}
    bool write(std::string_view bytes) override {
        std::string text;
        text.reserve(bytes.size() * 2);
        for (const char c : bytes) {
            if (c == '\n') text += '\r';
            text += c;
        }
        std::string_view rest = text;
        while (!rest.empty()) {
            DWORD written = 0;
            const DWORD chunk = static_cast<DWORD>(rest.size());
            if (WriteFile(handle_, rest.data(), chunk, &written, nullptr) == FALSE ||
                written == 0) {
                return false;  // a closed pipe, a full disk, no handle, ...
            }
            rest.remove_prefix(written);
        }
        return true;
    }

  private:
    HANDLE handle_;
};

class HandleSource final : public ByteSource {
  public:
    explicit HandleSource(HANDLE handle) : handle_(handle) {}
    long read(char* buffer, std::size_t capacity) override {
        DWORD got = 0;
        if (ReadFile(handle_, buffer, static_cast<DWORD>(capacity), &got, nullptr) != FALSE) {
            return static_cast<long>(got);
        }
        // The writing end of a pipe closed: the end of the input, not a failure.
        const DWORD error = GetLastError();
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
        return -1;
    }

  private:
    HANDLE handle_;
};

class SystemClock final : public Clock {
  public:
    std::int64_t secondsSinceEpoch() override {
        return static_cast<std::int64_t>(std::time(nullptr));
    }
    void sleepFor(std::chrono::milliseconds duration) override {
        Sleep(static_cast<DWORD>(duration.count()));
    }
};

// Whether a handle is a console screen buffer: a character device such as NUL is not.
bool isConsole(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != FALSE;
}

class WindowsPlatform final : public Platform, private ProcessExit {
  public:
    WindowsPlatform()
        : stdoutIsConsole_(isConsole(GetStdHandle(STD_OUTPUT_HANDLE))),
          conin_(openConsoleInput()),
          conout_(openConsoleOutput()),
          out_(GetStdHandle(STD_OUTPUT_HANDLE)),
          in_(GetStdHandle(STD_INPUT_HANDLE)),
          keyboard_(conin_),
          screen_(conout_) {}
    ~WindowsPlatform() override { closeConsole(); }

    ByteSink& standardOutput() override { return out_; }
    bool standardOutputIsTerminal() const override { return stdoutIsConsole_; }
    ByteSource& standardInput() override { return in_; }
    KeyboardDevice& keyboard() override { return keyboard_; }
    ScreenDevice& screen() override { return screen_; }
    Clock& clock() override { return clock_; }
    ProcessExit& process() override { return *this; }

  private:
    [[noreturn]] void exit(int status) override {
        closeConsole();
        ExitProcess(static_cast<UINT>(status));
    }
    void closeConsole() {
        if (conin_ != INVALID_HANDLE_VALUE) CloseHandle(conin_);
        if (conout_ != INVALID_HANDLE_VALUE) CloseHandle(conout_);
        conin_ = conout_ = INVALID_HANDLE_VALUE;
    }
    [[noreturn]] void awaitInterrupt() override {
        for (;;)
            Sleep(INFINITE);
    }

    bool stdoutIsConsole_;
    HANDLE conin_;
    HANDLE conout_;
    TextModeSink out_;
    HandleSource in_;
    ConsoleKeyboard keyboard_;
    ConsoleScreen screen_;
    SystemClock clock_;
};

}  // namespace
}  // namespace windows

std::unique_ptr<Platform> windows::makeWindowsPlatform() {
    return std::make_unique<windows::WindowsPlatform>();
}

Platform& openPlatform() {
    static const std::unique_ptr<Platform> platform = windows::makeWindowsPlatform();
    return *platform;
}

}  // namespace basedrill
