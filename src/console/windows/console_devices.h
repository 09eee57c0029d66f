// The keyboard and screen sides of a Windows console: CONIN$ and CONOUT$, opened directly so that
// they reach the console whatever the standard handles point to.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <optional>

#include "console/terminal.h"

namespace basedrill::windows {

// The console input modes that a key wait changes.
namespace conmode {
inline constexpr std::uint32_t kProcessedInput = 0x0001;  // Ctrl+C is an interrupt
inline constexpr std::uint32_t kLineInput = 0x0002;
inline constexpr std::uint32_t kEchoInput = 0x0004;
inline constexpr std::uint32_t kWindowInput = 0x0008;  // buffer size events
inline constexpr std::uint32_t kMouseInput = 0x0010;
inline constexpr std::uint32_t kVirtualTerminalInput = 0x0200;  // keys as escape sequences
}  // namespace conmode

// The input mode of a key wait: `mode` without line editing, echo and interrupt processing (so
// Ctrl+C arrives as a key), without mouse and window events, and with keys as key records
// rather than escape sequences. Everything else (insert and quick-edit modes, ...) is kept.
constexpr std::uint32_t rawInputMode(std::uint32_t mode) {
    return mode & ~(conmode::kProcessedInput | conmode::kLineInput | conmode::kEchoInput |
                    conmode::kWindowInput | conmode::kMouseInput | conmode::kVirtualTerminalInput);
}

// Opens the console's input buffer (CONIN$) or its active screen buffer (CONOUT$) for reading
// and writing, shared; INVALID_HANDLE_VALUE when the process has no console.
HANDLE openConsoleInput();
HANDLE openConsoleOutput();

// Installed as a console control handler during each key wait. Ctrl+Break stays an interrupt
// then (Ctrl+C is a key), and its default action ends the process, which would leave the input
// raw for whatever runs in the console next: this restores the mode saved for the wait, then
// returns FALSE so that the default action goes on, with its exit status.
BOOL WINAPI restoreModeOnInterrupt(DWORD event);

// Key presses from the console's input records. Each key wait switches the input to raw mode
// (see rawInputMode) and back.
class ConsoleKeyboard final : public KeyboardDevice {
  public:
    // `input` is the console's input buffer, or INVALID_HANDLE_VALUE when there is none; the
    // caller keeps it open.
    explicit ConsoleKeyboard(HANDLE input) : input_(input) {}

    bool isOpen() const override { return input_ != INVALID_HANDLE_VALUE; }
    bool enterRaw() override;
    bool leaveRaw() override;
    std::optional<KeyPress> nextPress() override;

  private:
    HANDLE input_;
    DWORD saved_ = 0;
    // A record that stands for several presses of a held key gives the rest one per wait.
    std::optional<KeyPress> repeated_;
    unsigned repeats_ = 0;
};

// The screen buffer as it was at start: its size and colour attribute, read once.
//
// The clear blanks the whole buffer, width by height as read at start, scroll-back included, and
// puts the cursor at its top-left corner, which brings the window there too. A default console
// buffer is 9001 lines tall: a clear limited to the size in 8-bit counts (41 lines of it) would
// leave a window further down the buffer untouched.
class ConsoleScreen final : public ScreenDevice {
  public:
    // `output` is the console's screen buffer, or INVALID_HANDLE_VALUE; the caller keeps it open.
    explicit ConsoleScreen(HANDLE output);
    void clear() override;

    bool isOpen() const { return open_; }
    COORD size() const { return size_; }

  private:
    HANDLE output_;
    bool open_ = false;
    COORD size_ = {0, 0};
    WORD attribute_ = 0;
};

}  // namespace basedrill::windows
