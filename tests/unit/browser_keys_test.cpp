// The page's keyboard events turned into console records and presses, and the bytes its terminal
// is handed: pure, so these run natively.
#include "console/web/browser_keys.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace basedrill::web {
namespace {

// Tests how the page's keyboard events are turned into the console's records, presses and
// key-table values, and how text is prepared for the page's terminal. Each key row runs one chain,
// `consoleEventOf`, then `pressFromEvent`, then `lookupKey`, and checks every stage against the
// table. Other tests cover the enhanced flag of the console record, decoding a `BrowserKey` from
// the page's integer fields, the UTF-8 encoder, and the byte conversion done by `forTerminal` and
// `echoForTerminal`. Every function is pure, so no browser is needed.
constexpr std::uint32_t kShift = held::kShift, kCtrl = held::kCtrl, kAlt = held::kAlt,
                        kAltGr = held::kAltGraph, kCaps = held::kCapsLock, kNum = held::kNumLock,
                        kPad = held::kNumpad;

// Builds a pressed key; the braces follow the field order down, keyCode, flags, key, as the
// release row spelled out in full below shows. A key of 0 stands for a key with no character, as
// with F9.
BrowserKey keydown(std::uint16_t keyCode, std::uint32_t flags = 0, char32_t key = 0) {
    return {true, keyCode, flags, key};
}

// What the page's events give at a key wait: the press, and the value of the key table.
struct Row {
    const char* name;
    BrowserKey key;
    // Empty when the event gives no press at all, as with a release, a lone Shift or Caps Lock;
    // the row's value is then never compared.
    std::optional<KeyPress> press;
    // `Code` is a single code and `TwoPart` is the second half of a two-part code (F1 gives
    // two(59)); `kSkip` is a press the table types nothing for.
    KeyValue value;
};

KeyValue code(int n) {
    return {KeyValue::Kind::Code, n};
}
KeyValue two(int n) {
    return {KeyValue::Kind::TwoPart, n};
}
// The default value stands for "nothing typed", as with Ctrl+1, Alt with a keypad digit, or a
// letter beyond Latin-1.
constexpr KeyValue kSkip{};

// Rows pair each event with its press and table value. Keypad 7 without Num Lock arrives with the
// Home key code plus the keypad flag and gains Shift in its mods, while AltGr always comes out as
// Alt+Ctrl.
TEST(BrowserKeys, EventsToPressesAndCodes) {
    const Row rows[] = {
        {"c", keydown(67, 0, U'c'), KeyPress{Key::C, 0, U'c'}, code(99)},
        {"shift c", keydown(67, kShift, U'C'), KeyPress{Key::C, mod::kShift, U'C'}, code(67)},
        {"c with caps lock", keydown(67, kCaps, U'C'), KeyPress{Key::C, mod::kCapsLock, U'C'},
         code(67)},
        {"ctrl c is the control character", keydown(67, kCtrl, U'c'),
         KeyPress{Key::C, mod::kCtrl, 3}, code(3)},
        {"ctrl shift c", keydown(67, kCtrl | kShift, U'C'),
         KeyPress{Key::C, mod::kCtrl | mod::kShift, 3}, code(3)},
        {"alt c", keydown(67, kAlt, U'c'), KeyPress{Key::C, mod::kAlt, U'c'}, two(46)},
        {"F9 has no character", keydown(120, 0, 0), KeyPress{Key::F9, 0, 0}, two(67)},
        {"F1", keydown(112), KeyPress{Key::F1, 0, 0}, two(59)},
        {"enter delivers a carriage return", keydown(13), KeyPress{Key::Enter, 0, 13}, code(13)},
        {"keypad enter has no row", keydown(13, kPad), KeyPress{Key::NoRow, 0, 13}, code(13)},
        {"backspace", keydown(8), KeyPress{Key::Backspace, 0, 8}, code(8)},
        {"tab", keydown(9), KeyPress{Key::Tab, 0, 9}, code(9)},
        {"escape", keydown(27), KeyPress{Key::Esc, 0, 27}, code(27)},
        {"home of the navigation block", keydown(36), KeyPress{Key::Home, 0, 0}, two(71)},
        {"keypad 7 without num lock", keydown(36, kPad), KeyPress{Key::Keypad7, mod::kShift, 0},
         two(71)},
        {"keypad 7 with num lock", keydown(103, kPad | kNum, U'7'),
         KeyPress{Key::Keypad7, mod::kNumLock, U'7'}, code(55)},
        {"ctrl keypad 7 without num lock", keydown(36, kPad | kCtrl),
         KeyPress{Key::Keypad7, mod::kCtrl | mod::kShift, 0}, two(119)},
        {"keypad 5 without num lock", keydown(12, kPad), KeyPress{Key::Keypad5, mod::kShift, 0},
         two(76)},
        {"delete", keydown(46), KeyPress{Key::Delete, 0, 0}, two(83)},
        {"keypad delete with num lock lit is the point", keydown(46, kPad | kNum),
         KeyPress{Key::Delete, mod::kNumLock, 0}, code(46)},
        {"keypad divide", keydown(111, kPad, U'/'), KeyPress{Key::KeypadDivide, 0, U'/'}, code(47)},
        {"alt with a keypad digit types nothing", keydown(103, kPad | kNum | kAlt, U'7'),
         KeyPress{Key::Keypad7, mod::kAlt | mod::kNumLock, 0}, kSkip},
        {"AltGr with a keypad digit", keydown(103, kPad | kNum | kAltGr, U'7'),
         KeyPress{Key::Keypad7, mod::kAlt | mod::kCtrl | mod::kNumLock, U'7'}, code(55)},
        {"ctrl 1 types nothing", keydown(49, kCtrl, U'1'), KeyPress{Key::Digit1, mod::kCtrl, 0},
         kSkip},
        {"ctrl 6", keydown(54, kCtrl, U'6'), KeyPress{Key::Digit6, mod::kCtrl, 0}, code(30)},
        {"ctrl backslash", keydown(220, kCtrl, U'\\'), KeyPress{Key::Backslash, mod::kCtrl, 28},
         code(28)},
        {"AltGr is the alt cell, as on a console", keydown(81, kAltGr, U'@'),
         KeyPress{Key::Q, mod::kAlt | mod::kCtrl, U'@'}, two(16)},
        {"AltGr with ctrl and alt as a Windows browser reports it",
         keydown(69, kAltGr | kCtrl | kAlt, U'\u20AC'),
         KeyPress{Key::E, mod::kAlt | mod::kCtrl, U'\u20AC'}, two(18)},
        {"a letter beyond Latin-1 gives nothing", keydown(65, 0, U'\u03B1'),
         KeyPress{Key::A, 0, U'\u03B1'}, kSkip},
        {"an accented letter of Latin-1", keydown(222, 0, U'\u00E0'),
         KeyPress{Key::Apostrophe, 0, 0xE0}, code(39)},
        {"a key without a row gives its character", keydown(226, 0, U'<'),
         KeyPress{Key::NoRow, 0, U'<'}, code(60)},
        {"a pasted character", keydown(0, 0, U'\u00E8'), KeyPress{Key::NoRow, 0, 0xE8}, code(0xE8)},
        {"firefox's semicolon", keydown(59, 0, U';'), KeyPress{Key::Semicolon, 0, U';'}, code(59)},
        {"firefox's equals", keydown(61, kShift, U'+'), KeyPress{Key::Equals, mod::kShift, U'+'},
         code(43)},
        {"firefox's minus", keydown(173, kCtrl, U'-'), KeyPress{Key::Minus, mod::kCtrl, 0},
         code(31)},
        {"meta counts for nothing", keydown(67, held::kMeta, U'c'), KeyPress{Key::C, 0, U'c'},
         code(99)},
        {"a release", BrowserKey{false, 67, 0, U'c'}, std::nullopt, kSkip},
        {"shift alone", keydown(16, kShift), std::nullopt, kSkip},
        {"caps lock alone", keydown(20, kCaps), std::nullopt, kSkip},
        {"AltGraph alone", keydown(225, kAltGr), KeyPress{Key::NoRow, mod::kAlt | mod::kCtrl, 0},
         kSkip},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<KeyPress> press = pressFromEvent(consoleEventOf(row.key));
        // Presence is asserted first, so the test stops before `row.press` could be dereferenced
        // when it is empty.
        ASSERT_EQ(press.has_value(), row.press.has_value());
        if (!press) continue;
        // Keys are compared as integers so a failure prints numbers rather than enum values.
        EXPECT_EQ(static_cast<int>(press->key), static_cast<int>(row.press->key));
        EXPECT_EQ(press->mods, row.press->mods);
        EXPECT_EQ(static_cast<std::uint32_t>(press->delivered),
                  static_cast<std::uint32_t>(row.press->delivered));
        // Only rows that give a press reach the key table.
        EXPECT_EQ(lookupKey(*press), row.value);
    }
}

// The navigation-block arrow and Insert, keypad Enter and keypad divide set `con::kEnhanced`; the
// keypad arrow, plain Enter and a letter do not.
TEST(BrowserKeys, TheEnhancedFlagFollowsTheKeypad) {
    const struct {
        const char* name;
        BrowserKey key;
        bool enhanced;
    } rows[] = {
        {"arrow of the navigation block", keydown(38), true},
        {"arrow of the keypad", keydown(38, kPad), false},
        {"insert", keydown(45), true},
        {"enter", keydown(13), false},
        {"keypad enter", keydown(13, kPad), true},
        {"keypad divide", keydown(111, kPad), true},
        {"a letter", keydown(65), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ((consoleEventOf(row.key).controlKeyState & con::kEnhanced) != 0, row.enhanced);
    }
}

TEST(BrowserKeys, FromThePagesFields) {
    // The four fields are read in order as down, keyCode, flags and character; a character beyond
    // Latin-1 must survive unchanged.
    const std::int32_t fields[BrowserKey::kFields] = {
        1, 120, static_cast<std::int32_t>(kShift | kPad), 0x20AC};
    const BrowserKey key = BrowserKey::fromFields(fields);
    EXPECT_TRUE(key.down);
    EXPECT_EQ(key.keyCode, 120);
    EXPECT_EQ(key.flags, kShift | kPad);
    EXPECT_EQ(static_cast<std::uint32_t>(key.key), 0x20ACu);
}

// `encodeUtf8` returns how many bytes it wrote, at most four, so the string takes exactly those
// bytes.
std::string utf8(char32_t c) {
    char out[4];
    return {out, encodeUtf8(c, out)};
}

// Each pair of cases straddles a length boundary: 0x7F and 0x80 go from one byte to two, and 0x7FF
// and 0x800 from two to three. A surrogate or a value past 0x10FFFF gives no bytes.
TEST(BrowserKeys, Utf8) {
    EXPECT_EQ(utf8(U'a'), "a");
    EXPECT_EQ(utf8(0x7F), "\x7f");
    EXPECT_EQ(utf8(0x80), "\xc2\x80");
    EXPECT_EQ(utf8(0xE0), "\xc3\xa0");
    EXPECT_EQ(utf8(0x7FF), "\xdf\xbf");
    EXPECT_EQ(utf8(0x800), "\xe0\xa0\x80");
    EXPECT_EQ(utf8(0xFFFD), "\xef\xbf\xbd");
    EXPECT_EQ(utf8(0x1F600), "\xf0\x9f\x98\x80");
    EXPECT_EQ(utf8(0x10FFFF), "\xf4\x8f\xbf\xbf");
    EXPECT_EQ(utf8(0xD800), "");
    EXPECT_EQ(utf8(0x110000), "");
}

// `forTerminal` may hand its output over in several pieces; only their joined result is compared.
std::string forTerminalOf(std::string_view bytes) {
    std::string out;
    forTerminal(bytes, [&out](std::string_view piece) { out += piece; });
    return out;
}

// A line feed becomes CR LF, and other control bytes, NUL included, pass unchanged. Bytes 0x80 to
// 0x9F become the replacement character EF BF BD, while 0xA0 to 0xFF are read as Latin-1 and
// encoded, so 0xE8 becomes C3 A8.
TEST(BrowserKeys, WhatTheTerminalIsHanded) {
    EXPECT_EQ(forTerminalOf("si"), "si");
    EXPECT_EQ(forTerminalOf("\n\n\t\tab\n"), "\r\n\r\n\t\tab\r\n");
    EXPECT_EQ(forTerminalOf("\x07\x1b\r\x7f"), "\x07\x1b\r\x7f");
    EXPECT_EQ(forTerminalOf(std::string_view("\0", 1)), std::string("\0", 1));
    EXPECT_EQ(forTerminalOf("\x80\x9f"), "\xef\xbf\xbd\xef\xbf\xbd");
    EXPECT_EQ(forTerminalOf("\xa0\xe0\xff"), "\xc2\xa0\xc3\xa0\xc3\xbf");
    EXPECT_EQ(forTerminalOf("a\xe8\nb"), "a\xc3\xa8\r\nb");
    EXPECT_EQ(forTerminalOf(""), "");
}

// The echo is already UTF-8, so only the line feed changes; the C3 A8 pair must not be encoded a
// second time.
TEST(BrowserKeys, TheEchoIsAlreadyUtf8) {
    std::string out;
    echoForTerminal("\xc3\xa8\b \b\n", [&out](std::string_view piece) { out += piece; });
    EXPECT_EQ(out, "\xc3\xa8\b \b\r\n");
}

}  // namespace
}  // namespace basedrill::web
