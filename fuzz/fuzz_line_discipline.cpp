// Line editing (LineDiscipline) fed arbitrary bytes under settings that the fuzz data chooses.
//
// Input: two bytes of flags (bit i of the first two bytes, low bit first: mapCrToNl, mapNlToCr,
// ignoreCr, signals, extended, utf8, echo, echoErase, echoKill, echoKillErase, echoNl,
// echoControl), one byte whose low bit says whether the special characters follow (else a common
// terminal's), then, if they do, eleven bytes: interrupt, quit, suspend, erase, kill, word erase,
// end of file, literal next, reprint, end of line, end of line 2 (0xFF: disabled). The rest is
// typed, one byte at a time; each completed line is taken and cleared, as its reader would.
//
// Checked, after every byte:
//   - the line never holds more than its room (kMaxLine, and one more for the line end), and
//     what a byte does to it is one of: nothing, one byte added, a shorter prefix left (erasing),
//     or all gone (a signal);
//   - the results agree with the line: a completed line holds something, the end of input and
//     the signals leave nothing, and after clearLine() the line is empty;
//   - the echo of one byte is bounded by the line it acts on (8 bytes a character at most, as
//     erasing a tab takes) and, with echo off, is nothing or the line feed;
//   - erasing on an empty line does nothing and echoes nothing; erasing takes exactly one
//     character: one byte, or with UTF-8 a lead byte and its continuation bytes, so that a line
//     of whole UTF-8 characters stays one; its visible echo is only backspaces and spaces.
// The rules about erasing are checked where the erase character is none of the other special
// characters and no line end, which the settings may well make it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/line_discipline.h"
#include "fuzz_check.h"

namespace {

using basedrill::ByteSink;
using basedrill::LineDiscipline;
using basedrill::LineSettings;
using Result = LineDiscipline::Result;

class CountingEcho final : public ByteSink {
  public:
    bool write(std::string_view bytes) override {
        text.append(bytes);
        return true;
    }
    std::string text;
};

bool isContinuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// Whole UTF-8 characters by their structure: each lead byte followed by as many continuation
// bytes as it announces (the values are not checked, only the shape erasing relies on).
bool wholeCharacters(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        if (isContinuation(b) || b >= 0xF8) return false;
        const std::size_t extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
        if (i + extra >= s.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k)
            if (!isContinuation(static_cast<unsigned char>(s[i + k]))) return false;
        i += 1 + extra;
    }
    return true;
}

struct Input {
    LineSettings settings;
    const std::uint8_t* typed = nullptr;
    std::size_t typedSize = 0;
};

Input parse(const std::uint8_t* data, std::size_t size) {
    Input in;
    if (size < 3) return in;
    const unsigned flags = data[0] | (data[1] << 8);
    const auto flag = [flags](int bit) { return (flags >> bit & 1u) != 0; };
    LineSettings& s = in.settings;
    s.mapCrToNl = flag(0);
    s.mapNlToCr = flag(1);
    s.ignoreCr = flag(2);
    s.signals = flag(3);
    s.extended = flag(4);
    s.utf8 = flag(5);
    s.echo = flag(6);
    s.echoErase = flag(7);
    s.echoKill = flag(8);
    s.echoKillErase = flag(9);
    s.echoNl = flag(10);
    s.echoControl = flag(11);
    std::size_t at = 3;
    if ((data[2] & 1) != 0 && size >= at + 11) {
        int* specials[] = {&s.interrupt, &s.quit,      &s.suspend,   &s.erase,
                           &s.kill,      &s.wordErase, &s.endOfFile, &s.literalNext,
                           &s.reprint,   &s.endOfLine, &s.endOfLine2};
        for (int* special : specials) {
            *special = data[at] == 0xFF ? LineSettings::disabled : data[at];
            ++at;
        }
    }
    in.typed = data + at;
    in.typedSize = size - at;
    return in;
}

// The erase character means nothing else under these settings.
bool eraseStandsAlone(const LineSettings& s) {
    if (s.erase == LineSettings::disabled) return false;
    const int others[] = {s.interrupt, s.quit,        s.suspend, s.kill,      s.wordErase,
                          s.endOfFile, s.literalNext, s.reprint, s.endOfLine, s.endOfLine2};
    if (std::find(std::begin(others), std::end(others), s.erase) != std::end(others)) return false;
    return s.erase != '\n' && s.erase != '\r';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Input in = parse(data, size);
    const LineSettings& s = in.settings;
    LineDiscipline discipline(s);
    CountingEcho echo;
    const bool checkErase = eraseStandsAlone(s);
    // The literal-next character may have come just before, so that the next byte is taken as
    // it is (when in doubt, the rules about erasing are not checked on that byte).
    bool literal = false;
    std::string before;

    FUZZ_REQUIRE(discipline.empty() && discipline.line().empty(), "a new line is not empty");
    for (std::size_t i = 0; i < in.typedSize; ++i) {
        const unsigned char byte = in.typed[i];
        before.assign(discipline.line());
        echo.text.clear();
        const Result result = discipline.feed(byte, echo);
        const std::string_view after = discipline.line();

        // The room.
        if (result == Result::Line) {
            FUZZ_REQUIRE(after.size() <= LineDiscipline::kMaxLine + 1,
                         "a completed line longer than its room and its line end");
            FUZZ_REQUIRE(!after.empty(), "a completed line with nothing in it");
        } else {
            FUZZ_REQUIRE(after.size() <= LineDiscipline::kMaxLine, "a line longer than its room");
        }

        // What one byte may do to the line.
        const bool same = after == before;
        const bool added =
            after.size() == before.size() + 1 && after.substr(0, before.size()) == before;
        const bool erased = after.size() < before.size() && before.substr(0, after.size()) == after;
        FUZZ_REQUIRE(same || added || erased, "a byte changed the line other than at its end");
        switch (result) {
            case Result::More:
                break;
            case Result::Line:
                FUZZ_REQUIRE(same || added, "a completed line lost characters");
                break;
            case Result::EndOfInput:
                FUZZ_REQUIRE(before.empty() && after.empty(),
                             "the end of input with characters on the line");
                break;
            case Result::Interrupt:
            case Result::Quit:
            case Result::Suspend:
                FUZZ_REQUIRE(after.empty(), "a signal character left the line");
                break;
            default:
                FUZZ_REQUIRE(false, "a result of no known kind");
        }

        // The echo.
        FUZZ_REQUIRE(echo.text.size() <= 8 * (before.size() + 1) + 4,
                     "the echo of one byte out of proportion to the line");
        if (!s.echo) {
            FUZZ_REQUIRE(echo.text.empty() || echo.text == "\n", "an echo with echo off");
        }

        // Erasing.
        if (checkErase && !literal && byte == s.erase) {
            FUZZ_REQUIRE(result == Result::More, "the erase character ended something");
            if (before.empty()) {
                FUZZ_REQUIRE(after.empty(), "erasing on an empty line added something");
                FUZZ_REQUIRE(echo.text.empty(), "erasing on an empty line echoed");
            } else {
                FUZZ_REQUIRE(erased, "erasing kept the whole line");
                const std::string_view gone = std::string_view(before).substr(after.size());
                if (s.utf8) {
                    for (std::size_t k = 1; k < gone.size(); ++k)
                        FUZZ_REQUIRE(isContinuation(static_cast<unsigned char>(gone[k])),
                                     "erasing took more than one UTF-8 character");
                    FUZZ_REQUIRE(
                        after.empty() || !isContinuation(static_cast<unsigned char>(gone[0])),
                        "erasing took part of a UTF-8 character");
                    if (wholeCharacters(before))
                        FUZZ_REQUIRE(wholeCharacters(after),
                                     "erasing left part of a UTF-8 character");
                } else {
                    FUZZ_REQUIRE(gone.size() == 1, "erasing took more than one byte");
                }
                if (s.echo && s.echoErase) {
                    FUZZ_REQUIRE(echo.text.size() <= 8, "erasing one character echoed too much");
                    FUZZ_REQUIRE(echo.text.find_first_not_of("\b ") == std::string::npos,
                                 "erasing echoed more than backspaces and spaces");
                }
            }
        }
        // A carriage return may have become a line feed, or a line feed a carriage return, before
        // it met the literal-next character.
        const bool lineEnd = byte == '\n' || byte == '\r';
        const bool mayBeLiteralNext =
            byte == s.literalNext || (lineEnd && (s.literalNext == '\n' || s.literalNext == '\r'));
        literal = !literal && s.extended && mayBeLiteralNext && result == Result::More && same &&
                  !discipline.empty();

        if (result == Result::Line) {
            discipline.clearLine();
            FUZZ_REQUIRE(discipline.empty() && discipline.line().empty(),
                         "a line still there after clearLine()");
            literal = false;
        }
        FUZZ_REQUIRE(!discipline.empty() || discipline.line().empty(),
                     "empty() with characters on the line");
    }
    return 0;
}
