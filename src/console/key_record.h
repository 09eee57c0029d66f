// From a console's key record to a key press.
//
// A console that reports keys as events (the Windows console, and a web page's KeyboardEvents,
// whose keyCode is the same virtual-key code) describes every key going down and up as a record:
// the virtual-key code (which key, whatever the layout's character), the control-key state (Alt,
// Ctrl and Shift held, the lock lights, and whether the key is one of the "enhanced" keys of the
// separate navigation block) and the character the press delivers. Turning that record into a
// KeyPress is pure logic over the plain struct below, with the Windows console's numbers repeated
// here, so it builds and is tested on any platform; each backend only reads its events, fills the
// record and hands it on.
#pragma once

#include <cstdint>
#include <optional>

#include "console/key_table.h"

namespace basedrill {

// The Windows console API's numbers that the mapping uses.
namespace con {
inline constexpr std::uint16_t kKeyEvent = 0x0001;  // the other kinds: mouse, buffer size, ...

inline constexpr std::uint32_t kRightAlt = 0x0001;
inline constexpr std::uint32_t kLeftAlt = 0x0002;
inline constexpr std::uint32_t kRightCtrl = 0x0004;
inline constexpr std::uint32_t kLeftCtrl = 0x0008;
inline constexpr std::uint32_t kShift = 0x0010;
inline constexpr std::uint32_t kNumLock = 0x0020;
inline constexpr std::uint32_t kScrollLock = 0x0040;
inline constexpr std::uint32_t kCapsLock = 0x0080;
inline constexpr std::uint32_t kEnhanced = 0x0100;
}  // namespace con

// One console input event, as read.
struct ConsoleEvent {
    std::uint16_t eventType = con::kKeyEvent;
    bool keyDown = false;
    std::uint16_t virtualKey = 0;
    std::uint32_t controlKeyState = 0;
    // The character the press delivers: a byte of its input code page from the Windows console, a
    // Unicode code point from a web page; 0 when the press delivers none.
    char32_t character = 0;
};

// The press an event stands for, or nothing for an event that is no press: a key going up, a
// modifier or lock key alone, and every event that is not a key (mouse, window size, focus,
// menu).
//
// The row comes from the virtual-key code. The enhanced-key flag tells the navigation block from
// the keypad: a navigation code without it comes from the keypad with Num Lock off (or Shift
// held over Num Lock), and is that keypad key in its navigation role, which is its row's Shift
// cell. A keypad digit is its row's plain cell, with or without Shift. Keypad Enter (an enhanced
// Enter) has no row.
std::optional<KeyPress> pressFromEvent(const ConsoleEvent& event);

}  // namespace basedrill
