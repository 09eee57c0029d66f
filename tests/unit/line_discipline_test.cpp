/*
 * Drives LineDiscipline one byte at a time over a table of typed strings and checks three things:
 * the lines it completes, the echo it writes and the result of the final byte. Each case starts
 * from default LineSettings and applies only its own change. Whenever feed returns Line, the loop
 * copies line() and then calls clearLine(), in that order. A second test checks empty(), including
 * that a pending literal next already counts as content.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "console/line_discipline.h"
#include "fakes.h"

namespace basedrill {
namespace {

using Result = LineDiscipline::Result;

// One scenario of the table; a null settings function leaves every default in place.
struct Case {
    const char* name;
    std::function<void(LineSettings&)> settings;  // changes from a common terminal's settings
    std::string typed;
    std::vector<std::string> lines;  // each completed line, in order
    std::string echo;                // all that the terminal would have echoed
    // Only the result of the final feed is kept, so a case ending in More means the last byte left
    // the line open.
    Result last;                     // what the last byte gave
};

// The expected echoes spell out the editing rules. Erase writes backspace, space, backspace for
// each column, so a control character echoed in caret form like ^A costs two. Erasing a tab after
// "ab" sends six plain backspaces with no blanks. A line ended by end of file comes through
// without a line feed.
const Case kCases[] = {
    {"EnterEndsTheLine", nullptr, "si\r", {"si\n"}, "si\n", Result::Line},
    {"LineFeedEndsTheLineToo", nullptr, "si\n", {"si\n"}, "si\n", Result::Line},
    {"SeveralLines", nullptr, "3\r5\r", {"3\n", "5\n"}, "3\n5\n", Result::Line},
    {"EraseTakesTheLastCharacter", nullptr, "sx\x7fi\r", {"si\n"}, "sx\b \bi\n", Result::Line},
    {"EraseOnAnEmptyLineDoesNothing", nullptr, "\x7f\x7fsi\r", {"si\n"}, "si\n", Result::Line},
    {"EraseTakesAWholeUtf8Character",
     [](LineSettings& s) { s.utf8 = true; },
     "a\xc3\xa0\x7f\r",
     {"a\n"},
     "a\xc3\xa0\b \b\n",
     Result::Line},
    {"EraseOfAControlCharacterTakesItsTwoColumns",
     nullptr,
     "\x01\x7f\r",
     {"\n"},
     "^A\b \b\b \b\n",
     Result::Line},
    {"EraseOfATabGoesBackToItsColumn", nullptr, "ab\t\x7f", {}, "ab\t\b\b\b\b\b\b", Result::More},
    {"EraseWithoutVisualErase",
     [](LineSettings& s) { s.echoErase = false; },
     "ab\x7f\r",
     {"a\n"},
     "ab^?\n",
     Result::Line},
    {"WordEraseTakesTheLastWord",
     nullptr,
     "one two\x17\r",
     {"one \n"},
     "one two\b \b\b \b\b \b\n",
     Result::Line},
    {"WordEraseTakesTheBlanksBeforeIt",
     nullptr,
     "ab  \x17\r",
     {"\n"},
     "ab  \b \b\b \b\b \b\b \b\n",
     Result::Line},
    {"KillErasesTheLine", nullptr, "abc\x15x\r", {"x\n"}, "abc\b \b\b \b\b \bx\n", Result::Line},
    {"KillWithoutVisualErase",
     [](LineSettings& s) { s.echoKillErase = false; },
     "abc\x15x\r",
     {"x\n"},
     "abc^U\nx\n",
     Result::Line},
    {"LiteralNextTakesTheEraseCharacter",
     nullptr,
     "\x16\x7f\r",
     {"\x7f\n"},
     "^\b^?\n",
     Result::Line},
    {"ReprintShowsTheLineAgain", nullptr, "ab\x12", {}, "ab^R\nab", Result::More},
    {"EndOfFileOnAnEmptyLine", nullptr, "\x04", {}, "", Result::EndOfInput},
    {"EndOfFileEndsALineWithoutItsLineFeed", nullptr, "ab\x04", {"ab"}, "ab", Result::Line},
    {"InterruptDropsTheLine", nullptr, "ab\x03", {}, "ab^C", Result::Interrupt},
    {"QuitDropsTheLine", nullptr, "ab\x1c", {}, "ab^\\", Result::Quit},
    {"SuspendDropsTheLine", nullptr, "ab\x1a", {}, "ab^Z", Result::Suspend},
    {"SignalKeysAreCharactersWithoutSignals",
     [](LineSettings& s) { s.signals = false; },
     "\x03\r",
     {"\x03\n"},
     "^C\n",
     Result::Line},
    {"NoEchoShowsNothing",
     [](LineSettings& s) { s.echo = false; },
     "si\x7fi\r",
     {"si\n"},
     "",
     Result::Line},
    {"NoEchoButTheLineFeed",
     [](LineSettings& s) {
         // With echo off but echoNl on, the only echoed byte is the line end, as the expected "\n"
         // shows.
         s.echo = false;
         s.echoNl = true;
     },
     "si\r",
     {"si\n"},
     "\n",
     Result::Line},
    {"CarriageReturnIgnored",
     [](LineSettings& s) { s.ignoreCr = true; },
     "s\ri\n",
     {"si\n"},
     "si\n",
     Result::Line},
    {"CarriageReturnKeptAsACharacter",
     [](LineSettings& s) { s.mapCrToNl = false; },
     "s\r\n",
     {"s\r\n"},
     "s^M\n",
     Result::Line},
    {"ExtraLineEndCharacter",
     [](LineSettings& s) { s.endOfLine = ';'; },
     "ab;",
     {"ab;"},
     "ab;",
     Result::Line},
    {"DisabledCharacterIsOrdinary",
     [](LineSettings& s) { s.erase = LineSettings::disabled; },
     "a\x7f\r",
     {"a\x7f\n"},
     "a^?\n",
     Result::Line},
    {"CharactersPastTheLongestLineAreDropped",
     nullptr,
     std::string(LineDiscipline::kMaxLine + 3, 'a') + "\r",
     {std::string(LineDiscipline::kMaxLine, 'a') + "\n"},
     std::string(LineDiscipline::kMaxLine, 'a') + "\n",
     Result::Line},
};

TEST(LineDiscipline, EditsAsTheTerminalWould) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        LineSettings settings;
        if (c.settings) c.settings(settings);
        LineDiscipline discipline(settings);
        std::vector<std::string> lines;
        testing::StringSink echo;
        // Starts at More so that the reported result always comes from a fed byte.
        Result last = Result::More;
        for (char byte : c.typed) {
            // Bytes are widened through unsigned char so that high bytes, such as the UTF-8 lead
            // byte 0xc3 above, are not sign-extended into negative values.
            last = discipline.feed(static_cast<unsigned char>(byte), echo);
            if (last == Result::Line) {
                // The line is copied out before clearLine empties it for the next one, so swapping
                // the two calls would record empty strings.
                lines.emplace_back(discipline.line());
                discipline.clearLine();
            }
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(echo.bytes, c.echo);
        EXPECT_EQ(last, c.last);
    }
}

TEST(LineDiscipline, EmptyUntilSomethingIsTyped) {
    LineDiscipline discipline;
    testing::StringSink echo;
    EXPECT_TRUE(discipline.empty());
    discipline.feed('\x16', echo);  // literal next: a character is on its way
    EXPECT_FALSE(discipline.empty());
    discipline.feed('a', echo);
    EXPECT_EQ(discipline.feed('\r', echo), Result::Line);
    // The typed carriage return comes back as a line feed because the default settings map CR to
    // NL; CarriageReturnKeptAsACharacter turns that off.
    EXPECT_EQ(discipline.line(), "a\n");
    discipline.clearLine();
    EXPECT_TRUE(discipline.empty());
}

}  // namespace
}  // namespace basedrill
