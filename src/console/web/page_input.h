// Input in the browser: the page's one queue of key events, read by key waits and by line input.
//
// The program blocks on input as it does everywhere; in the page, a wait hands control back to
// the browser until a key arrives (see platform_web.cpp). Everything here is pure over the Page
// interface, so the unit tests drive it with scripted keys.
//
// Every key the learner presses goes into one queue, in order, whoever reads it: a key wait takes
// the next press; line input takes keys until Enter, through the line editing of a console's
// cooked mode (LineDiscipline, with the settings below), echoing to the terminal. So keys typed
// after the awaited key go to the next read, as on the other platforms.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "console/console_out.h"
#include "console/line_discipline.h"
#include "console/readers.h"
#include "console/terminal.h"
#include "console/web/browser_keys.h"

namespace basedrill::web {

// What the program waits for; the page treats Ctrl+C differently (see Page::nextKey).
enum class Wait { Key, Line };

// The page, as the program's input sees it.
class Page {
  public:
    virtual ~Page() = default;
    // The next key event from the queue, waiting for one. During a key wait or line input
    // Ctrl+C is queued like any key; at every other moment the page takes it as the interrupt
    // itself.
    virtual BrowserKey nextKey(Wait wait) = 0;
    // Ends the run as an interrupt does: nothing more of the program runs.
    [[noreturn]] virtual void interrupt() = 0;
};

// Line editing of the page's standard input, as a console's cooked mode has it: the typed
// characters are echoed; Backspace erases one character (a whole UTF-8 character); Esc erases
// the line; Enter ends it; Ctrl+C is the interrupt. A control character is echoed as ^X, and
// Ctrl+Z types the byte 26 that ends the input. Keys that type no character (arrows, function
// keys) do nothing.
LineSettings cookedModeSettings();

// Standard input: each refill returns (a part of) one edited line, with its line feed.
class CookedInput final : public ByteSource {
  public:
    // `echo` is the terminal.
    CookedInput(Page& page, ByteSink& echo) : page_(page), echo_(echo) {}
    long read(char* buffer, std::size_t capacity) override;

  private:
    // Takes keys until a line is complete.
    void editLine();

    Page& page_;
    ByteSink& echo_;
    LineDiscipline discipline_{cookedModeSettings()};
    std::string_view rest_;  // what the last completed line still holds for the reader
};

// Key presses from the same queue, through the console's record-to-press mapping. A key wait
// needs no mode change: the page hands on every key as it is.
class PageKeyboard final : public KeyboardDevice {
  public:
    explicit PageKeyboard(Page& page) : page_(page) {}
    bool isOpen() const override { return true; }
    bool enterRaw() override { return true; }
    bool leaveRaw() override { return true; }
    std::optional<KeyPress> nextPress() override;

  private:
    Page& page_;
};

}  // namespace basedrill::web
