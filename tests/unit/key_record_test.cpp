// Console key records turned into presses: pure, so these run on every platform.
#include "console/key_record.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace basedrill {
namespace {

// Builds a key-down record of type con::kKeyEvent; state and character default to zero, so rows
// such as F1 or the navigation keys need only give the virtual key code.
ConsoleEvent down(std::uint16_t virtualKey, std::uint32_t state = 0, char32_t character = 0) {
    return {con::kKeyEvent, true, virtualKey, state, character};
}

// One table case: a label for the trace, the record fed in, and the press expected, where nullopt
// means the record must give no press at all.
struct Row {
    const char* name;
    ConsoleEvent event;
    std::optional<KeyPress> expected;
};

// Compares a row's result field by field, casting the key to int so a mismatch prints as a number.
// The presence check is an ASSERT so that a missing press returns from check before the
// dereferences below run.
void check(const Row& row) {
    // All rows run in one test body, so every failure below is tagged with its row's name.
    SCOPED_TRACE(row.name);
    const std::optional<KeyPress> got = pressFromEvent(row.event);
    ASSERT_EQ(got.has_value(), row.expected.has_value());
    // Both sides are empty here, so a nullopt row has passed and there is nothing further to
    // compare.
    if (!got) return;
    EXPECT_EQ(static_cast<int>(got->key), static_cast<int>(row.expected->key));
    EXPECT_EQ(got->mods, row.expected->mods);
    EXPECT_EQ(got->delivered, row.expected->delivered);
}

// Short name for the enhanced-key flag so the navigation rows fit on one line.
constexpr std::uint32_t kEnh = con::kEnhanced;

// The expected presses show the character passed through unchanged, including a code page byte
// like 0x8A and the code point U+20AC. The enhanced flag separates keypad Enter, which has no row,
// from main Enter, and the flag itself never shows up in mods. Keys with no row still carry their
// character, as with '<' on 0xE2.
TEST(ConsoleKeyRecord, KeysByVirtualKeyCode) {
    const Row rows[] = {
        {"backspace", down(0x08, 0, 8), KeyPress{Key::Backspace, 0, 8}},
        {"tab", down(0x09, 0, 9), KeyPress{Key::Tab, 0, 9}},
        {"enter", down(0x0D, 0, 13), KeyPress{Key::Enter, 0, 13}},
        {"keypad enter has no row", down(0x0D, kEnh, 13), KeyPress{Key::NoRow, 0, 13}},
        {"esc", down(0x1B, 0, 27), KeyPress{Key::Esc, 0, 27}},
        {"space", down(0x20, 0, 32), KeyPress{Key::Space, 0, 32}},
        {"digit 0", down(0x30, 0, '0'), KeyPress{Key::Digit0, 0, '0'}},
        {"digit 9", down(0x39, 0, '9'), KeyPress{Key::Digit9, 0, '9'}},
        {"letter a", down(0x41, 0, 'a'), KeyPress{Key::A, 0, 'a'}},
        {"letter z", down(0x5A, 0, 'z'), KeyPress{Key::Z, 0, 'z'}},
        {"home", down(0x24, kEnh), KeyPress{Key::Home, 0, 0}},
        {"up", down(0x26, kEnh), KeyPress{Key::Up, 0, 0}},
        {"page up", down(0x21, kEnh), KeyPress{Key::PageUp, 0, 0}},
        {"left", down(0x25, kEnh), KeyPress{Key::Left, 0, 0}},
        {"right", down(0x27, kEnh), KeyPress{Key::Right, 0, 0}},
        {"end", down(0x23, kEnh), KeyPress{Key::End, 0, 0}},
        {"down", down(0x28, kEnh), KeyPress{Key::Down, 0, 0}},
        {"page down", down(0x22, kEnh), KeyPress{Key::PageDown, 0, 0}},
        {"insert", down(0x2D, kEnh), KeyPress{Key::Insert, 0, 0}},
        {"delete", down(0x2E, kEnh), KeyPress{Key::Delete, 0, 0}},
        {"keypad 0", down(0x60, con::kNumLock, '0'), KeyPress{Key::Keypad0, mod::kNumLock, '0'}},
        {"keypad 9", down(0x69, con::kNumLock, '9'), KeyPress{Key::Keypad9, mod::kNumLock, '9'}},
        {"keypad multiply", down(0x6A, 0, '*'), KeyPress{Key::KeypadMultiply, 0, '*'}},
        {"keypad plus", down(0x6B, 0, '+'), KeyPress{Key::KeypadPlus, 0, '+'}},
        {"keypad minus", down(0x6D, 0, '-'), KeyPress{Key::KeypadMinus, 0, '-'}},
        {"keypad divide", down(0x6F, kEnh, '/'), KeyPress{Key::KeypadDivide, 0, '/'}},
        {"keypad decimal", down(0x6E, con::kNumLock, '.'),
         KeyPress{Key::KeypadDecimal, mod::kNumLock, '.'}},
        {"F1", down(0x70), KeyPress{Key::F1, 0, 0}},
        {"F10", down(0x79), KeyPress{Key::F10, 0, 0}},
        {"F11", down(0x7A), KeyPress{Key::F11, 0, 0}},
        {"F12", down(0x7B), KeyPress{Key::F12, 0, 0}},
        {"backslash", down(0xDC, 0, '\\'), KeyPress{Key::Backslash, 0, '\\'}},
        {"slash", down(0xBF, 0, '/'), KeyPress{Key::Slash, 0, '/'}},
        {"minus", down(0xBD, 0, '-'), KeyPress{Key::Minus, 0, '-'}},
        {"equals", down(0xBB, 0, '='), KeyPress{Key::Equals, 0, '='}},
        {"left bracket", down(0xDB, 0, '['), KeyPress{Key::LeftBracket, 0, '['}},
        {"right bracket", down(0xDD, 0, ']'), KeyPress{Key::RightBracket, 0, ']'}},
        {"semicolon", down(0xBA, 0, ';'), KeyPress{Key::Semicolon, 0, ';'}},
        {"apostrophe", down(0xDE, 0, '\''), KeyPress{Key::Apostrophe, 0, '\''}},
        {"comma", down(0xBC, 0, ','), KeyPress{Key::Comma, 0, ','}},
        {"period", down(0xBE, 0, '.'), KeyPress{Key::Period, 0, '.'}},
        {"backquote", down(0xC0, 0, '`'), KeyPress{Key::Backquote, 0, '`'}},
        {"F13 has no row", down(0x7C), KeyPress{Key::NoRow, 0, 0}},
        {"the extra key of a European keyboard", down(0xE2, 0, '<'), KeyPress{Key::NoRow, 0, '<'}},
        {"a byte of the input code page", down(0xDE, 0, 0x8A), KeyPress{Key::Apostrophe, 0, 0x8A}},
        {"a code point beyond Latin-1", down(0x45, con::kRightAlt | con::kLeftCtrl, U'\u20AC'),
         KeyPress{Key::E, mod::kAlt | mod::kCtrl, U'\u20AC'}},
    };
    // Every row runs even after an earlier one fails, since an ASSERT in check only leaves that
    // call.
    for (const Row& row : rows)
        check(row);
}

// Left and right Alt fold into one modifier, and so do left and right Ctrl; Shift, Caps Lock and
// Num Lock are kept and Scroll Lock is dropped. The 0x1FF row sets all nine low state bits and
// still expects exactly those five modifiers.
TEST(ConsoleKeyRecord, ModifiersFromTheControlKeyState) {
    const Row rows[] = {
        {"left alt", down(0x43, con::kLeftAlt, 'c'), KeyPress{Key::C, mod::kAlt, 'c'}},
        {"right alt", down(0x43, con::kRightAlt, 'c'), KeyPress{Key::C, mod::kAlt, 'c'}},
        {"left ctrl", down(0x43, con::kLeftCtrl, 3), KeyPress{Key::C, mod::kCtrl, 3}},
        {"right ctrl", down(0x43, con::kRightCtrl, 3), KeyPress{Key::C, mod::kCtrl, 3}},
        {"shift", down(0x43, con::kShift, 'C'), KeyPress{Key::C, mod::kShift, 'C'}},
        {"caps lock", down(0x43, con::kCapsLock, 'C'), KeyPress{Key::C, mod::kCapsLock, 'C'}},
        {"num lock", down(0x43, con::kNumLock, 'c'), KeyPress{Key::C, mod::kNumLock, 'c'}},
        {"scroll lock counts for nothing", down(0x43, con::kScrollLock, 'c'),
         KeyPress{Key::C, 0, 'c'}},
        {"AltGr is left ctrl with right alt", down(0x43, con::kLeftCtrl | con::kRightAlt, 0),
         KeyPress{Key::C, mod::kAlt | mod::kCtrl, 0}},
        {"everything at once", down(0x43, 0x1FF, 3),
         KeyPress{Key::C, mod::kAlt | mod::kCtrl | mod::kShift | mod::kCapsLock | mod::kNumLock,
                  3}},
    };
    for (const Row& row : rows)
        check(row);
}

// The keypad without Num Lock sends the navigation codes without the enhanced flag; each is its
// keypad key in its navigation role, the row's Shift cell.
TEST(ConsoleKeyRecord, KeypadApartFromTheNavigationBlock) {
    // In the navigation role the expected mods include Shift even when no Shift is held. For
    // example, keypad 7 as home has a state of zero yet expects mods of Shift.
    const std::uint8_t shift = mod::kShift;
    const std::uint8_t shiftNum = mod::kShift | mod::kNumLock;
    // Held modifiers are added to that Shift, as with Ctrl giving Ctrl plus Shift. Delete stays
    // Delete with its modifiers passed through unchanged. A typed keypad digit drops a held Shift,
    // so 0x67 with Shift gives Keypad7 with no mods. Clear, code 0x0C, is keypad 5 only without
    // the enhanced flag.
    const Row rows[] = {
        {"keypad 7 as home", down(0x24), KeyPress{Key::Keypad7, shift, 0}},
        {"keypad 8 as up", down(0x26), KeyPress{Key::Keypad8, shift, 0}},
        {"keypad 9 as page up", down(0x21), KeyPress{Key::Keypad9, shift, 0}},
        {"keypad 4 as left", down(0x25), KeyPress{Key::Keypad4, shift, 0}},
        {"keypad 5 as clear", down(0x0C), KeyPress{Key::Keypad5, shift, 0}},
        {"keypad 6 as right", down(0x27), KeyPress{Key::Keypad6, shift, 0}},
        {"keypad 1 as end", down(0x23), KeyPress{Key::Keypad1, shift, 0}},
        {"keypad 2 as down", down(0x28), KeyPress{Key::Keypad2, shift, 0}},
        {"keypad 3 as page down", down(0x22), KeyPress{Key::Keypad3, shift, 0}},
        {"keypad 0 as insert", down(0x2D), KeyPress{Key::Keypad0, shift, 0}},
        {"shift over num lock", down(0x24, con::kShift | con::kNumLock),
         KeyPress{Key::Keypad7, shiftNum, 0}},
        {"ctrl with keypad home", down(0x24, con::kLeftCtrl),
         KeyPress{Key::Keypad7, mod::kCtrl | mod::kShift, 0}},
        {"keypad delete is delete", down(0x2E), KeyPress{Key::Delete, 0, 0}},
        {"keypad delete with num lock", down(0x2E, con::kShift | con::kNumLock),
         KeyPress{Key::Delete, shiftNum, 0}},
        {"shift with a keypad digit typed", down(0x67, con::kShift, '7'),
         KeyPress{Key::Keypad7, 0, '7'}},
        {"ctrl with a keypad digit", down(0x67, con::kLeftCtrl | con::kNumLock),
         KeyPress{Key::Keypad7, mod::kCtrl | mod::kNumLock, 0}},
        {"an enhanced clear has no row", down(0x0C, kEnh), KeyPress{Key::NoRow, 0, 0}},
    };
    for (const Row& row : rows)
        check(row);
}

// Records that give no press fall into three kinds: releases, records whose type is not a key
// event, and keys that are only modifiers, locks or the Windows keys. The last row shows that such
// a key gives no press even when a character comes with it.
TEST(ConsoleKeyRecord, EventsThatAreNoPress) {
    // Each non-key record is built with down() and changes only its event type, so these rows show
    // the type alone is enough for pressFromEvent to reject it.
    ConsoleEvent release = down(0x43, 0, 'c');
    release.keyDown = false;
    ConsoleEvent mouse = down(0x43, 0, 'c');
    mouse.eventType = 0x0002;
    ConsoleEvent bufferSize = down(0, 0, 0);
    bufferSize.eventType = 0x0004;
    ConsoleEvent menu = down(0, 0, 0);
    menu.eventType = 0x0008;
    ConsoleEvent focus = down(0, 0, 0);
    focus.eventType = 0x0010;
    const Row rows[] = {
        {"release", release, std::nullopt},
        {"mouse", mouse, std::nullopt},
        {"buffer size", bufferSize, std::nullopt},
        {"menu", menu, std::nullopt},
        {"focus", focus, std::nullopt},
        {"shift alone", down(0x10, con::kShift), std::nullopt},
        {"ctrl alone", down(0x11, con::kLeftCtrl), std::nullopt},
        {"alt alone", down(0x12, con::kLeftAlt), std::nullopt},
        {"caps lock alone", down(0x14, con::kCapsLock), std::nullopt},
        {"num lock alone", down(0x90, con::kNumLock), std::nullopt},
        {"scroll lock alone", down(0x91, con::kScrollLock), std::nullopt},
        {"left windows key", down(0x5B), std::nullopt},
        {"right windows key", down(0x5C), std::nullopt},
        {"a modifier alone with a character", down(0x10, con::kShift, 'x'), std::nullopt},
    };
    for (const Row& row : rows)
        check(row);
}

}  // namespace
}  // namespace basedrill
