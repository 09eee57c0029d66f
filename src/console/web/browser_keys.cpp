#include "console/web/browser_keys.h"

namespace basedrill::web {

namespace {

// Virtual-key codes that the conversion looks at.
constexpr std::uint16_t kBack = 0x08, kTab = 0x09, kClear = 0x0C, kReturn = 0x0D, kEscape = 0x1B,
                        kPrior = 0x21, kDown = 0x28, kInsert = 0x2D, kDelete = 0x2E,
                        kNumpad0 = 0x60, kDivide = 0x6F, kOem1 = 0xBA, kOemPlus = 0xBB,
                        kOemMinus = 0xBD;

// Firefox's own keyCodes for three punctuation keys, and the Windows codes they stand for.
struct Renumbered {
    std::uint16_t firefox;
    std::uint16_t windows;
};
constexpr Renumbered kFirefoxCodes[] = {{59, kOem1}, {61, kOemPlus}, {173, kOemMinus}};

// Page Up to Down, Insert and Delete, and the keypad 5 without Num Lock (Clear).
bool isNavigation(std::uint16_t code) {
    return (code >= kPrior && code <= kDown) || code == kInsert || code == kDelete ||
           code == kClear;
}

bool enhanced(std::uint16_t code, bool numpad) {
    if (isNavigation(code)) return !numpad;
    if (code == kReturn || code == kDivide) return numpad;
    return false;
}

// What a console delivers for a key held with Ctrl: the control character of a letter or of
// @ [ \ ] ^ _ (Ctrl+2 and Ctrl+6 type @ and ^ shifted, and deliver 0 and 30), else nothing.
char32_t withCtrl(char32_t c) {
    if (c >= U'a' && c <= U'z') return c - U'a' + 1;
    if (c >= U'@' && c <= U'_') return c - U'@';
    return 0;
}

bool isKeypadDigit(std::uint16_t code) {
    return code >= kNumpad0 && code <= kNumpad0 + 9;
}

char32_t namedKeyCharacter(std::uint16_t code) {
    switch (code) {
        case kBack:
        case kTab:
        case kReturn:
        case kEscape:
            return code;
        default:
            return 0;
    }
}

}  // namespace

BrowserKey BrowserKey::fromFields(const std::int32_t (&fields)[kFields]) {
    BrowserKey key;
    key.down = fields[0] != 0;
    key.keyCode = static_cast<std::uint16_t>(fields[1]);
    key.flags = static_cast<std::uint32_t>(fields[2]);
    key.key = static_cast<char32_t>(fields[3]);
    return key;
}

ConsoleEvent consoleEventOf(const BrowserKey& key) {
    ConsoleEvent event;
    event.keyDown = key.down;
    event.virtualKey = key.keyCode;
    for (const Renumbered& r : kFirefoxCodes) {
        if (key.keyCode == r.firefox) event.virtualKey = r.windows;
    }

    const auto is = [&key](std::uint32_t flag) { return (key.flags & flag) != 0; };
    std::uint32_t state = 0;
    if (is(held::kShift)) state |= con::kShift;
    if (is(held::kCtrl)) state |= con::kLeftCtrl;
    if (is(held::kAlt)) state |= con::kLeftAlt;
    if (is(held::kAltGraph)) state |= con::kRightAlt | con::kLeftCtrl;
    if (is(held::kCapsLock)) state |= con::kCapsLock;
    if (is(held::kNumLock)) state |= con::kNumLock;
    if (enhanced(event.virtualKey, is(held::kNumpad))) state |= con::kEnhanced;
    event.controlKeyState = state;

    char32_t c = key.key != 0 ? key.key : namedKeyCharacter(event.virtualKey);
    if (is(held::kCtrl) && !is(held::kAltGraph) && key.key != 0) c = withCtrl(key.key);
    // A console composes a character code from the keypad's digits typed with Alt, and their
    // presses deliver nothing; the page composes nothing, and so types nothing either.
    if (is(held::kAlt) && !is(held::kAltGraph) && isKeypadDigit(event.virtualKey)) c = 0;
    event.character = c;
    return event;
}

std::size_t encodeUtf8(char32_t c, char (&out)[4]) {
    const auto byte = [](char32_t v) { return static_cast<char>(static_cast<unsigned char>(v)); };
    if (c < 0x80) {
        out[0] = byte(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = byte(0xC0 | (c >> 6));
        out[1] = byte(0x80 | (c & 0x3F));
        return 2;
    }
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 0;
    if (c < 0x10000) {
        out[0] = byte(0xE0 | (c >> 12));
        out[1] = byte(0x80 | ((c >> 6) & 0x3F));
        out[2] = byte(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = byte(0xF0 | (c >> 18));
    out[1] = byte(0x80 | ((c >> 12) & 0x3F));
    out[2] = byte(0x80 | ((c >> 6) & 0x3F));
    out[3] = byte(0x80 | (c & 0x3F));
    return 4;
}

}  // namespace basedrill::web
