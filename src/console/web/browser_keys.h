// The browser's keyboard and terminal as the program sees them: pure logic, so it builds and is
// tested on every platform.
//
// A KeyboardEvent names its key the way a Windows console does: `keyCode` is the key's Windows
// virtual-key code, `location` tells the keypad from the rest (the console's "enhanced" flag,
// inverted), the modifier flags and getModifierState() give Shift, Ctrl, Alt, AltGraph and the
// Caps Lock and Num Lock lights, and `key` is the character the press delivers. The page packs
// those fields into a BrowserKey; consoleEventOf() turns it into the console's key record, and
// from there the press goes through the same mapping as a Windows console's (key_record.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/console_out.h"
#include "console/key_record.h"
#include "console/utf8_terminal.h"

namespace basedrill::web {

// What is held or lit during a press, as the page packs it.
namespace held {
inline constexpr std::uint32_t kShift = 0x01;
inline constexpr std::uint32_t kCtrl = 0x02;
inline constexpr std::uint32_t kAlt = 0x04;
inline constexpr std::uint32_t kAltGraph = 0x08;  // getModifierState("AltGraph")
inline constexpr std::uint32_t kCapsLock = 0x10;
inline constexpr std::uint32_t kNumLock = 0x20;
inline constexpr std::uint32_t kMeta = 0x40;
inline constexpr std::uint32_t kNumpad = 0x80;  // location is DOM_KEY_LOCATION_NUMPAD
}  // namespace held

// One KeyboardEvent, or one character pasted into the terminal (keyCode 0).
struct BrowserKey {
    bool down = true;
    std::uint16_t keyCode = 0;
    std::uint32_t flags = 0;  // held::
    // KeyboardEvent.key when it is a single character (a code point); 0 for a named key
    // ("Enter", "F9", "Shift", "Dead", ...).
    char32_t key = 0;

    // The page hands a key on as four integers, in this order.
    static constexpr std::size_t kFields = 4;
    static BrowserKey fromFields(const std::int32_t (&fields)[kFields]);
};

// The console's record of the same press:
// - the virtual-key code is keyCode, with the few codes where Firefox departs from the Windows
//   numbers (semicolon, equals, minus) put back;
// - the navigation keys and Enter are "enhanced" as on a console: the navigation block's keys
//   are, the keypad's are not; keypad Enter and keypad divide are;
// - AltGraph is reported as a console reports AltGr, right Alt with left Ctrl;
// - the character is what the press types: `key`; for Backspace, Tab, Enter and Esc, whose
//   `key` is a name, the control character a console delivers (8, 9, 13, 27); with Ctrl held
//   (and not AltGraph) the control character of a letter or of @ [ \ ] ^ _ as a console
//   delivers it, else nothing, since the browser types nothing for such a press; with Alt held
//   (and not AltGraph) nothing for a keypad digit.
ConsoleEvent consoleEventOf(const BrowserKey& key);

// Writes the UTF-8 form of `c` to `out` and returns its length: 0 for a code point that has none
// (a surrogate, or beyond U+10FFFF).
std::size_t encodeUtf8(char32_t c, char (&out)[4]);

// The echo of line editing goes to the same terminal: already UTF-8 (the typed characters), so
// only its line feeds become CR LF.
template <typename Emit>
void echoForTerminal(std::string_view bytes, Emit&& emit) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\n') continue;
        emit(bytes.substr(start, i - start));
        emit("\r\n");
        start = i + 1;
    }
    emit(bytes.substr(start));
}

// The drill's bytes as the page's terminal, a UTF-8 terminal, is handed them: in the UTF-8
// terminal form of console/utf8_terminal.h, with each line feed as CR LF. `emit` receives the
// converted text in pieces.
template <typename Emit>
void forTerminal(std::string_view bytes, Emit&& emit) {
    char encoded[ConsoleOut::kBlockSize * kUtf8BytesPerCode];
    while (!bytes.empty()) {
        const std::string_view piece(bytes.data(), std::min(bytes.size(), ConsoleOut::kBlockSize));
        bytes.remove_prefix(piece.size());
        echoForTerminal({encoded, encodeForUtf8Terminal(piece, encoded)}, emit);
    }
}

}  // namespace basedrill::web
