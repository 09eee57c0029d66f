// The bytes that go to a terminal working in UTF-8, and how the output channel meets them.
#include "console/utf8_terminal.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "console/posix/charset.h"
#include "fakes.h"

namespace basedrill::posix {
namespace {

using basedrill::testing::StringSink;

// The buffer is sized for the worst case, kUtf8BytesPerCode output bytes for each input byte, then
// cut to the count returned; one byte 0x80, for example, becomes the three bytes EF BF BD.
std::string encoded(std::string_view bytes) {
    std::string out(bytes.size() * kUtf8BytesPerCode, '\0');
    out.resize(encodeForUtf8Terminal(bytes, out.data()));
    return out;
}

struct EncodeCase {
    const char* name;
    std::string bytes;
    std::string expected;
};

// Bytes 128 to 159 become the replacement mark EF BF BD, and bytes 160 to 255 become the two-byte
// UTF-8 of the same code point. The control row gives an explicit length of 8 because it holds a
// NUL.
TEST(Utf8Terminal, EncodesEachRangeAsItShould) {
    const EncodeCase cases[] = {
        {"Empty", "", ""},
        {"PrintableAscii", "By Zembrolt", "By Zembrolt"},
        {"AsciiControlsUntouched", {"\0\a\b\t\n\r\x1b\x7f", 8}, {"\0\a\b\t\n\r\x1b\x7f", 8}},
        {"FirstC1IsAMark", "\x80", "\xef\xbf\xbd"},
        {"CsiC1IsAMark", "\x9b", "\xef\xbf\xbd"},
        {"LastC1IsAMark", "\x9f", "\xef\xbf\xbd"},
        {"NoBreakSpace", "\xa0", "\xc2\xa0"},
        {"InvertedQuestionMark", "\xbf", "\xc2\xbf"},
        {"CapitalAGrave", "\xc0", "\xc3\x80"},
        {"SmallAGrave", "\xe0", "\xc3\xa0"},
        {"SmallYDiaeresis", "\xff", "\xc3\xbf"},
        {"MixedInOneWrite",
         "124\t|125\t}160\t\xa0"
         "161\t\xa1",
         "124\t|125\t}160\t\xc2\xa0"
         "161\t\xc2\xa1"},
        {"SeveralInARow", "\xe8\x85\xf9", "\xc3\xa8\xef\xbf\xbd\xc3\xb9"},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encoded(c.bytes), c.expected);
    }
}

// Every code against the rule: below 128 the byte itself; from 160 the two bytes that decode to
// that code point; and nowhere an encoded C1 control (C2 80 to C2 9F), which a terminal acts on.
TEST(Utf8Terminal, EveryCodeFollowsTheRule) {
    for (int code = 0; code < 256; ++code) {
        SCOPED_TRACE(code);
        const std::string out = encoded(std::string(1, static_cast<char>(code)));
        if (code < 128) {
            EXPECT_EQ(out, std::string(1, static_cast<char>(code)));
            continue;
        }
        // Every adjacent pair is checked, so a C2 lead followed by 80 to 9F anywhere in the output
        // fails.
        for (std::size_t i = 0; i + 1 < out.size(); ++i) {
            const auto next = static_cast<unsigned char>(out[i + 1]);
            EXPECT_FALSE(out[i] == '\xc2' && next < 0xa0) << "an encoded C1 control at " << i;
        }
        if (code < 160) {
            EXPECT_EQ(out, "\xef\xbf\xbd");
            continue;
        }
        ASSERT_EQ(out.size(), 2u);
        const auto lead = static_cast<unsigned char>(out[0]);
        const auto trail = static_cast<unsigned char>(out[1]);
        // Lead 110xxxxx, trail 10xxxxxx, and the eleven bits joined give back the code; for 0xE0
        // the output is C3 A0, and (3 << 6) | 0x20 is 224.
        EXPECT_EQ(lead & 0xe0, 0xc0);
        EXPECT_EQ(trail & 0xc0, 0x80);
        EXPECT_EQ(((lead & 0x1f) << 6) | (trail & 0x3f), code);
    }
}

// Fill and width count the bytes as the drill wrote them, and each formatted write reaches the
// terminal in one hand-over.
TEST(Utf8Terminal, ChannelCountsBytesBeforeEncoding) {
    // Width 4 against the two bytes E8 85 leaves two fill characters, and the written 2 + 2 + 3 =
    // 7 bytes make the last hand-over; the first is two spaces plus C3 A0, 4 bytes.
    StringSink terminal;
    Utf8TerminalSink sink(terminal);
    ConsoleOut out(sink, /*unitBuffered=*/true);
    out.setWidth(3);
    out.writeByte(0xe0);
    out.writeInt(224);
    out.writeText("\t");
    out.setFill('>');
    out.setWidth(4);
    out.writeText("\xe8\x85");
    EXPECT_EQ(terminal.bytes,
              "  \xc3\xa0"
              "224\t>>\xc3\xa8\xef\xbf\xbd");
    EXPECT_EQ(terminal.writes, (std::vector<std::size_t>{4, 3, 1, 7}));
}

// Every 0xFF becomes two bytes, and the hand-overs follow the input's blocks: 2 * kBlockSize
// bytes, then 2 * 88 = 176.
TEST(Utf8Terminal, LongWritesGoOutInBlocks) {
    StringSink terminal;
    Utf8TerminalSink sink(terminal);
    const std::string high(ConsoleOut::kBlockSize + 88, '\xff');
    EXPECT_TRUE(sink.write(high));
    EXPECT_EQ(terminal.writes, (std::vector<std::size_t>{2 * ConsoleOut::kBlockSize, 2 * 88}));
    std::string expected;
    for (std::size_t i = 0; i < high.size(); ++i) {
        expected += "\xc3\xbf";
    }
    EXPECT_EQ(terminal.bytes, expected);
}

// The terminal keeps five bytes in all: "ab\xe0" encodes to four and passes; of the next four,
// only C3 gets through, so the channel fails, and the later "cd" reaches nothing.
TEST(Utf8Terminal, RefusedBytesFailTheChannel) {
    StringSink terminal;
    terminal.refuseAfter = 5;
    Utf8TerminalSink sink(terminal);
    ConsoleOut out(sink, /*unitBuffered=*/true);
    out.writeText("ab\xe0");
    EXPECT_FALSE(out.failed());
    out.writeText("\xe0\xe0");
    EXPECT_TRUE(out.failed());
    out.writeText("cd");
    EXPECT_EQ(terminal.bytes, "ab\xc3\xa0\xc3");
}

struct NameCase {
    const char* name;
    std::optional<bool> utf8;
};

// A codeset after the dot that spells UTF-8 in any case, with a hyphen, an underscore or neither,
// gives true; any other or empty codeset, and C, POSIX or an empty name, gives false. A name with
// a territory but no codeset gives no answer.
TEST(Utf8Terminal, LocaleNameTellsItsCharacterSet) {
    const NameCase cases[] = {
        {"C.UTF-8", true},
        {"C.utf8", true},
        {"en_US.UTF-8", true},
        {"it_IT.UTF-8@euro", true},
        {"de_DE.Utf_8", true},
        {"C", false},
        {"POSIX", false},
        {"", false},
        {"de_DE.ISO-8859-1", false},
        {"ja_JP.eucJP", false},
        {"en_US.UTF-16", false},
        {"en_US.utf", false},
        {"en_US.", false},
        {"en_US", std::nullopt},
        {"it_IT@euro", std::nullopt},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(localeNameSaysUtf8(c.name), c.utf8);
    }
}

// The environment's locale decides, LC_ALL before LC_CTYPE before LANG, empty ones skipped; the
// program's own locale is "C" again afterwards.
struct LocaleCase {
    // std::nullopt leaves the variable unset; "" sets it, but empty.
    const char* name;
    std::optional<const char*> lcAll, lcCtype, lang;
    bool utf8;
};

// xx_XX.UTF-8 gives true and xx_XX false, so a name decides even where no such locale may be
// installed.
TEST(Utf8Terminal, EnvironmentLocaleDecides) {
    const LocaleCase cases[] = {
        {"LangUtf8", std::nullopt, std::nullopt, "C.UTF-8", true},
        {"LangUtf8LowerCase", std::nullopt, std::nullopt, "C.utf8", true},
        {"LcCtypeUtf8", std::nullopt, "C.UTF-8", "C", true},
        {"EmptyLcAllSkipped", "", std::nullopt, "C.UTF-8", true},
        {"NamedUtf8NotInstalled", std::nullopt, std::nullopt, "xx_XX.UTF-8", true},
        {"LcAllOverridesLang", "C", std::nullopt, "C.UTF-8", false},
        {"LcCtypeCOverridesLang", std::nullopt, "C", "C.UTF-8", false},
        {"NothingSet", std::nullopt, std::nullopt, std::nullopt, false},
        {"NoCharacterSetNotInstalled", std::nullopt, std::nullopt, "xx_XX", false},
    };
    auto set = [](const char* name, std::optional<const char*> value) {
        if (value) {
            ::setenv(name, *value, 1);
        } else {
            ::unsetenv(name);
        }
    };
    // The value is copied, since a later setenv or unsetenv may invalidate the pointer that getenv
    // returned.
    auto saved = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    const char* const names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    const std::optional<std::string> before[] = {saved(names[0]), saved(names[1]), saved(names[2])};
    for (const LocaleCase& c : cases) {
        SCOPED_TRACE(c.name);
        set("LC_ALL", c.lcAll);
        set("LC_CTYPE", c.lcCtype);
        set("LANG", c.lang);
        EXPECT_EQ(environmentUsesUtf8(), c.utf8);
        // After each call the program's own LC_CTYPE must still be "C".
        EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
    }
    // The variables are put back as they were before the loop, unset where they had been unset, so
    // later tests see the environment unchanged.
    for (int i = 0; i < 3; ++i) {
        set(names[i], before[i] ? std::optional<const char*>(before[i]->c_str()) : std::nullopt);
    }
}

}  // namespace
}  // namespace basedrill::posix
