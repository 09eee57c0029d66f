/*
 * Reads the page's one key queue in two ways. CookedInput::read refills from a line that editLine
 * builds by feeding each press's UTF-8 bytes to a LineDiscipline set up by cookedModeSettings,
 * then hands that line out through rest_. PageKeyboard::nextPress loops until an event maps to a
 * press.
 */
#include "console/web/page_input.h"

#include <algorithm>
#include <cstring>

namespace basedrill::web {

LineSettings cookedModeSettings() {
    LineSettings s;
    s.utf8 = true;
    s.extended = false;  // no word erase, literal next or reprint
    s.erase = 0x08;      // what Backspace delivers
    s.kill = 0x1B;       // Esc
    s.quit = LineSettings::disabled;
    s.suspend = LineSettings::disabled;
    s.endOfFile = LineSettings::disabled;
    return s;
}

void CookedInput::editLine() {
    for (;;) {
        const ConsoleEvent event = consoleEventOf(page_.nextKey(Wait::Line));
        // Releases and modifier keys alone type nothing, nor do keys without a character.
        if (!pressFromEvent(event) || event.character == 0) continue;
        char utf8[4];
        const std::size_t length = encodeUtf8(event.character, utf8);
        for (std::size_t i = 0; i < length; ++i) {
            // Each UTF-8 byte goes to the discipline in turn, so é (U+00E9) feeds C3 and then A9.
            switch (discipline_.feed(static_cast<unsigned char>(utf8[i]), echo_)) {
                case LineDiscipline::Result::More:
                    break;
                case LineDiscipline::Result::Line:
                case LineDiscipline::Result::EndOfInput:  // an empty rest: the end of input
                    // An EndOfInput that leaves an empty line also leaves rest_ empty, so read
                    // returns 0.
                    rest_ = discipline_.line();
                    return;
                case LineDiscipline::Result::Interrupt:
                case LineDiscipline::Result::Quit:
                case LineDiscipline::Result::Suspend:
                    page_.interrupt();
            }
        }
    }
}

long CookedInput::read(char* buffer, std::size_t capacity) {
    // With zero capacity, read returns at once and waits for no line.
    if (capacity == 0) return 0;
    if (rest_.empty()) {
        discipline_.clearLine();
        editLine();
    }
    // A line longer than capacity is handed out over several reads: 10 bytes with capacity 4 give
    // 4, 4 and 2, and only then does the next read edit a new line.
    const std::size_t n = std::min(capacity, rest_.size());
    std::memcpy(buffer, rest_.data(), n);
    rest_.remove_prefix(n);
    return static_cast<long>(n);
}

// Releases and records that map to no press are skipped, so the loop ends only on a press.
std::optional<KeyPress> PageKeyboard::nextPress() {
    for (;;) {
        if (const std::optional<KeyPress> press =
                pressFromEvent(consoleEventOf(page_.nextKey(Wait::Key))))
            return press;
    }
}

}  // namespace basedrill::web
