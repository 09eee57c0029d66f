// A headless console for the tests: a pseudo console whose rendering is drained and thrown away,
// programs started in it, and the test process attached to it to inject key records and read the
// screen buffer. Needs neither a display nor a terminal.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace wintest {

using Millis = std::chrono::milliseconds;
inline constexpr Millis kTimeout{10000};

// Waits until `ready()` holds, checking every millisecond; false when `timeout` passes first.
template <typename Ready>
bool waitUntil(Ready ready, Millis timeout = kTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        Sleep(1);
    }
    return true;
}

class PseudoConsole {
  public:
    explicit PseudoConsole(COORD size = {80, 25});
    ~PseudoConsole();
    PseudoConsole(const PseudoConsole&) = delete;
    PseudoConsole& operator=(const PseudoConsole&) = delete;

    bool created() const { return console_ != nullptr; }

    // Starts `commandLine` in the console. Standard handles that are given (inheritable) replace
    // the console's; nullptr leaves the console's own.
    bool start(const std::wstring& commandLine, HANDLE stdIn, HANDLE stdOut,
               PROCESS_INFORMATION& started);

  private:
    HPCON console_ = nullptr;
    HANDLE typing_ = nullptr;     // what the console's host reads as typed
    HANDLE rendering_ = nullptr;  // what the console's host draws, read and dropped
    std::thread drain_;
};

// A pipe whose ends are handles of this process; `inheritable` marks the child's end.
struct Pipe {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
};
Pipe makePipe(bool childReads);
void closeHandle(HANDLE& handle);

// Attaches this process to the console of `pid`, retrying until the process has started.
bool attachTo(DWORD pid);

// The records of one key press and its release.
INPUT_RECORD keyRecord(bool down, WORD virtualKey, WORD scanCode, wchar_t character,
                       DWORD controlKeyState);

// Writes `records` into the console's input buffer: all of them, or false.
bool inject(HANDLE input, const std::vector<INPUT_RECORD>& records);

}  // namespace wintest
