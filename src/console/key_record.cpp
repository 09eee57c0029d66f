#include "console/key_record.h"

#include <array>

namespace basedrill {

namespace {

// Virtual-key codes of the keys with a row of their own (the letters and digits are their
// characters' codes, 0x41 to 0x5A and 0x30 to 0x39).
namespace vk {
constexpr std::uint16_t kBack = 0x08, kTab = 0x09, kClear = 0x0C, kReturn = 0x0D, kEscape = 0x1B,
                        kSpace = 0x20, kPrior = 0x21, kNext = 0x22, kEnd = 0x23, kHome = 0x24,
                        kLeft = 0x25, kUp = 0x26, kRight = 0x27, kDown = 0x28, kInsert = 0x2D,
                        kDelete = 0x2E, kNumpad0 = 0x60, kMultiply = 0x6A, kAdd = 0x6B,
                        kSubtract = 0x6D, kDecimal = 0x6E, kDivide = 0x6F, kF1 = 0x70,
                        kShiftKey = 0x10, kControlKey = 0x11, kMenuKey = 0x12, kCapital = 0x14,
                        kLeftWin = 0x5B, kRightWin = 0x5C, kNumLockKey = 0x90, kScrollKey = 0x91,
                        kOem1 = 0xBA, kOemPlus = 0xBB, kOemComma = 0xBC, kOemMinus = 0xBD,
                        kOemPeriod = 0xBE, kOem2 = 0xBF, kOem3 = 0xC0, kOem4 = 0xDB, kOem5 = 0xDC,
                        kOem6 = 0xDD, kOem7 = 0xDE;
}  // namespace vk

// A key that only modifies or locks: its own presses give nothing.
bool isModifierKey(std::uint16_t code) {
    switch (code) {
        case vk::kShiftKey:
        case vk::kControlKey:
        case vk::kMenuKey:
        case vk::kCapital:
        case vk::kLeftWin:
        case vk::kRightWin:
        case vk::kNumLockKey:
        case vk::kScrollKey:
            return true;
        default:
            return false;
    }
}

struct NavigationKey {
    std::uint16_t code;
    Key block;   // the key of the navigation block (enhanced)
    Key keypad;  // the keypad key that has this code with Num Lock off
};

// Keypad 5 with Num Lock off is "clear", a code without a navigation key of its own.
constexpr std::array<NavigationKey, 11> kNavigation{{
    {vk::kHome, Key::Home, Key::Keypad7},
    {vk::kUp, Key::Up, Key::Keypad8},
    {vk::kPrior, Key::PageUp, Key::Keypad9},
    {vk::kLeft, Key::Left, Key::Keypad4},
    {vk::kClear, Key::NoRow, Key::Keypad5},
    {vk::kRight, Key::Right, Key::Keypad6},
    {vk::kEnd, Key::End, Key::Keypad1},
    {vk::kDown, Key::Down, Key::Keypad2},
    {vk::kNext, Key::PageDown, Key::Keypad3},
    {vk::kInsert, Key::Insert, Key::Keypad0},
    // The keypad's Delete is the Delete row either way: with Num Lock on, lookupKey makes it the
    // decimal point, as it does the dedicated Delete.
    {vk::kDelete, Key::Delete, Key::Delete},
}};

struct OtherKey {
    std::uint16_t code;
    Key key;
};

// The remaining keys by code. The punctuation codes are those of the US layout, whose key caps
// name the rows.
constexpr std::array<OtherKey, 20> kOthers{{
    {vk::kBack, Key::Backspace},
    {vk::kTab, Key::Tab},
    {vk::kEscape, Key::Esc},
    {vk::kSpace, Key::Space},
    {vk::kMultiply, Key::KeypadMultiply},
    {vk::kAdd, Key::KeypadPlus},
    {vk::kSubtract, Key::KeypadMinus},
    {vk::kDivide, Key::KeypadDivide},
    {vk::kDecimal, Key::KeypadDecimal},
    {vk::kOem5, Key::Backslash},
    {vk::kOem2, Key::Slash},
    {vk::kOemMinus, Key::Minus},
    {vk::kOemPlus, Key::Equals},
    {vk::kOem4, Key::LeftBracket},
    {vk::kOem6, Key::RightBracket},
    {vk::kOem1, Key::Semicolon},
    {vk::kOem7, Key::Apostrophe},
    {vk::kOemComma, Key::Comma},
    {vk::kOemPeriod, Key::Period},
    {vk::kOem3, Key::Backquote},
}};

std::uint8_t modifiers(std::uint32_t state) {
    std::uint8_t mods = 0;
    if ((state & (con::kLeftAlt | con::kRightAlt)) != 0) mods |= mod::kAlt;
    if ((state & (con::kLeftCtrl | con::kRightCtrl)) != 0) mods |= mod::kCtrl;
    if ((state & con::kShift) != 0) mods |= mod::kShift;
    if ((state & con::kCapsLock) != 0) mods |= mod::kCapsLock;
    if ((state & con::kNumLock) != 0) mods |= mod::kNumLock;
    return mods;
}

}  // namespace

std::optional<KeyPress> pressFromEvent(const ConsoleEvent& event) {
    if (event.eventType != con::kKeyEvent || !event.keyDown) return std::nullopt;
    const std::uint16_t code = event.virtualKey;
    if (isModifierKey(code)) return std::nullopt;

    KeyPress press;
    press.mods = modifiers(event.controlKeyState);
    press.delivered = event.character;
    const bool enhanced = (event.controlKeyState & con::kEnhanced) != 0;

    if (code >= 'A' && code <= 'Z') {
        press.key = keyAfter(Key::A, code - 'A');
    } else if (code >= '0' && code <= '9') {
        press.key = keyAfter(Key::Digit0, code - '0');
    } else if (code >= vk::kNumpad0 && code <= vk::kNumpad0 + 9) {
        // The key typed its digit: the plain cell, even when Shift (over Num Lock off) is held.
        press.key = keyAfter(Key::Keypad0, code - vk::kNumpad0);
        press.mods &= static_cast<std::uint8_t>(~mod::kShift);
    } else if (code >= vk::kF1 && code <= vk::kF1 + 11) {
        press.key = keyAfter(Key::F1, code - vk::kF1);
    } else if (code == vk::kReturn) {
        press.key = enhanced ? Key::NoRow : Key::Enter;  // keypad Enter has no row
    } else {
        for (const NavigationKey& nav : kNavigation) {
            if (nav.code != code) continue;
            if (enhanced || nav.keypad == Key::Delete) {
                press.key = nav.block;
            } else {
                // A keypad key in its navigation role: its row's Shift cell.
                press.key = nav.keypad;
                press.mods |= mod::kShift;
            }
            return press;
        }
        for (const OtherKey& other : kOthers) {
            if (other.code == code) press.key = other.key;
        }
    }
    return press;
}

}  // namespace basedrill
