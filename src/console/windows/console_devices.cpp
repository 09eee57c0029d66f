/*
 * Connects the drill to a Windows console. It opens CONIN$ and CONOUT$, switches the input to raw
 * mode and back around a key wait, turns key records into key presses, and blanks the screen
 * buffer. enterRaw, leaveRaw and restoreModeOnInterrupt share the two file-level atomics, so a
 * Ctrl+Break during a wait can put back the mode that enterRaw saved. leaveRaw restores saved_, so
 * it only means something after an enterRaw that succeeded. A key record that carries a repeat
 * count is handed out one press per nextPress call.
 */
#include "console/windows/console_devices.h"

#include <atomic>

#include "console/key_record.h"

namespace basedrill::windows {

namespace {

// The input in raw mode during a key wait, and the mode to give it back.
std::atomic<HANDLE> rawInput{nullptr};
// These are atomics because the console runs control handlers on a thread of its own, at the same
// time as the key wait.
std::atomic<DWORD> modeToRestore{0};

}  // namespace

BOOL WINAPI restoreModeOnInterrupt(DWORD) {
    const HANDLE input = rawInput.load();
    if (input != nullptr) SetConsoleMode(input, modeToRestore.load());
    return FALSE;
}

namespace {

HANDLE openConsole(const wchar_t* name) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

ConsoleEvent eventOf(const INPUT_RECORD& record) {
    ConsoleEvent event;
    event.eventType = record.EventType;
    if (record.EventType != KEY_EVENT) return event;
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    event.keyDown = key.bKeyDown != FALSE;
    event.virtualKey = key.wVirtualKeyCode;
    event.controlKeyState = key.dwControlKeyState;
    // The cast goes through uint8_t so that code-page characters above 127 come out as 128 to 255
    // and not as negative numbers.
    event.character = static_cast<std::uint8_t>(key.uChar.AsciiChar);
    return event;
}

}  // namespace

HANDLE openConsoleInput() {
    return openConsole(L"CONIN$");
}

HANDLE openConsoleOutput() {
    return openConsole(L"CONOUT$");
}

bool ConsoleKeyboard::enterRaw() {
    DWORD mode = 0;
    if (GetConsoleMode(input_, &mode) == FALSE) return false;
    // The handler's state and registration are set before the mode changes, so a Ctrl+Break that
    // arrives just after SetConsoleMode already finds the mode to restore.
    modeToRestore = mode;
    rawInput = input_;
    SetConsoleCtrlHandler(restoreModeOnInterrupt, TRUE);
    if (SetConsoleMode(input_, rawInputMode(mode)) == FALSE) {
        // The handler comes off again here, so a later Ctrl+Break does not rewrite a mode that was
        // never changed.
        SetConsoleCtrlHandler(restoreModeOnInterrupt, FALSE);
        rawInput = nullptr;
        return false;
    }
    saved_ = mode;
    return true;
}

bool ConsoleKeyboard::leaveRaw() {
    const bool restored = SetConsoleMode(input_, saved_) != FALSE;
    // The handler is removed even when the restore failed.
    SetConsoleCtrlHandler(restoreModeOnInterrupt, FALSE);
    rawInput = nullptr;
    return restored;
}

std::optional<KeyPress> ConsoleKeyboard::nextPress() {
    // For example, a record with wRepeatCount 3 returns one press now, and the next two calls
    // return repeated_ without reading the console.
    if (repeats_ > 0) {
        --repeats_;
        return repeated_;
    }
    for (;;) {
        INPUT_RECORD record;
        DWORD count = 0;
        // The "A" form gives the character in the console's input code page.
        if (ReadConsoleInputA(input_, &record, 1, &count) == FALSE || count != 1) {
            return std::nullopt;
        }
        const std::optional<KeyPress> press = pressFromEvent(eventOf(record));
        // Records that pressFromEvent turns into no press are read past, so the wait goes on.
        if (!press) continue;
        const WORD repeat = record.Event.KeyEvent.wRepeatCount;
        if (repeat > 1) {
            repeated_ = press;
            repeats_ = repeat - 1u;
        }
        return press;
    }
}

ConsoleScreen::ConsoleScreen(HANDLE output) : output_(output) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    // On failure open_ stays false and size_ stays 0 by 0, so clear does nothing.
    if (output_ == INVALID_HANDLE_VALUE || GetConsoleScreenBufferInfo(output_, &info) == FALSE) {
        return;
    }
    open_ = true;
    size_ = info.dwSize;
    attribute_ = info.wAttributes;
}

void ConsoleScreen::clear() {
    if (!open_) return;
    // For a buffer 120 wide and 9001 tall this is 1,080,120 cells.
    const DWORD cells = static_cast<DWORD>(size_.X) * static_cast<DWORD>(size_.Y);
    const COORD origin = {0, 0};
    DWORD written = 0;
    // If the character fill fails, the attribute fill and the cursor move are skipped.
    if (FillConsoleOutputCharacterA(output_, ' ', cells, origin, &written) == FALSE) return;
    if (FillConsoleOutputAttribute(output_, attribute_, cells, origin, &written) == FALSE) return;
    SetConsoleCursorPosition(output_, origin);
}

}  // namespace basedrill::windows
