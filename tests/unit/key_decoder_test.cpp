// The key table lookup and the terminal byte decoder. Decoder rows are fed whole and then one
// byte at a time: a sequence split across reads must still be one press.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/key_decoder.h"
#include "console/key_table.h"

namespace basedrill {
namespace {

using namespace std::string_view_literals;
using Kind = DecoderEvent::Kind;

// Short names for the modifier bits, used both to build expected presses and to print them.
constexpr std::uint8_t kS = mod::kShift;
constexpr std::uint8_t kA = mod::kAlt;
constexpr std::uint8_t kC = mod::kCtrl;
constexpr std::uint8_t kCaps = mod::kCapsLock;
constexpr std::uint8_t kNum = mod::kNumLock;

// A key table value that is a single code, printed as the plain number.
constexpr KeyValue code(int n) {
    return {KeyValue::Kind::Code, n};
}
// A two-part key table value, printed as 0, a comma and the number; for example Alt+C is 0,46.
constexpr KeyValue two(int n) {
    return {KeyValue::Kind::TwoPart, n};
}
// The value of a press whose character the table cannot hold, such as one past 255 (see the euro
// sign and Cyrillic rows); printed as skip.
constexpr KeyValue kNothing{KeyValue::Kind::Skip, 0};

// ---------------------------------------------------------------------------------------------
// Readable descriptions, so that a failing row shows what came out.

// clang-format off
constexpr const char* kKeyNames[] = {
    "NoRow", "Backspace", "Tab", "Enter", "Esc", "Space",
    "Digit0", "Digit1", "Digit2", "Digit3", "Digit4",
    "Digit5", "Digit6", "Digit7", "Digit8", "Digit9",
    "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
    "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z",
    "Home", "Up", "PageUp", "Left", "Right", "End", "Down", "PageDown", "Insert", "Delete",
    "Keypad0", "Keypad1", "Keypad2", "Keypad3", "Keypad4",
    "Keypad5", "Keypad6", "Keypad7", "Keypad8", "Keypad9",
    "KeypadMultiply", "KeypadPlus", "KeypadMinus", "KeypadDivide", "KeypadDecimal",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
    "Backslash", "Slash", "Minus", "Equals", "LeftBracket", "RightBracket",
    "Semicolon", "Apostrophe", "Comma", "Period", "Backquote",
};
// clang-format on
static_assert(std::size(kKeyNames) == static_cast<std::size_t>(Key::Backquote) + 1);

// Spells a press as its key name, then each set modifier in the fixed order Shift, Alt, Ctrl, Caps
// Lock, Num Lock, then the delivered code point. For example ESC C reads C+Shift+Alt U+0043. A key
// past the name table prints as ?, so a new Key value shows up instead of indexing out of range.
std::string describe(const KeyPress& p) {
    const auto index = static_cast<std::size_t>(p.key);
    std::string s = index < std::size(kKeyNames) ? kKeyNames[index] : "?";
    if (p.mods & kS) s += "+Shift";
    if (p.mods & kA) s += "+Alt";
    if (p.mods & kC) s += "+Ctrl";
    if (p.mods & kCaps) s += "+CapsLock";
    if (p.mods & kNum) s += "+NumLock";
    char cp[16];
    // Sixteen bytes hold " U+" with up to eight hex digits and the terminator, so even a full
    // 32-bit value fits.
    std::snprintf(cp, sizeof cp, " U+%04X", static_cast<unsigned>(p.delivered));
    return s + cp;
}

// Prints a key table value in the shape the rows are written in: skip, a plain code, or 0,n for a
// two-part value.
std::string describe(const KeyValue& v) {
    switch (v.kind) {
        case KeyValue::Kind::Skip:
            return "skip";
        case KeyValue::Kind::Code:
            return std::to_string(v.code);
        case KeyValue::Kind::TwoPart:
            return "0," + std::to_string(v.code);
    }
    return "?";
}

std::string kindName(Kind kind) {
    switch (kind) {
        case Kind::Empty:
            return "Empty";
        case Kind::NeedMore:
            return "NeedMore";
        case Kind::Press:
            return "Press";
    }
    return "?";
}

// A press as its key table value; any other event by its kind.
std::string valueOf(const DecoderEvent& e) {
    // Presses go through lookupKey, so a row checks the whole path from bytes to key table value.
    if (e.kind == Kind::Press) return describe(lookupKey(e.press));
    return kindName(e.kind);
}

// The exact press, for rows where the key, modifiers or delivered character matter; any other
// event prints by its kind.
std::string pressOf(const DecoderEvent& e) {
    if (e.kind == Kind::Press) return describe(e.press);
    return valueOf(e);
}

// Joins descriptions with a bar, so a row's whole output is one string and a mismatch shows every
// event side by side.
template <typename T, typename F>
std::string join(const std::vector<T>& items, F describeOne) {
    std::string s;
    for (const T& item : items)
        s += (s.empty() ? "" : " | ") + describeOne(item);
    return s;
}

// Decoded events turn into values through lookupKey, while expected rows are values already; both
// end in the same string form for comparison.
std::string values(const std::vector<DecoderEvent>& events) {
    return join(events, valueOf);
}
std::string presses(const std::vector<DecoderEvent>& events) {
    return join(events, pressOf);
}
std::string values(const std::vector<KeyValue>& v) {
    return join(v, [](const KeyValue& x) { return describe(x); });
}

// ---------------------------------------------------------------------------------------------
// Feeding.

struct Feeding {
    const char* name;
    std::size_t chunk;  // bytes per feed; 0 feeds everything at once
};
// Each row runs once with all its bytes in one feed and once a byte per feed, so every sequence is
// also seen split at each of its positions.
constexpr Feeding kFeedings[] = {{"fed whole", 0}, {"fed byte by byte", 1}};

struct Fed {
    std::vector<DecoderEvent> events;  // every event other than Empty and NeedMore
    Kind end = Kind::Empty;            // what next() said once it had nothing more
};

// Feeds `bytes` in chunks, and after every feed takes events until the decoder has none.
Fed feedAll(KeyDecoder& decoder, std::string_view bytes, std::size_t chunk) {
    Fed run;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // With a chunk of 1, a sequence such as ESC [ A arrives as three feeds and must wait in
        // the decoder as NeedMore between them.
        std::size_t n = chunk == 0 ? bytes.size() - pos : std::min(chunk, bytes.size() - pos);
        // feed may take fewer bytes than offered, at most room(), so pos advances only by what it
        // took.
        n = decoder.feed(reinterpret_cast<const unsigned char*>(bytes.data() + pos), n);
        // A feed that takes nothing would loop forever; the failure ends the row instead.
        if (n == 0) {
            ADD_FAILURE() << "the decoder took no byte at offset " << pos;
            break;
        }
        pos += n;
        // Draining after every feed frees room before the next one. end keeps the last kind seen,
        // so a row left at NeedMore shows an unfinished sequence.
        for (;;) {
            const DecoderEvent e = decoder.next();
            if (e.kind == Kind::Empty || e.kind == Kind::NeedMore) {
                run.end = e.kind;
                break;
            }
            run.events.push_back(e);
        }
    }
    return run;
}

// Feeds everything in one call and requires all of it to be taken. A fatal assertion returns only
// from this helper, so the calling test goes on after a failure.
void feedBytes(KeyDecoder& decoder, std::string_view bytes) {
    ASSERT_EQ(decoder.feed(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
              bytes.size());
}

// ---------------------------------------------------------------------------------------------
// Decoder tables: bytes and the key table values they give.

struct ValueRow {
    const char* name;
    std::string_view bytes;
    // Empty for bytes that make no press.
    std::vector<KeyValue> expected;
};

// Every row and feeding gets a fresh decoder with the traits set before any byte, so nothing
// pending from one run leaks into the next.
void checkValueRows(const std::vector<ValueRow>& rows, const TerminalTraits& traits = {}) {
    for (const ValueRow& row : rows) {
        SCOPED_TRACE(row.name);
        for (const Feeding& feeding : kFeedings) {
            SCOPED_TRACE(feeding.name);
            KeyDecoder decoder;
            decoder.setTraits(traits);
            const Fed run = feedAll(decoder, row.bytes, feeding.chunk);
            EXPECT_EQ(values(run.events), values(row.expected));
            // Empty rather than NeedMore at the end means no byte is left waiting for a sequence
            // to finish.
            EXPECT_EQ(kindName(run.end), "Empty") << "the bytes must be used up";
        }
    }
}

// The rows split "\x1b" "c" to end the hex escape; formatting would put the halves on two lines.
// clang-format off
TEST(KeyDecoder, KeysTheDrillReliesOnGiveTheirCodes) {
    // The keys the drill's runs use (c and C, Ctrl+C, Alt+C, F9 and F1) in the forms several
    // terminals send, plus kitty reports, where a release yields nothing. C with Caps Lock arrives
    // as the same byte as Shift+C and gives the same 67.
    checkValueRows({
        {"c", "c", {code(99)}},
        {"Shift+C", "C", {code(67)}},
        {"c with Caps Lock (the terminal sends C)", "C", {code(67)}},
        {"Ctrl+C", "\x03", {code(3)}},
        {"Alt+C", "\x1b" "c", {two(46)}},
        {"F9", "\x1b[20~", {two(67)}},
        {"F1 xterm", "\x1bOP", {two(59)}},
        {"F1 rxvt", "\x1b[11~", {two(59)}},
        {"F1 Linux console", "\x1b[[A", {two(59)}},
        {"kitty Ctrl+c", "\x1b[99;5u", {code(3)}},
        {"kitty Caps Lock+Shift+c, flags 31", "\x1b[99;66;99u", {code(67)}},
        {"kitty Delete with Num Lock", "\x1b[3;129~", {code(46)}},
        {"kitty release of c", "\x1b[99;1:3u", {}},
    });
    // A bare CSI P under the default traits, where it is F1; with stEditingKeys set the same bytes
    // are Delete (see StEditingKeys).
    checkValueRows({{"F1 kitty", "\x1b[P", {two(59)}}});
}
// clang-format on

TEST(KeyDecoder, PrintableAndControlBytes) {
    // Printable bytes give their own code, and control bytes give the Ctrl cell of their key, so
    // 0x01 is Ctrl+A with 1. The NUL row needs the sv suffix, because a plain literal turned into
    // a string_view would stop at the NUL and feed nothing. Under the default traits both DEL and
    // 0x08 give 8.
    checkValueRows({
        {"lower-case letter", "z", {code(122)}},
        {"digit", "0", {code(48)}},
        {"shifted digit", "!", {code(33)}},
        {"space", " ", {code(32)}},
        {"tilde", "~", {code(126)}},
        {"question mark", "?", {code(63)}},
        {"backslash", "\\", {code(92)}},
        {"Ctrl+Space", "\x00"sv, {two(3)}},
        {"Ctrl+A", "\x01", {code(1)}},
        {"Ctrl+Z", "\x1a", {code(26)}},
        {"Tab", "\t", {code(9)}},
        {"Enter", "\r", {code(13)}},
        {"Ctrl+J", "\n", {code(10)}},
        {"Ctrl+\\", "\x1c", {code(28)}},
        {"Ctrl+]", "\x1d", {code(29)}},
        {"Ctrl+6", "\x1e", {code(30)}},
        {"Ctrl+-", "\x1f", {code(31)}},
        {"Backspace (erase byte DEL)", "\x7f", {code(8)}},
        {"Ctrl+H", "\x08", {code(8)}},
    });
}

// The rows split "\x1b" "c" to end the hex escape; formatting would put the halves on two lines.
// clang-format off
TEST(KeyDecoder, EscPrefixAddsAlt) {
    // ESC before a key adds Alt, and Alt's cell outranks Ctrl and Shift, so ESC c, ESC C and ESC
    // 0x03 all give 0,46. A row whose Alt cell is a plain code keeps it (Alt+Space is 32), and a
    // key without a row keeps its character (ESC à gives 224). ESC ESC before a whole sequence is
    // rxvt's Alt form of that key; before a plain byte it is Alt+Esc, followed by that byte as a
    // key of its own.
    checkValueRows({
        {"Alt+Shift+C", "\x1b" "C", {two(46)}},
        {"Alt+Backspace", "\x1b\x7f", {two(14)}},
        {"Ctrl+Alt+Backspace", "\x1b\x08", {two(14)}},
        {"Alt+Space", "\x1b ", {code(32)}},
        {"Alt+1", "\x1b" "1", {two(120)}},
        {"Alt+Shift+1", "\x1b!", {two(120)}},
        {"Alt+0", "\x1b" "0", {two(129)}},
        {"Alt+Shift+0", "\x1b)", {two(129)}},
        {"Alt+Tab", "\x1b\t", {two(165)}},
        {"Alt+Enter", "\x1b\r", {two(166)}},
        {"Ctrl+Alt+C", "\x1b\x03", {two(46)}},
        {"Ctrl+Alt+Space", "\x1b\x00"sv, {code(32)}},
        {"Alt+-", "\x1b-", {two(130)}},
        {"Alt+=", "\x1b=", {two(131)}},
        {"Alt+;", "\x1b;", {two(39)}},
        {"Alt+'", "\x1b'", {two(40)}},
        {"Alt+,", "\x1b,", {two(51)}},
        {"Alt+.", "\x1b.", {two(52)}},
        {"Alt+/", "\x1b/", {two(53)}},
        {"Alt+backquote", "\x1b`", {two(41)}},
        {"Alt+\\", "\x1b\\", {two(43)}},
        {"Alt+]", "\x1b]", {two(27)}},
        {"Alt+Shift+[", "\x1b{", {two(26)}},
        {"Alt+accented letter (no row: its character)", "\x1b\xc3\xa0", {code(224)}},
        {"rxvt Alt+Up", "\x1b\x1b[A", {two(152)}},
        {"rxvt Alt+Up, application cursor mode", "\x1b\x1bOA", {two(152)}},
        {"rxvt Alt+F9", "\x1b\x1b[20~", {two(112)}},
        {"Alt+Esc, then a letter", "\x1b\x1b" "c", {two(1), code(99)}},
        {"Alt+Esc, then Alt+C", "\x1b\x1b\x1b" "c", {two(1), two(46)}},
    });
}
// clang-format on

TEST(KeyDecoder, CursorAndEditingKeys) {
    // CSI 1;m with a letter final carries its modifiers as 1 plus the bits: 2 is Shift, 3 Alt, 5
    // Ctrl, 6 Ctrl+Shift and 7 Ctrl+Alt. The cell follows the table's precedence, so
    // Ctrl+Shift+Down is Ctrl's 145 and Ctrl+Alt+Right Alt's 157. On rows whose Shift cell is the
    // plain value, Shift changes nothing. Home and End come in four forms each, all giving the
    // same value.
    checkValueRows({
        {"Up", "\x1b[A", {two(72)}},
        {"Down", "\x1b[B", {two(80)}},
        {"Right", "\x1b[C", {two(77)}},
        {"Left", "\x1b[D", {two(75)}},
        {"Up, application mode", "\x1bOA", {two(72)}},
        {"Left, application mode", "\x1bOD", {two(75)}},
        {"Ctrl+Up", "\x1b[1;5A", {two(141)}},
        {"Alt+Left", "\x1b[1;3D", {two(155)}},
        {"Shift+Right is plain Right", "\x1b[1;2C", {two(77)}},
        {"Ctrl+Shift+Down", "\x1b[1;6B", {two(145)}},
        {"Ctrl+Alt+Right", "\x1b[1;7C", {two(157)}},
        {"modifier bit 8 (Super; Meta of a legacy Meta key) adds nothing", "\x1b[1;9A", {two(72)}},
        {"Home", "\x1b[H", {two(71)}},
        {"Home, application mode", "\x1bOH", {two(71)}},
        {"Home as Find (tmux, Linux)", "\x1b[1~", {two(71)}},
        {"Home, rxvt", "\x1b[7~", {two(71)}},
        {"Ctrl+Home", "\x1b[1;5H", {two(119)}},
        {"End", "\x1b[F", {two(79)}},
        {"End, application mode", "\x1bOF", {two(79)}},
        {"End as Select (tmux, Linux)", "\x1b[4~", {two(79)}},
        {"End, rxvt", "\x1b[8~", {two(79)}},
        {"Alt+End", "\x1b[1;3F", {two(159)}},
        {"Insert", "\x1b[2~", {two(82)}},
        {"Delete", "\x1b[3~", {two(83)}},
        {"Page Up", "\x1b[5~", {two(73)}},
        {"Page Down", "\x1b[6~", {two(81)}},
        {"Ctrl+Insert", "\x1b[2;5~", {two(146)}},
        {"Ctrl+Delete", "\x1b[3;5~", {two(147)}},
        {"Ctrl+Alt+Delete", "\x1b[3;7~", {two(163)}},
        {"Shift+Page Up", "\x1b[5;2~", {two(73)}},
        {"Alt+Page Down", "\x1b[6;3~", {two(161)}},
        {"Shift+Tab", "\x1b[Z", {two(15)}},
    });
}

TEST(KeyDecoder, FunctionKeys) {
    // F1 to F4 each come in four families: SS3 letter, rxvt tilde number, Linux ESC [ [ letter and
    // kitty CSI letter. F5 and up use tilde numbers with gaps at 16 and 22, which are no key.
    // Tilde numbers 25 to 34, skipping 27 and 30, are F13 to F20 and give the Shift cells of F3 to
    // F10. CSI 1;5R is Ctrl+F3 although it has a cursor report's shape; the report 24;80R gives
    // nothing.
    checkValueRows({
        {"F2 xterm", "\x1bOQ", {two(60)}},
        {"F3 xterm", "\x1bOR", {two(61)}},
        {"F4 xterm", "\x1bOS", {two(62)}},
        {"F2 rxvt", "\x1b[12~", {two(60)}},
        {"F3 rxvt", "\x1b[13~", {two(61)}},
        {"F4 rxvt", "\x1b[14~", {two(62)}},
        {"F2 Linux", "\x1b[[B", {two(60)}},
        {"F3 Linux", "\x1b[[C", {two(61)}},
        {"F4 Linux", "\x1b[[D", {two(62)}},
        {"F5 Linux", "\x1b[[E", {two(63)}},
        {"F2 kitty", "\x1b[Q", {two(60)}},
        {"F3 kitty", "\x1b[R", {two(61)}},
        {"F4 kitty", "\x1b[S", {two(62)}},
        {"F1 kitty, explicit 1", "\x1b[1P", {two(59)}},
        {"F5", "\x1b[15~", {two(63)}},
        {"F6", "\x1b[17~", {two(64)}},
        {"F7", "\x1b[18~", {two(65)}},
        {"F8", "\x1b[19~", {two(66)}},
        {"F10", "\x1b[21~", {two(68)}},
        {"F11", "\x1b[23~", {two(133)}},
        {"F12", "\x1b[24~", {two(134)}},
        {"Shift+F1", "\x1b[1;2P", {two(84)}},
        {"Ctrl+F1", "\x1b[1;5P", {two(94)}},
        {"Alt+F4", "\x1b[1;3S", {two(107)}},
        {"Ctrl+F3 (same shape as a cursor report)", "\x1b[1;5R", {two(96)}},
        {"Shift+F9", "\x1b[20;2~", {two(92)}},
        {"Ctrl+F9", "\x1b[20;5~", {two(102)}},
        {"Alt+F9", "\x1b[20;3~", {two(112)}},
        {"Ctrl+Shift+F10", "\x1b[21;6~", {two(103)}},
        {"Shift+F11", "\x1b[23;2~", {two(135)}},
        {"Ctrl+F12", "\x1b[24;5~", {two(138)}},
        {"Alt+Shift+F12", "\x1b[24;4~", {two(140)}},
        {"F13 is Shift+F3 (rxvt, Linux)", "\x1b[25~", {two(86)}},
        {"F14 is Shift+F4", "\x1b[26~", {two(87)}},
        {"F15 is Shift+F5", "\x1b[28~", {two(88)}},
        {"F16 is Shift+F6", "\x1b[29~", {two(89)}},
        {"F17 is Shift+F7", "\x1b[31~", {two(90)}},
        {"F18 is Shift+F8", "\x1b[32~", {two(91)}},
        {"F19 is Shift+F9", "\x1b[33~", {two(92)}},
        {"F20 is Shift+F10", "\x1b[34~", {two(93)}},
    });
}

// rxvt marks modifiers in the final byte: $ for Shift, ^ for Ctrl and @ for Ctrl+Shift. Arrows use
// lower-case finals, after CSI for Shift and after SS3 for Ctrl. Each gives the same value as that
// key and modifier in xterm form; Ctrl+Up is 141 both ways.
TEST(KeyDecoder, RxvtModifierFinals) {
    checkValueRows({
        {"Shift+Insert", "\x1b[2$", {two(82)}},
        {"Ctrl+Delete", "\x1b[3^", {two(147)}},
        {"Ctrl+Shift+Delete", "\x1b[3@", {two(147)}},
        {"Shift+Home", "\x1b[7$", {two(71)}},
        {"Ctrl+End", "\x1b[8^", {two(117)}},
        {"Ctrl+Page Up", "\x1b[5^", {two(132)}},
        {"Ctrl+F1", "\x1b[11^", {two(94)}},
        {"Shift+F11", "\x1b[23$", {two(135)}},
        {"Ctrl+F12", "\x1b[24^", {two(138)}},
        {"Ctrl+Shift+F3", "\x1b[25^", {two(96)}},
        {"Shift+Up", "\x1b[a", {two(72)}},
        {"Shift+Down", "\x1b[b", {two(80)}},
        {"Shift+Right", "\x1b[c", {two(77)}},
        {"Shift+Left", "\x1b[d", {two(75)}},
        {"Ctrl+Up", "\x1bOa", {two(141)}},
        {"Ctrl+Down", "\x1bOb", {two(145)}},
        {"Ctrl+Right", "\x1bOc", {two(116)}},
        {"Ctrl+Left", "\x1bOd", {two(115)}},
    });
}

// st, in its default keypad mode, sends its own forms for the editing keys; in application keypad
// mode the usual ones. Its keypad keys with Num Lock off send what the editing key on them sends.
TEST(KeyDecoder, StEditingKeys) {
    // With stEditingKeys set, st's own editing-key forms decode as those keys, so ESC [ P is
    // Delete rather than F1. The CSI tilde and letter forms st sends in application modes still
    // work. Here ESC [ M followed by a control byte is Ctrl+Delete, not a mouse report.
    TerminalTraits st;
    st.stEditingKeys = true;
    checkValueRows(
        {
            {"Delete (and keypad Delete with Num Lock off)", "\x1b[P", {two(83)}},
            {"Shift+Delete", "\x1b[2K", {two(83)}},
            {"Ctrl+Delete, then a control byte", "\x1b[M\x03", {two(147), code(3)}},
            {"Insert", "\x1b[4h", {two(82)}},
            {"Shift+Insert", "\x1b[4l", {two(82)}},
            {"Ctrl+Insert", "\x1b[L", {two(146)}},
            {"Home", "\x1b[H", {two(71)}},
            {"Shift+Home", "\x1b[2J", {two(71)}},
            {"End", "\x1b[4~", {two(79)}},
            {"Shift+End", "\x1b[K", {two(79)}},
            {"Ctrl+End", "\x1b[J", {two(117)}},
            {"Delete twice", "\x1b[P\x1b[P", {two(83), two(83)}},
            {"Home, application cursor mode", "\x1b[1~", {two(71)}},
            {"Shift+Home, application cursor mode", "\x1b[1;2H", {two(71)}},
            {"Insert, application keypad mode", "\x1b[2~", {two(82)}},
            {"Shift+Insert, application keypad mode", "\x1b[2;2~", {two(82)}},
            {"Ctrl+Insert, application keypad mode", "\x1b[2;5~", {two(146)}},
            {"Delete, application keypad mode", "\x1b[3~", {two(83)}},
            {"Shift+Delete, application keypad mode", "\x1b[3;2~", {two(83)}},
            {"Ctrl+Delete, application keypad mode", "\x1b[3;5~", {two(147)}},
            {"Shift+End, application keypad mode", "\x1b[1;2F", {two(79)}},
            {"Ctrl+End, application keypad mode", "\x1b[1;5F", {two(117)}},
            {"keypad Up, application keypad mode (as rxvt: keypad 8)", "\x1bOx", {code(56)}},
            {"keypad 5 with Num Lock off", "\x1b[E", {two(76)}},
        },
        st);
}

TEST(KeyDecoder, StFormsThatAreNoStKey) {
    // Near-misses of st's shapes under the default traits. An extra field, a missing or different
    // number, a sub-parameter or a private marker leaves no press, and CSI 1 P stays F1.
    checkValueRows({
        {"CSI 1 P is F1", "\x1b[1P", {two(59)}},
        {"CSI 1;2 P is Shift+F1", "\x1b[1;2P", {two(84)}},
        {"CSI 4 h with a modifier field", "\x1b[4;5h", {}},
        {"CSI h without 4", "\x1b[h", {}},
        {"CSI 3 h", "\x1b[3h", {}},
        {"CSI 1 K", "\x1b[1K", {}},
        {"CSI 2 L", "\x1b[2L", {}},
        {"CSI ? 4 h", "\x1b[?4h", {}},
        {"CSI 4:1 h", "\x1b[4:1h", {}},
    });
    // Outside st a bare CSI P is F1, as the kitty keyboard protocol sends it; st's other forms
    // clash with no other terminal's keys and stay st's.
    checkValueRows({
        {"bare CSI P", "\x1b[P", {two(59)}},
        {"CSI 4 h", "\x1b[4h", {two(82)}},
        {"CSI 2 K", "\x1b[2K", {two(83)}},
    });
}

// A mouse report in the X10 form is ESC [ M and three bytes of 32 or more, sent at once. st sends
// ESC [ M alone for Ctrl+Delete: any other byte after it, or the end of the Esc wait, makes it
// that key. The other report forms have a final byte of their own.
TEST(KeyDecoder, MouseReportsAreSkippedWhole) {
    // Each row ends in x or another key, so the report must be consumed to its last byte with
    // decoding going on after it; the report whose bytes spell CCC shows none of them leaks out as
    // a key. When one of the three bytes after ESC [ M is below 32, ESC [ M is Ctrl+Delete and the
    // bytes after it are keys. In ESC [ M c c ESC c the third byte is ESC, giving Ctrl+Delete, c,
    // c and Alt+C.
    checkValueRows({
        {"X10 button 1 press at column 1, row 1", "\x1b[M !!x", {code(120)}},
        {"X10 release", "\x1b[M#!!x", {code(120)}},
        {"X10 report whose bytes look like C C C", "\x1b[MCCCx", {code(120)}},
        {"X10 wheel up far right", "\x1b[M`\xff\x7fx", {code(120)}},
        {"two X10 reports", "\x1b[M !!\x1b[M#!!x", {code(120)}},
        {"X10 report between two keys", "c\x1b[M !!C", {code(99), code(67)}},
        {"SGR press", "\x1b[<0;10;20Mx", {code(120)}},
        {"SGR release", "\x1b[<0;10;20mx", {code(120)}},
        {"SGR at a large position", "\x1b[<35;1000;500Mx", {code(120)}},
        {"urxvt form", "\x1b[32;10;20Mx", {code(120)}},
        {"Ctrl+Delete, then an arrow", "\x1b[M\x1b[A", {two(147), two(72)}},
        {"Ctrl+Delete, then Tab", "\x1b[M\t", {two(147), code(9)}},
        {"Ctrl+Delete, a letter and a control byte", "\x1b[Mc\x03", {two(147), code(99), code(3)}},
        {"Ctrl+Delete, two letters and Esc c",
         "\x1b[Mcc\x1b"
         "c",
         {two(147), code(99), code(99), two(46)}},
        {"Alt+Ctrl+Delete (ESC ESC [ M), then a control byte",
         "\x1b\x1b[M\x03",
         {two(163), code(3)}},
        {"X10 report after ESC ESC", "\x1b\x1b[M !!x", {code(120)}},
    });
}

// When the Esc wait ends with fewer than three bytes after ESC [ M, expire() gives Ctrl+Delete,
// and the bytes held after it come out of next() as keys, space and ! as 32 and 33.
TEST(KeyDecoder, CtrlDeleteOfStAtTheTimeout) {
    const struct {
        const char* name;
        std::string_view bytes;
        std::string expected;  // every event: expire() first, then next() until it is empty
    } rows[] = {
        {"ESC [ M alone", "\x1b[M", "0,147"},
        {"ESC [ M and one byte", "\x1b[Mc", "0,147 | 99"},
        {"ESC [ M and two bytes", "\x1b[M !", "0,147 | 32 | 33"},
        {"ESC ESC [ M alone", "\x1b\x1b[M", "0,163"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        KeyDecoder decoder;
        feedBytes(decoder, row.bytes);
        // These bytes alone are no finished press, so next() waits for more.
        EXPECT_EQ(kindName(decoder.next().kind), "NeedMore");
        // expire() returns a single event; the rest must be drained with next() before the decoder
        // is Empty.
        std::vector<DecoderEvent> events{decoder.expire()};
        for (DecoderEvent e = decoder.next(); e.kind == Kind::Press; e = decoder.next())
            events.push_back(e);
        EXPECT_EQ(values(events), row.expected);
        EXPECT_EQ(kindName(decoder.next().kind), "Empty");
    }
}

TEST(KeyDecoder, KeypadSequences) {
    // SS3 with a lower-case final is a keypad key in application mode and gives that key's
    // character code: j is *, and p to y are 0 to 9. Digits between O and the final are the
    // modifier, so ESC O 5 j is Ctrl+keypad *, and Shift+keypad * stays 42. SS3 1;5 P puts the
    // modifier second, as CSI does, and is Ctrl+F1.
    checkValueRows({
        {"keypad 5 with Num Lock off", "\x1b[E", {two(76)}},
        {"keypad 5, application mode", "\x1bOE", {two(76)}},
        {"keypad 5, Linux console", "\x1b[G", {two(76)}},
        {"Shift+keypad 5", "\x1b[1;2E", {two(76)}},
        {"Ctrl+keypad 5", "\x1b[1;5E", {two(143)}},
        {"keypad Enter, application mode", "\x1bOM", {code(13)}},
        {"keypad *", "\x1bOj", {code(42)}},
        {"keypad +", "\x1bOk", {code(43)}},
        {"keypad plus as the VT100 comma (Linux)", "\x1bOl", {code(43)}},
        {"keypad -", "\x1bOm", {code(45)}},
        {"keypad .", "\x1bOn", {code(46)}},
        {"keypad /", "\x1bOo", {code(47)}},
        {"keypad 0", "\x1bOp", {code(48)}},
        {"keypad 4", "\x1bOt", {code(52)}},
        {"keypad 9", "\x1bOy", {code(57)}},
        {"keypad =", "\x1bOX", {code(61)}},
        {"Ctrl+keypad *", "\x1bO5j", {two(150)}},
        {"Ctrl+keypad +", "\x1bO5k", {two(144)}},
        {"Ctrl+keypad -", "\x1bO5m", {two(142)}},
        {"Ctrl+keypad /", "\x1bO5o", {two(149)}},
        {"Alt+keypad *", "\x1bO3j", {two(55)}},
        {"Shift+keypad *", "\x1bO2j", {code(42)}},
        {"SS3 with the modifier as second field", "\x1bO1;5P", {two(94)}},
    });
}

TEST(KeyDecoder, ModifyOtherKeysAndExtendedKeys) {
    // Two report shapes for keys with modifiers: CSI 27;m;code ~ and CSI code;m u. The code is the
    // character sent, so with Caps Lock the letter may already be upper case; either way Shift's
    // cell gives 67 and Ctrl's 3. Where a row has no Ctrl value (Ctrl+1, Ctrl+=) the character's
    // own code comes back, and Ctrl+2 and Ctrl+Space share 0,3.
    checkValueRows({
        {"Ctrl+c", "\x1b[27;5;99~", {code(3)}},
        {"Shift+c", "\x1b[27;2;67~", {code(67)}},
        {"Alt+c", "\x1b[27;3;99~", {two(46)}},
        {"Caps Lock, Shift+c", "\x1b[27;2;99~", {code(67)}},
        {"Caps Lock, Ctrl+c", "\x1b[27;5;67~", {code(3)}},
        {"Ctrl+Shift+c", "\x1b[27;6;67~", {code(3)}},
        {"Ctrl+Tab", "\x1b[27;5;9~", {two(148)}},
        {"Ctrl+Shift+Tab", "\x1b[27;6;9~", {two(148)}},
        {"Ctrl+Enter", "\x1b[27;5;13~", {code(10)}},
        {"Shift+Enter", "\x1b[27;2;13~", {code(13)}},
        {"Ctrl+Space", "\x1b[27;5;32~", {two(3)}},
        {"Ctrl+1 (a cell without value: the digit)", "\x1b[27;5;49~", {code(49)}},
        {"Ctrl+2", "\x1b[27;5;50~", {two(3)}},
        {"Ctrl+-", "\x1b[27;5;45~", {code(31)}},
        {"Ctrl+=", "\x1b[27;5;61~", {code(61)}},
        {"Shift+Backspace", "\x1b[27;2;127~", {code(8)}},
        {"Alt+Backspace", "\x1b[27;3;127~", {two(14)}},
        {"Ctrl+Shift+Backspace", "\x1b[27;6;8~", {code(127)}},
        {"u form: Ctrl+c", "\x1b[99;5u", {code(3)}},
        {"u form: Shift+c", "\x1b[67;2u", {code(67)}},
        {"u form: Alt+c", "\x1b[99;3u", {two(46)}},
        {"u form: Shift+Enter", "\x1b[13;2u", {code(13)}},
        {"u form: Ctrl+Tab", "\x1b[9;5u", {two(148)}},
        {"u form: Ctrl+1", "\x1b[49;5u", {code(49)}},
        {"u form: Alt+Backspace", "\x1b[127;3u", {two(14)}},
    });
}

// Kitty reports read code[:shifted[:base]];modifiers[:event];text. Modifiers are 1 plus the bits:
// Shift 1, Alt 2, Ctrl 4, Super 8, Meta 32, Caps Lock 64, Num Lock 128. So 69 is Ctrl with Caps
// Lock, 133 is Ctrl with Num Lock, and 33 is Meta, taken as Alt. Event 2, a repeat, counts as a
// press; 3, a release, gives nothing.
TEST(KeyDecoder, KittyProtocolReports) {
    // Text that is a printable code point decides the value; DEL, C1 controls, surrogates,
    // private-use code points and values past U+10FFFF are refused, and the key code is used
    // instead. In these rows the base key places a letter by position when Alt is held, so AZERTY
    // Alt+a is on Q. With Ctrl it decides only for a code without a row, so Cyrillic es gives
    // Ctrl+C while AZERTY Ctrl+a stays Ctrl+A. Without Alt or Ctrl it decides nothing.
    checkValueRows({
        {"Caps Lock+Ctrl+c", "\x1b[99;69u", {code(3)}},
        {"Num Lock+Ctrl+c", "\x1b[99;133u", {code(3)}},
        {"c with Caps Lock, flags 31", "\x1b[99;65;67u", {code(67)}},
        {"c, flags 31", "\x1b[99;;99u", {code(99)}},
        {"Shift+c, flags 31", "\x1b[99:67;2;67u", {code(67)}},
        {"Ctrl+Shift+c, flags 31", "\x1b[99:67;6u", {code(3)}},
        {"Alt+c", "\x1b[99;3u", {two(46)}},
        {"c, all keys as codes, no text", "\x1b[99u", {code(99)}},
        {"c with Caps Lock, no text", "\x1b[99;65u", {code(67)}},
        {"Shift+c, no text", "\x1b[99;2u", {code(67)}},
        {"Caps Lock+Shift+c, no text", "\x1b[99;66u", {code(67)}},
        {"repeat counts as a press", "\x1b[99;1:2u", {code(99)}},
        {"explicit press event", "\x1b[99;1:1u", {code(99)}},
        {"Alt+a on AZERTY is the US q position", "\x1b[97::113;3u", {two(16)}},
        {"Ctrl+Cyrillic es is Ctrl+C by position", "\x1b[1089::99;5u", {code(3)}},
        {"Alt+Cyrillic es is Alt+C by position", "\x1b[1089::99;3u", {two(46)}},
        {"o grave, flags 31", "\x1b[242;;242u", {code(242)}},
        {"o grave, no text", "\x1b[242u", {code(242)}},
        {"Shift+e grave", "\x1b[232:200;2;200u", {code(200)}},
        {"e grave with Caps Lock: the text decides", "\x1b[232;65;200u", {code(200)}},
        {"Esc", "\x1b[27u", {code(27)}},
        {"Alt+Esc", "\x1b[27;3u", {two(1)}},
        {"Enter", "\x1b[13u", {code(13)}},
        {"Ctrl+Enter", "\x1b[13;5u", {code(10)}},
        {"Alt+Enter", "\x1b[13;3u", {two(166)}},
        {"Tab", "\x1b[9u", {code(9)}},
        {"Shift+Tab", "\x1b[9;2u", {two(15)}},
        {"Backspace", "\x1b[127u", {code(8)}},
        {"Ctrl+Backspace", "\x1b[127;5u", {code(127)}},
        {"Ctrl+Space", "\x1b[32;5u", {two(3)}},
        {"Ctrl+2", "\x1b[50;5u", {two(3)}},
        {"Space, flags 31", "\x1b[32;;32u", {code(32)}},
        {"Delete", "\x1b[3~", {two(83)}},
        {"Num Lock+Ctrl+Delete is Ctrl+keypad .", "\x1b[3;133~", {two(83)}},
        {"F9 with Caps Lock", "\x1b[20;65~", {two(67)}},
        {"F9 with Num Lock", "\x1b[20;129~", {two(67)}},
        {"Up with Num Lock", "\x1b[1;129A", {two(72)}},
        {"Shift+Home", "\x1b[1;2H", {two(71)}},
        {"Super+c (Super means nothing)", "\x1b[99;9u", {code(99)}},
        {"Super+Up", "\x1b[1;9A", {two(72)}},
        {"Meta+c is Alt+C", "\x1b[99;33u", {two(46)}},
        {"keypad 0 with Num Lock, flags 31", "\x1b[57399;129;48u", {code(48)}},
        {"keypad . with Num Lock, flags 31", "\x1b[57409;129;46u", {code(46)}},
        {"keypad *, flags 31", "\x1b[57411;;42u", {code(42)}},
        {"keypad *, no text", "\x1b[57411u", {code(42)}},
        {"Ctrl+keypad *", "\x1b[57411;5u", {two(150)}},
        {"Alt+keypad +", "\x1b[57413;3u", {two(78)}},
        {"Ctrl+keypad /", "\x1b[57410;5u", {two(149)}},
        {"Ctrl+keypad 1", "\x1b[57400;5u", {two(117)}},
        {"Alt+keypad 2 (a cell without value: the digit)", "\x1b[57401;3u", {code(50)}},
        {"keypad Enter", "\x1b[57414u", {code(13)}},
        {"keypad =", "\x1b[57415u", {code(61)}},
        {"keypad Insert (Num Lock off)", "\x1b[57425u", {two(82)}},
        {"keypad End (Num Lock off)", "\x1b[57424u", {two(79)}},
        {"Ctrl+keypad Left", "\x1b[57417;5u", {two(115)}},
        {"keypad Delete (Num Lock off)", "\x1b[57426u", {two(83)}},
        {"keypad Begin", "\x1b[57427~", {two(76)}},
        {"keypad Begin, letter form", "\x1b[1E", {two(76)}},
        {"a fourth sub-field of the code is ignored", "\x1b[97::97:5u", {code(97)}},
        {"Shift+a with a fourth sub-field", "\x1b[97:65:97:100;2u", {code(65)}},
        {"text of four code points gives the first", "\x1b[97;1;97:98:99:100u", {code(97)}},
        {"text DEL is no text", "\x1b[97;;127u", {code(97)}},
        {"text U+0080 (a C1 control) is no text", "\x1b[97;;128u", {code(97)}},
        {"text U+009F (a C1 control) is no text", "\x1b[97;;159u", {code(97)}},
        {"text U+00A0 is text", "\x1b[97;;160u", {code(160)}},
        {"text that is a high surrogate is no text", "\x1b[97;;55296u", {code(97)}},
        {"text that is a low surrogate is no text", "\x1b[97;;57343u", {code(97)}},
        {"text at the start of the private-use block", "\x1b[97;;57344u", {code(97)}},
        {"text at the end of the private-use block", "\x1b[97;;63743u", {code(97)}},
        {"text past U+10FFFF is no text", "\x1b[97;;1114112u", {code(97)}},
        {"code U+0080 types nothing", "\x1b[128u", {kNothing}},
        {"code that is a surrogate types nothing", "\x1b[55296u", {kNothing}},
        {"code past U+10FFFF is no key", "\x1b[1114112u", {}},
        {"key without a row whose text is a C1 control", "\x1b[57363;;128u", {}},
        {"Alt+a grave with a base key past ASCII", "\x1b[224::224;3u", {code(224)}},
        {"a grave with a base key and no Alt or Ctrl", "\x1b[224::97u", {code(224)}},
        {"Cyrillic es with a base key and no Alt or Ctrl", "\x1b[1089::99u", {kNothing}},
        {"Ctrl+a with its own base key", "\x1b[97::97;5u", {code(1)}},
        {"Ctrl+a on AZERTY follows the character", "\x1b[97::113;5u", {code(1)}},
        {"Shift+1, no text: the shifted key", "\x1b[49:33;2u", {code(33)}},
        {"Shift+a grave, no text: the shifted key", "\x1b[224:192;2u", {code(192)}},
        {"Shift+a grave whose shifted key is no text", "\x1b[224:128;2u", {code(224)}},
        {"a grave, shifted key without Shift", "\x1b[224:192u", {code(224)}},
    });
}

// The rows split "\x1b" "c" to end the hex escape; formatting would put the halves on two lines.
// clang-format off
TEST(KeyDecoder, Utf8AndLatin1) {
    // Well-formed UTF-8 gives its code point, and code points past 255 give skip; the four-byte
    // row whose low byte is 0x43 shows the value is not cut down to its low bits. Anything not
    // well formed (over-long, an encoded surrogate, past U+10FFFF, a lead byte before ASCII, a
    // stray continuation) falls back to one Latin-1 code per byte, so no byte is lost.
    checkValueRows({
        {"a grave", "\xc3\xa0", {code(224)}},
        {"e grave", "\xc3\xa8", {code(232)}},
        {"e acute", "\xc3\xa9", {code(233)}},
        {"i grave", "\xc3\xac", {code(236)}},
        {"o grave", "\xc3\xb2", {code(242)}},
        {"u grave", "\xc3\xb9", {code(249)}},
        {"capital A grave", "\xc3\x80", {code(192)}},
        {"no-break space is not Alt+Space", "\xc2\xa0", {code(160)}},
        {"euro sign has no code", "\xe2\x82\xac", {kNothing}},
        {"four-byte character has no code", "\xf0\x9f\x98\x80", {kNothing}},
        {"four-byte character whose low bits spell C is no C", "\xf1\x80\x81\x83", {kNothing}},
        {"Latin-1 byte that cannot start UTF-8", "\xff", {code(255)}},
        {"stray continuation byte", "\x80", {code(128)}},
        {"over-long form is two Latin-1 bytes", "\xc0\x80", {code(192), code(128)}},
        {"over-long three-byte form", "\xe0\x80\xaf", {code(224), code(128), code(175)}},
        {"lead byte before ASCII", "\xc3" "c", {code(195), code(99)}},
        {"encoded surrogate is three Latin-1 bytes",
         "\xed\xa0\x80",
         {code(237), code(160), code(128)}},
        {"code point past U+10FFFF",
         "\xf4\x90\x80\x80",
         {code(244), code(144), code(128), code(128)}},
    });
}
// clang-format on

// The rows split "\x1b" "c" to end the hex escape; formatting would put the halves on two lines.
// clang-format off
TEST(KeyDecoder, PressesComeOutInOrder) {
    // Several presses in one burst come out in order. A new ESC, a control byte or a character
    // cuts a sequence off. A partial sequence with parameters already read gives nothing, while a
    // bare ESC [ or ESC O first gives its Alt key, 0,26 or 0,24. After ESC [ [ a byte that is no
    // final ends the prefix and is a key itself.
    checkValueRows({
        {"a burst of legacy keys", "c\x1b[20~C\x03\x1b" "c",
         {code(99), two(67), code(67), code(3), two(46)}},
        {"kitty press, release, press", "\x1b[99;1u\x1b[99;1:3u\x1b[99;1u", {code(99), code(99)}},
        {"modifier key reports around a press",
         "\x1b[57441u\x1b[99:67;2;67u\x1b[57441;2:3u",
         {code(67)}},
        {"F1 then F9 (the drill's two waits)", "\x1bOP\x1b[20~", {two(59), two(67)}},
        {"a cut-off sequence gives way to the next", "\x1b[1;\x1b[A", {two(72)}},
        {"a control byte breaks a sequence off", "\x1b[1\x03", {code(3)}},
        {"a control byte right after ESC [", "\x1b[\x03", {two(26), code(3)}},
        {"a sequence right after ESC O", "\x1bO\x1b[A", {two(24), two(72)}},
        {"a character breaks a sequence off", "\x1b[12\xc3\xa0", {code(224)}},
        {"a digit after ESC [ [ is a key of its own", "\x1b[[1", {code(49)}},
        {"DEL after ESC [ [ is a key of its own", "\x1b[[\x7f", {code(8)}},
    });
}
// clang-format on

// ---------------------------------------------------------------------------------------------
// Exact presses, where the key, modifiers or delivered character matter beyond one value.

struct PressRow {
    const char* name;
    std::string_view bytes;
    KeyPress expected;
};

// The rows split "\x1b" "c" to end the hex escape; formatting would put the halves on two lines.
// clang-format off
TEST(KeyDecoder, DecodedPresses) {
    // Upper-case letters and shifted symbols carry Shift, and control bytes carry Ctrl on their
    // letter. Keypad keys with Num Lock off come out as Shift on the keypad key, whose Shift cell
    // holds the editing value. Characters with no row, keypad Enter among them, come out as NoRow
    // with the character, and four-byte UTF-8 decodes to the full code point.
    const PressRow rows[] = {
        {"c", "c", {Key::C, 0, U'c'}},
        {"C carries Shift", "C", {Key::C, kS, U'C'}},
        {"shifted digit", "!", {Key::Digit1, kS, U'!'}},
        {"shifted punctuation", "{", {Key::LeftBracket, kS, U'{'}},
        {"Ctrl+C", "\x03", {Key::C, kC, 3}},
        {"Alt+c", "\x1b" "c", {Key::C, kA, U'c'}},
        {"Alt+C", "\x1b" "C", {Key::C, kA | kS, U'C'}},
        {"Alt+Backspace", "\x1b\x7f", {Key::Backspace, kA, 0x7f}},
        {"F9 delivers nothing", "\x1b[20~", {Key::F9, 0, 0}},
        {"Super (or a legacy Meta key) adds nothing", "\x1b[1;9A", {Key::Up, 0, 0}},
        {"rxvt Alt+Up", "\x1b\x1b[A", {Key::Up, kA, 0}},
        {"keypad Enter has no row", "\x1bOM", {Key::NoRow, 0, U'\r'}},
        {"keypad 5 with Num Lock off", "\x1b[E", {Key::Keypad5, kS, 0}},
        {"accented letter", "\xc3\xa0", {Key::NoRow, 0, U'\u00e0'}},
        {"euro sign", "\xe2\x82\xac", {Key::NoRow, 0, U'\u20ac'}},
        {"four-byte character", "\xf0\x9f\x98\x80", {Key::NoRow, 0, U'\U0001F600'}},
        {"first four-byte character", "\xf0\x90\x80\x80", {Key::NoRow, 0, U'\U00010000'}},
        {"four-byte character led by F1", "\xf1\x80\x81\x83", {Key::NoRow, 0, U'\U00040043'}},
        {"four-byte character led by F2", "\xf2\x80\x80\x80", {Key::NoRow, 0, U'\U00080000'}},
        {"four-byte character led by F3", "\xf3\xa0\x80\x81", {Key::NoRow, 0, U'\U000E0001'}},
        {"last code point", "\xf4\x8f\xbf\xbf", {Key::NoRow, 0, U'\U0010FFFF'}},
        {"keypad * in application mode is no shifted key", "\x1bOj",
         {Key::KeypadMultiply, 0, U'*'}},
        {"kitty Space delivers a space", "\x1b[32u", {Key::Space, 0, U' '}},
        {"Latin-1 byte", "\xff", {Key::NoRow, 0, 0xff}},
        {"kitty Caps Lock+Shift+c", "\x1b[99;66;99u", {Key::C, kS | kCaps, U'c'}},
        {"kitty c with Caps Lock, no text", "\x1b[99;65u", {Key::C, kCaps, U'C'}},
        {"kitty Delete with Num Lock", "\x1b[3;129~", {Key::Delete, kNum, 0}},
        {"kitty keypad Left", "\x1b[57417u", {Key::Keypad4, kS, 0}},
        {"kitty keypad Enter", "\x1b[57414u", {Key::NoRow, 0, U'\r'}},
        {"kitty Cyrillic letter", "\x1b[1089;;1089u", {Key::NoRow, 0, U'\u0441'}},
        {"kitty Alt+a on AZERTY", "\x1b[97::113;3u", {Key::Q, kA, U'a'}},
        {"kitty key without a row that carries text", "\x1b[57363;;97u", {Key::NoRow, 0, U'a'}},
        {"kitty text of several code points gives the first",
         "\x1b[101;;101:769u",
         {Key::E, 0, U'e'}},
        {"kitty base key without Alt or Ctrl decides nothing",
         "\x1b[1089::99u",
         {Key::NoRow, 0, U'\u0441'}},
        {"kitty Ctrl+a on AZERTY stays on A", "\x1b[97::113;5u", {Key::A, kC, U'a'}},
        {"kitty Shift+1 without text delivers !", "\x1b[49:33;2u", {Key::Digit1, kS, U'!'}},
    };
    for (const PressRow& row : rows) {
        SCOPED_TRACE(row.name);
        for (const Feeding& feeding : kFeedings) {
            SCOPED_TRACE(feeding.name);
            KeyDecoder decoder;
            const Fed run = feedAll(decoder, row.bytes, feeding.chunk);
            // One expected press: any extra event would show after a bar in the decoded string.
            EXPECT_EQ(presses(run.events), describe(row.expected));
            EXPECT_EQ(kindName(run.end), "Empty");
        }
    }
}
// clang-format on

// ---------------------------------------------------------------------------------------------
// Sequences that are no key press: consumed whole, and the key after them still comes out.

TEST(KeyDecoder, SequencesThatAreNoPressAreConsumedWhole) {
    // Each of these is no press: releases and unknown events, modifier and lock keys alone, kitty
    // codes without a row, paste and focus markers, reports, and shapes with too many fields,
    // out-of-range or zero modifiers, or numbers past any key.
    const std::pair<const char*, std::string_view> rows[] = {
        {"kitty release of a character key", "\x1b[99;1:3u"},
        {"kitty release of a tilde key", "\x1b[20;1:3~"},
        {"kitty release of a letter-final key", "\x1b[1;1:3H"},
        {"kitty release of Left Shift", "\x1b[57441;2:3u"},
        {"kitty unknown event type", "\x1b[99;1:4u"},
        {"Left Shift alone", "\x1b[57441u"},
        {"Left Ctrl alone, Ctrl bit set", "\x1b[57442;5u"},
        {"Right Shift alone", "\x1b[57447u"},
        {"ISO Level 5 Shift alone", "\x1b[57454u"},
        {"Caps Lock", "\x1b[57358u"},
        {"Caps Lock with its lock bit", "\x1b[57358;65u"},
        {"Num Lock with its lock bit", "\x1b[57360;129u"},
        {"kitty F13", "\x1b[57376u"},
        {"media key", "\x1b[57428u"},
        {"Menu key", "\x1b[57363u"},
        {"kitty code 0", "\x1b[0u"},
        {"kitty empty code", "\x1b[;5u"},
        {"tilde number 16", "\x1b[16~"},
        {"tilde number 22", "\x1b[22~"},
        {"tilde number 27 without a key code", "\x1b[27;5~"},
        {"bracketed paste start", "\x1b[200~"},
        {"bracketed paste end", "\x1b[201~"},
        {"unknown letter final", "\x1b[99z"},
        {"focus in", "\x1b[I"},
        {"focus out", "\x1b[O"},
        {"cursor position report", "\x1b[24;80R"},
        {"secondary device attributes", "\x1b[>1;4000;21c"},
        {"mouse report", "\x1b[<0;10;20M"},
        {"kitty push reply shape with another marker", "\x1b[=1u"},
        {"intermediate byte", "\x1b[1 q"},
        {"too many fields", "\x1b[1;2;3;4A"},
        {"modifier past 256", "\x1b[1;300A"},
        {"modifier 0", "\x1b[1;0A"},
        {"number past any key", "\x1b[99999999999999999999;5u"},
        {"modifier with endless digits", "\x1b[1;99999999999A"},
        {"unknown Linux bracket final", "\x1b[[F"},
        {"unknown SS3 final", "\x1bOz"},
        {"unknown SS3 final with modifier", "\x1bO5z"},
        {"rxvt final on an unknown number", "\x1b[16$"},
        {"rxvt final with a modifier field", "\x1b[2;5$"},
        {"rxvt final without a number", "\x1b[$"},
        {"tilde key with three fields", "\x1b[3;5;1~"},
        {"letter final with three fields", "\x1b[1;5;1A"},
        {"u report with a fourth field", "\x1b[97;1;97;5u"},
        {"question mark marker with another final", "\x1b[?1h"},
        {"keyboard protocol reply shape with two fields", "\x1b[?1;2u"},
        {"Linux bracket final below A", "\x1b[[@"},
        {"SS3 with four fields", "\x1bO1;1;1;1P"},
        {"SS3 with three fields", "\x1bO1;1;1P"},
        {"SS3 with a first field other than 1", "\x1bO2;5P"},
        {"SS3 modifier 0", "\x1bO0P"},
        {"SS3 modifier past 256", "\x1bO300P"},
    };
    for (const auto& [name, bytes] : rows) {
        SCOPED_TRACE(name);
        for (const Feeding& feeding : kFeedings) {
            SCOPED_TRACE(feeding.name);
            KeyDecoder decoder;
            // The appended x must come out alone and plain, which proves the sequence was consumed
            // to its last byte, with no part of it leaking as a key or modifier.
            const Fed run = feedAll(decoder, std::string(bytes) + "x", feeding.chunk);
            EXPECT_EQ(presses(run.events), describe(KeyPress{Key::X, 0, U'x'}));
            EXPECT_EQ(kindName(run.end), "Empty");
        }
    }
}

// The rows split "\x1b" "c" to end the hex escape; formatting would put the halves on two lines.
// clang-format off
TEST(KeyDecoder, AnswersToQueriesAreNoKeys) {
    // Replies shaped CSI ? … u and CSI ? … c give no press, and the presses around them keep their
    // order.
    checkValueRows({
        {"keyboard protocol flags", "\x1b[?31u", {}},
        {"keyboard protocol flags omitted", "\x1b[?u", {}},
        {"device attributes, kitty", "\x1b[?62;c", {}},
        {"device attributes, xterm", "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c", {}},
        {"answers between presses", "c\x1b[?1u\x1b[?62;c" "C", {code(99), code(67)}},
    });
}
// clang-format on

// ---------------------------------------------------------------------------------------------
// The Esc timeout.

TEST(KeyDecoder, LoneEscIsTheEscKeyAtTheTimeout) {
    // A lone ESC cannot be told from the start of a sequence, so next() keeps saying NeedMore.
    // Only expire(), called once the wait is over, turns it into the Esc key.
    KeyDecoder decoder;
    feedBytes(decoder, "\x1b");
    EXPECT_EQ(kindName(decoder.next().kind), "NeedMore");
    EXPECT_EQ(kindName(decoder.next().kind), "NeedMore") << "asking again changes nothing";
    const DecoderEvent e = decoder.expire();
    EXPECT_EQ(pressOf(e), describe(KeyPress{Key::Esc, 0, 0x1b}));
    EXPECT_EQ(valueOf(e), "27");
    EXPECT_EQ(kindName(decoder.next().kind), "Empty");
}

// A byte that arrives before expire() joins the ESC, so c within the wait is Alt+C, 0,46.
TEST(KeyDecoder, EscThenLetterWithinTheWaitIsAltLetter) {
    KeyDecoder decoder;
    feedBytes(decoder, "\x1b");
    EXPECT_EQ(kindName(decoder.next().kind), "NeedMore");
    feedBytes(decoder, "c");
    EXPECT_EQ(valueOf(decoder.next()), "0,46");
    EXPECT_EQ(kindName(decoder.next().kind), "Empty");
}

// At the timeout an introducer alone becomes the Alt key of its last byte: ESC [ is Alt+[, ESC O
// is Alt+Shift+O, and ESC ESC is Alt+Esc. ESC before a cut-off UTF-8 lead byte gives Alt with that
// byte as a Latin-1 character; it has no row, so its value is the plain 195.
TEST(KeyDecoder, IntroducersAloneAtTheTimeout) {
    const struct {
        const char* name;
        std::string_view bytes;
        KeyPress expected;
        std::string value;
    } rows[] = {
        {"ESC [ is Alt+[", "\x1b[", {Key::LeftBracket, kA, U'['}, "0,26"},
        {"ESC O is Alt+Shift+O", "\x1bO", {Key::O, kA | kS, U'O'}, "0,24"},
        {"ESC ESC is Alt+Esc", "\x1b\x1b", {Key::Esc, kA, 0x1b}, "0,1"},
        {"ESC ESC [ is Alt+[", "\x1b\x1b[", {Key::LeftBracket, kA, U'['}, "0,26"},
        {"ESC and a cut-off character is Alt and its lead byte",
         "\x1b\xc3",
         {Key::NoRow, kA, 0xc3},
         "195"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        KeyDecoder decoder;
        feedBytes(decoder, row.bytes);
        EXPECT_EQ(kindName(decoder.next().kind), "NeedMore");
        const DecoderEvent e = decoder.expire();
        EXPECT_EQ(pressOf(e), describe(row.expected));
        EXPECT_EQ(valueOf(e), row.value);
        EXPECT_EQ(kindName(decoder.next().kind), "Empty");
    }
}

// A cut-off sequence with parameters is dropped at the timeout. expire() gives Empty, and a key
// typed later starts fresh instead of ending the old sequence.
TEST(KeyDecoder, CutOffSequencesAreDroppedAtTheTimeout) {
    const std::pair<const char*, std::string_view> rows[] = {
        {"CSI with parameters", "\x1b[1;5"},
        {"CSI with one digit", "\x1b[2"},
        {"modifyOtherKeys without its final", "\x1b[27;5;99"},
        {"kitty report without its final", "\x1b[99;1:3"},
        {"Linux function key prefix", "\x1b[["},
        {"SS3 with modifier digits", "\x1bO5"},
        {"rxvt Alt and a cut-off sequence", "\x1b\x1b[1;"},
    };
    for (const auto& [name, bytes] : rows) {
        SCOPED_TRACE(name);
        KeyDecoder decoder;
        feedBytes(decoder, bytes);
        EXPECT_EQ(kindName(decoder.next().kind), "NeedMore");
        EXPECT_EQ(kindName(decoder.expire().kind), "Empty");
        feedBytes(decoder, "c");
        EXPECT_EQ(valueOf(decoder.next()), "99") << "the next key is not taken into it";
    }
}

// A cut-off UTF-8 character falls back to Latin-1 at the timeout: the lead byte 0xE2 comes from
// expire() as 226, and the held continuation byte 0x82 comes from next() as 130.
TEST(KeyDecoder, CutOffUtf8GivesItsLeadByteAsLatin1) {
    KeyDecoder decoder;
    feedBytes(decoder, "\xe2\x82");
    EXPECT_EQ(kindName(decoder.next().kind), "NeedMore");
    EXPECT_EQ(valueOf(decoder.expire()), "226");
    EXPECT_EQ(valueOf(decoder.next()), "130") << "the continuation byte on its own";
    EXPECT_EQ(kindName(decoder.next().kind), "Empty");
}

TEST(KeyDecoder, Latin1TerminalSendsAGraveAsOneByte) {
    // 0xE0 is à in Latin-1 and also the start of a three-byte UTF-8 character.
    KeyDecoder decoder;
    feedBytes(decoder, "\xe0");
    EXPECT_EQ(kindName(decoder.next().kind), "NeedMore");
    // At the timeout the lone byte is taken as Latin-1, so it gives à.
    EXPECT_EQ(pressOf(decoder.expire()), describe(KeyPress{Key::NoRow, 0, 0xe0}));
}

TEST(KeyDecoder, ExpireWithNothingBufferedIsEmpty) {
    KeyDecoder decoder;
    EXPECT_EQ(kindName(decoder.expire().kind), "Empty");
    EXPECT_EQ(kindName(decoder.next().kind), "Empty");
}

// expire() hands out complete presses before ending any wait, so the c comes first and the ESC
// after it starts a wait of its own; the caller has to call expire() again after another wait.
TEST(KeyDecoder, ExpireTakesCompletePressesFirst) {
    KeyDecoder decoder;
    feedBytes(decoder, "c\x1b");
    EXPECT_EQ(valueOf(decoder.expire()), "99");
    EXPECT_EQ(kindName(decoder.next().kind), "NeedMore") << "the ESC waits its own time";
    EXPECT_EQ(valueOf(decoder.expire()), "27");
}

// ---------------------------------------------------------------------------------------------
// Bounded input.

TEST(KeyDecoder, EndlessParameterDigitsAreDroppedAndDecodingResumes) {
    // 5000 digits fed 100 at a time is far more than the buffer holds, so the decoder must discard
    // an over-long sequence as it goes rather than keep it.
    KeyDecoder decoder;
    const std::string digits(5000, '9');
    const std::string input = "\x1b[" + digits + "Ac";
    std::vector<DecoderEvent> events;
    std::size_t pos = 0;
    while (pos < input.size()) {
        const std::size_t n =
            decoder.feed(reinterpret_cast<const unsigned char*>(input.data() + pos),
                         std::min<std::size_t>(input.size() - pos, 100));
        ASSERT_GT(n, 0u) << "the decoder is stuck at offset " << pos;
        pos += n;
        for (DecoderEvent e = decoder.next(); e.kind != Kind::Empty && e.kind != Kind::NeedMore;
             e = decoder.next()) {
            events.push_back(e);
        }
        // After every feed and drain at least half the buffer is free, so the feed never stalls
        // for want of room.
        EXPECT_GE(decoder.room(), KeyDecoder::kCapacity / 2) << "it holds no more than it needs";
    }
    EXPECT_EQ(values(events), "99") << "the A ends the dropped sequence; c is a key again";
}

// A complete sequence of 203 bytes (2 + 200 + 1), longer than any key, is skipped whole, and the c
// after it still comes out.
TEST(KeyDecoder, LongCompleteSequenceIsSkipped) {
    const std::string input = "\x1b[" + std::string(200, '1') + "~c";
    for (const Feeding& feeding : kFeedings) {
        SCOPED_TRACE(feeding.name);
        KeyDecoder decoder;
        const Fed run = feedAll(decoder, input, feeding.chunk);
        EXPECT_EQ(values(run.events), "99");
        EXPECT_EQ(kindName(run.end), "Empty");
    }
}

// A sequence is a key up to 128 bytes long, whatever its parameters are padded with; one byte
// longer is nobody's key and is dropped whole, and the key after it comes out.
TEST(KeyDecoder, LongestSequenceTakenAsAKey) {
    // Ctrl+Up padded with leading zeros to the given length. ESC [ takes 2 bytes and 1;5A takes 4,
    // so a length of 128 has 122 zeros.
    const auto ctrlUp = [](std::size_t length) {
        return "\x1b[" + std::string(length - 6, '0') + "1;5A";
    };
    ASSERT_EQ(ctrlUp(128).size(), 128u);
    for (const Feeding& feeding : kFeedings) {
        SCOPED_TRACE(feeding.name);
        KeyDecoder decoder;
        EXPECT_EQ(values(feedAll(decoder, ctrlUp(128) + "c", feeding.chunk).events), "0,141 | 99")
            << "128 bytes: Ctrl+Up";
        KeyDecoder longer;
        EXPECT_EQ(values(feedAll(longer, ctrlUp(129) + "c", feeding.chunk).events), "99")
            << "129 bytes: dropped";
    }
}

// An over-long sequence still waiting at the timeout is dropped, so the 5 typed later is the digit
// key 53, not another parameter.
TEST(KeyDecoder, TimeoutEndsAnOverlongSequence) {
    KeyDecoder decoder;
    feedBytes(decoder, "\x1b[" + std::string(200, '1'));
    EXPECT_EQ(kindName(decoder.next().kind), "NeedMore");
    EXPECT_EQ(kindName(decoder.expire().kind), "Empty");
    feedBytes(decoder, "5");
    EXPECT_EQ(valueOf(decoder.next()), "53") << "a digit typed later is a key, not more garbage";
}

// A byte that cannot continue a sequence ends it even while it is over-long, and a control byte is
// then a key: 0x03 gives 3.
TEST(KeyDecoder, OverlongSequenceEndsAtAnyByteThatCannotContinueIt) {
    KeyDecoder decoder;
    feedBytes(decoder, "\x1b[" + std::string(200, '1'));
    EXPECT_EQ(kindName(decoder.next().kind), "NeedMore");
    feedBytes(decoder, "\x03");
    EXPECT_EQ(valueOf(decoder.next()), "3");
}

// However the reads split them, over-long sequences end where they would end arriving whole:
// an SS3 sequence at the first byte that is no digit or ';', which is then a key of its own.
TEST(KeyDecoder, OverlongSequenceEndsTheSameHoweverSplit) {
    // ESC O with 126 zeros and + is 129 bytes, one past the longest key. In CSI, a letter or $ is
    // a final and goes with the dropped sequence. In SS3 a letter final goes too, but $ and :
    // cannot continue it and come out as keys, 36 and 58.
    const struct {
        const char* name;
        std::string bytes;
        std::vector<KeyValue> expected;
    } rows[] = {
        {"Ss3ThenPlus", "\x1bO" + std::string(126, '0') + "+", {code(43)}},
        {"Ss3ThenColon", "\x1bO" + std::string(200, '1') + ":x", {code(58), code(120)}},
        {"CsiThenLetter", "\x1b[" + std::string(200, '1') + "Ax", {code(120)}},
        {"CsiThenDollar", "\x1b[" + std::string(200, '1') + "$x", {code(120)}},
        {"Ss3ThenFinal", "\x1bO" + std::string(200, '1') + "Px", {code(120)}},
        {"Ss3WithSemicolonsThenFinal", "\x1bO" + std::string(200, ';') + "Px", {code(120)}},
        {"Ss3ThenDollar", "\x1bO" + std::string(200, '1') + "$x", {code(36), code(120)}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (const Feeding& feeding : kFeedings) {
            SCOPED_TRACE(feeding.name);
            KeyDecoder decoder;
            const Fed run = feedAll(decoder, row.bytes, feeding.chunk);
            EXPECT_EQ(values(run.events), values(row.expected));
        }
    }
}

// The buffer takes kCapacity bytes, and the 44 extra show the rest is refused, not lost. Each
// next() frees one byte and a full drain frees all of it, so the refused bytes fit afterwards and
// every 'a' is one press.
TEST(KeyDecoder, FeedTakesAtMostRoom) {
    KeyDecoder decoder;
    const std::string input(KeyDecoder::kCapacity + 44, 'a');
    const auto* data = reinterpret_cast<const unsigned char*>(input.data());
    EXPECT_EQ(decoder.feed(data, input.size()), KeyDecoder::kCapacity);
    EXPECT_EQ(decoder.room(), 0u);
    // A full buffer takes nothing and feed reports 0; the caller must drain it before feeding
    // again.
    EXPECT_EQ(decoder.feed(data, 1), 0u);
    EXPECT_EQ(valueOf(decoder.next()), "97");
    // Taking one press frees exactly one byte of room.
    EXPECT_EQ(decoder.room(), 1u);

    int count = 1;
    while (decoder.next().kind == Kind::Press)
        ++count;
    EXPECT_EQ(decoder.room(), KeyDecoder::kCapacity);
    EXPECT_EQ(decoder.feed(data, 44), 44u);
    while (decoder.next().kind == Kind::Press)
        ++count;
    EXPECT_EQ(count, static_cast<int>(input.size())) << "every byte is one press";
}

// ---------------------------------------------------------------------------------------------
// Settings.

TEST(KeyDecoder, EraseByteDecidesBackspace) {
    // The erase byte set in the traits is Backspace, and the other of DEL and 0x08 is a control
    // key. With erase DEL, 0x08 is Ctrl+H; with erase 0x08, DEL is Ctrl+Backspace, value 127; with
    // erase 0, DEL is Backspace. After ESC, the erase byte is Alt+Backspace and the other byte
    // Ctrl+Alt+Backspace, both 0,14, since Alt's cell outranks Ctrl's.
    const struct {
        const char* name;
        unsigned char erase;
        std::string_view bytes;
        KeyPress expected;
        std::string value;
    } rows[] = {
        {"erase DEL: DEL is Backspace", 0x7f, "\x7f", {Key::Backspace, 0, 0x7f}, "8"},
        {"erase DEL: 0x08 is Ctrl+H", 0x7f, "\x08", {Key::H, kC, 0x08}, "8"},
        {"erase 0x08: 0x08 is Backspace", 0x08, "\x08", {Key::Backspace, 0, 0x08}, "8"},
        {"erase 0x08: DEL is Ctrl+Backspace", 0x08, "\x7f", {Key::Backspace, kC, 0x7f}, "127"},
        {"erase disabled: DEL is Backspace", 0x00, "\x7f", {Key::Backspace, 0, 0x7f}, "8"},
        {"erase 0x08: ESC 0x08 is Alt+Backspace",
         0x08,
         "\x1b\x08",
         {Key::Backspace, kA, 0x08},
         "0,14"},
        {"erase 0x08: ESC DEL is Ctrl+Alt+Backspace",
         0x08,
         "\x1b\x7f",
         {Key::Backspace, kA | kC, 0x7f},
         "0,14"},
        {"erase DEL: ESC 0x08 is Ctrl+Alt+Backspace",
         0x7f,
         "\x1b\x08",
         {Key::Backspace, kA | kC, 0x08},
         "0,14"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        KeyDecoder decoder;
        decoder.setTraits({row.erase});
        const Fed run = feedAll(decoder, row.bytes, 0);
        EXPECT_EQ(presses(run.events), describe(row.expected));
        EXPECT_EQ(values(run.events), row.value);
    }
}

// New traits apply to bytes fed after setTraits, so the same DEL is 127 under erase 0x08 and 8
// under erase DEL.
TEST(KeyDecoder, NewTraitsTakeEffect) {
    KeyDecoder decoder;
    decoder.setTraits({0x08});
    feedBytes(decoder, "\x7f");
    EXPECT_EQ(valueOf(decoder.next()), "127");
    decoder.setTraits({0x7f});
    feedBytes(decoder, "\x7f");
    EXPECT_EQ(valueOf(decoder.next()), "8");
}

// Where the terminal driver turns Enter into a line feed (ICRNL, kept during a key wait), a line
// feed is Enter; elsewhere it is Ctrl+J.
// The rows split "\x1b" "c" to end the hex escape; formatting would put the halves on two lines.
// clang-format off
TEST(KeyDecoder, LineFeedIsEnterWhereTheDriverMapsIt) {
    TerminalTraits mapped;
    mapped.enterIsLineFeed = true;
    // With enterIsLineFeed set, a line feed and a carriage return are both Enter, 13. Kitty
    // reports, which name their key, keep Ctrl+Enter and Ctrl+j at 10.
    checkValueRows({
        {"Enter", "\n", {code(13)}},
        {"Alt+Enter", "\x1b\n", {two(166)}},
        {"a carriage return is still Enter", "\r", {code(13)}},
        {"Ctrl+M", "\r", {code(13)}},
        {"kitty Ctrl+Enter", "\x1b[13;5u", {code(10)}},
        {"kitty Ctrl+j", "\x1b[106;5u", {code(10)}},
    }, mapped);
    checkValueRows({
        {"Ctrl+J", "\n", {code(10)}},
        {"Enter", "\r", {code(13)}},
    });
}
// clang-format on

// Modifier bit 8 is Super under the kitty keyboard protocol (which every key wait switches on
// where the terminal speaks it): the press takes the cell of its other modifiers. Alt is bit 2,
// and the protocol's Meta, bit 32.
TEST(KeyDecoder, ModifierBit8IsNoAlt) {
    // Super+Ctrl+c sends 13, which is 1 plus Ctrl 4 and Super 8; dropping Super leaves Ctrl+C, 3.
    // Meta, 33, counts as Alt.
    checkValueRows({
        {"Super+Up is Up", "\x1b[1;9A", {two(72)}},
        {"Super+F9 is F9", "\x1b[20;9~", {two(67)}},
        {"Super+c is c", "\x1b[99;9u", {code(99)}},
        {"Super+Ctrl+c is Ctrl+C", "\x1b[99;13u", {code(3)}},
        {"Meta+c is Alt+C", "\x1b[99;33u", {two(46)}},
        {"Alt+c", "\x1b[99;3u", {two(46)}},
    });
}

// ---------------------------------------------------------------------------------------------
// The key table lookup.

struct LookupRow {
    const char* name;
    KeyPress press;
    KeyValue expected;
};

// With Alt set Alt's cell wins, otherwise Ctrl's, otherwise Shift's, otherwise the plain cell;
// Caps Lock and Num Lock pick no cell. Num Lock does move Delete to the keypad decimal point,
// whose own cells then apply: Ctrl gives 0,83 and Alt 0,147. A letter with no modifier gives its
// delivered character's code, so the layout decides, and a character past 255 gives skip.
TEST(KeyTable, LookupRules) {
    const LookupRow rows[] = {
        // Letters: the delivered character without modifiers, else the modifier's cell.
        {"c delivers c", {Key::C, 0, U'c'}, code(99)},
        {"c with Caps Lock delivers C", {Key::C, kCaps, U'C'}, code(67)},
        {"Shift+C with Caps Lock delivers c, still 67", {Key::C, kS | kCaps, U'c'}, code(67)},
        {"Ctrl+C", {Key::C, kC, 3}, code(3)},
        {"Alt+C", {Key::C, kA, U'c'}, two(46)},
        {"Alt over Ctrl and Shift", {Key::C, kA | kC | kS, 3}, two(46)},
        {"letter key follows the layout", {Key::A, 0, U'q'}, code(113)},
        {"letter delivering nothing gives 0", {Key::Q, 0, 0}, code(0)},
        {"letter delivering a character past 255 gives nothing", {Key::Q, 0, U'\u0439'}, kNothing},
        {"Shift cell of a letter ignores the delivered character",
         {Key::Q, kS, U'\u0439'},
         code(81)},
        // Cell precedence on a row with four different cells.
        {"Tab plain", {Key::Tab, 0, 9}, code(9)},
        {"Tab Shift", {Key::Tab, kS, 9}, two(15)},
        {"Tab Ctrl over Shift", {Key::Tab, kC | kS, 9}, two(148)},
        {"Tab Alt over Ctrl", {Key::Tab, kA | kC, 9}, two(165)},
        {"Caps Lock picks no cell", {Key::Digit1, kCaps, U'1'}, code(49)},
        {"Num Lock picks no cell", {Key::Keypad5, kNum, U'5'}, code(53)},
        // Code and two-part cells.
        {"Backspace", {Key::Backspace, 0, 8}, code(8)},
        {"Shift+Backspace", {Key::Backspace, kS, 8}, code(8)},
        {"Ctrl+Backspace", {Key::Backspace, kC, 8}, code(127)},
        {"Alt+Backspace", {Key::Backspace, kA, 8}, two(14)},
        {"Ctrl+Enter", {Key::Enter, kC, 13}, code(10)},
        {"Alt+Enter", {Key::Enter, kA, 13}, two(166)},
        {"Ctrl+Esc", {Key::Esc, kC, 27}, code(27)},
        {"Alt+Esc", {Key::Esc, kA, 27}, two(1)},
        {"Ctrl+Space", {Key::Space, kC, 0}, two(3)},
        {"Alt+Space", {Key::Space, kA, 32}, code(32)},
        {"Shift+0", {Key::Digit0, kS, U')'}, code(41)},
        {"Shift+6", {Key::Digit6, kS, U'^'}, code(94)},
        {"Ctrl+2", {Key::Digit2, kC, 0}, two(3)},
        {"Ctrl+6", {Key::Digit6, kC, 0x1e}, code(30)},
        {"Alt+0", {Key::Digit0, kA, U'0'}, two(129)},
        {"Alt+9", {Key::Digit9, kA, U'9'}, two(128)},
        {"Home", {Key::Home, 0, 0}, two(71)},
        {"Shift+Page Down is plain", {Key::PageDown, kS, 0}, two(81)},
        {"Ctrl+Up", {Key::Up, kC, 0}, two(141)},
        {"Alt+Delete", {Key::Delete, kA, 0}, two(163)},
        {"Shift+keypad 0", {Key::Keypad0, kS, 0}, two(82)},
        {"Ctrl+keypad 5", {Key::Keypad5, kC, 0}, two(143)},
        {"Ctrl+keypad *", {Key::KeypadMultiply, kC, U'*'}, two(150)},
        {"Alt+keypad /", {Key::KeypadDivide, kA, U'/'}, two(164)},
        {"keypad .", {Key::KeypadDecimal, 0, U'.'}, code(46)},
        {"F1", {Key::F1, 0, 0}, two(59)},
        {"F9", {Key::F9, 0, 0}, two(67)},
        {"Shift+F10", {Key::F10, kS, 0}, two(93)},
        {"Ctrl+F1", {Key::F1, kC, 0}, two(94)},
        {"Alt+F10", {Key::F10, kA, 0}, two(113)},
        {"F11", {Key::F11, 0, 0}, two(133)},
        {"Alt+F12", {Key::F12, kA, 0}, two(140)},
        {"Shift+backquote", {Key::Backquote, kS, U'~'}, code(126)},
        {"Ctrl+[", {Key::LeftBracket, kC, 0x1b}, code(27)},
        {"Ctrl+\\", {Key::Backslash, kC, 0x1c}, code(28)},
        {"Alt+'", {Key::Apostrophe, kA, U'\''}, two(40)},
        // Num Lock turns Delete into the keypad decimal point.
        {"Delete", {Key::Delete, 0, 0}, two(83)},
        {"Delete with Num Lock", {Key::Delete, kNum, 0}, code(46)},
        {"Ctrl+Delete with Num Lock", {Key::Delete, kNum | kC, 0}, two(83)},
        {"Alt+Delete with Num Lock", {Key::Delete, kNum | kA, 0}, two(147)},
        // Cells without a value give the delivered character, if it has a code.
        {"Ctrl+3 delivering 3", {Key::Digit3, kC, U'3'}, code(51)},
        {"Ctrl+3 delivering nothing", {Key::Digit3, kC, 0}, kNothing},
        {"Ctrl+/ delivering 0x1F", {Key::Slash, kC, 0x1f}, code(31)},
        {"Ctrl+/ delivering nothing", {Key::Slash, kC, 0}, kNothing},
        {"Ctrl+= delivering =", {Key::Equals, kC, U'='}, code(61)},
        {"Alt+keypad 7 delivering 7", {Key::Keypad7, kA, U'7'}, code(55)},
        {"Alt+keypad 7 delivering nothing", {Key::Keypad7, kA, 0}, kNothing},
        // A key without a row: the delivered character in every cell.
        {"no row, a grave", {Key::NoRow, 0, U'\u00e0'}, code(224)},
        {"no row with Alt, e acute", {Key::NoRow, kA, U'\u00e9'}, code(233)},
        {"no row with Ctrl, keypad Enter", {Key::NoRow, kC, U'\r'}, code(13)},
        {"no row, nothing delivered (a modifier alone)", {Key::NoRow, kS, 0}, kNothing},
        {"no row, euro sign", {Key::NoRow, 0, U'\u20ac'}, kNothing},
    };
    for (const LookupRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(describe(lookupKey(row.press)), describe(row.expected));
    }
}

// For each letter from A to Z: plain gives the lower-case code, Shift the upper-case one, Ctrl 1
// to 26, and Alt the listed scan code. For example C, at i = 2, gives 99, 67, 3 and 0,46.
TEST(KeyTable, LetterRows) {
    // The Alt scan codes, A to Z.
    constexpr int kScanCodes[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
    for (int i = 0; i < 26; ++i) {
        const Key key = static_cast<Key>(static_cast<int>(Key::A) + i);
        const auto lower = static_cast<char32_t>('a' + i);
        SCOPED_TRACE(std::string(1, static_cast<char>('A' + i)));
        EXPECT_EQ(describe(lookupKey({key, 0, lower})), describe(code('a' + i)));
        EXPECT_EQ(describe(lookupKey({key, kS, lower})), describe(code('A' + i)));
        EXPECT_EQ(describe(lookupKey({key, kC, lower})), describe(code(1 + i)));
        EXPECT_EQ(describe(lookupKey({key, kA, lower})), describe(two(kScanCodes[i])));
    }
}

// Runs of ten. Digits and keypad digits give '0' + i. Alt+digit gives 119 + i, with Alt+0 at 129
// after Alt+9's 128. F1 to F10 give 59, 84, 94 and 104 plus i for plain, Shift, Ctrl and Alt, so
// F9 (i = 8) is 0,67.
TEST(KeyTable, DigitAndFunctionKeyRuns) {
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const Key digit = static_cast<Key>(static_cast<int>(Key::Digit0) + i);
        const Key keypad = static_cast<Key>(static_cast<int>(Key::Keypad0) + i);
        const Key fkey = static_cast<Key>(static_cast<int>(Key::F1) + i);
        EXPECT_EQ(describe(lookupKey({digit, 0, 0})), describe(code('0' + i)));
        EXPECT_EQ(describe(lookupKey({digit, kA, 0})), describe(two(i == 0 ? 129 : 119 + i)));
        EXPECT_EQ(describe(lookupKey({keypad, 0, 0})), describe(code('0' + i)));
        EXPECT_EQ(describe(lookupKey({fkey, 0, 0})), describe(two(59 + i)));
        EXPECT_EQ(describe(lookupKey({fkey, kS, 0})), describe(two(84 + i)));
        EXPECT_EQ(describe(lookupKey({fkey, kC, 0})), describe(two(94 + i)));
        EXPECT_EQ(describe(lookupKey({fkey, kA, 0})), describe(two(104 + i)));
    }
}

}  // namespace
}  // namespace basedrill
