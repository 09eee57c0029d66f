// Runs of the program as the learner lives them: a builder for the steps of a run (output, typed
// lines, key presses) and the runs themselves, with the texts of texts.h. Plain data, shared by
// the end-to-end tests of every platform; each platform plays them its own way (script.h for the
// POSIX terminal).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "texts.h"

namespace e2e {

// ---------------------------------------------------------------------------------------------
// What a clear writes to a POSIX terminal (the texts are in texts.h)

inline constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";

// ---------------------------------------------------------------------------------------------
// A run as the learner lives it: what appears, what is typed, which keys are pressed

class Script {
  public:
    struct Step {
        enum class Kind { Output, Drawn, Clear, Line, Number, Key };
        Kind kind;
        // Output: the text; Line, Number: the line without its Enter; Key: the key
        std::string bytes;
        int base = 10;  // Drawn: the base it is written in
        int slot = -1;  // Drawn: the attempt it belongs to
    };
    enum class Ending { Exit, Bell };

    Script& out(std::string_view text) {
        steps.push_back({Step::Kind::Output, std::string(text)});
        return *this;
    }
    Script& drawn(int base, int slot) {
        steps.push_back({Step::Kind::Drawn, {}, base, slot});
        return *this;
    }
    Script& clear() {
        steps.push_back({Step::Kind::Clear, std::string(kClearScreen)});
        return *this;
    }
    // A reply line, read as a line.
    Script& line(std::string_view text) {
        steps.push_back({Step::Kind::Line, std::string(text)});
        return *this;
    }
    // A line from which a number is read.
    Script& number(std::string_view text) {
        steps.push_back({Step::Kind::Number, std::string(text)});
        return *this;
    }
    Script& key(std::string_view bytes) {
        steps.push_back({Step::Kind::Key, std::string(bytes)});
        return *this;
    }
    // One conversion attempt in `base`; without an answer it runs through without waiting.
    Script& attempt(int base, std::optional<std::string_view> answer) {
        const int slot = attempts++;
        out("\t\t\t\t\t\t").drawn(base, slot).out("\t\t");
        if (answer) number(*answer);
        return out("\t\t\n\n" + std::string(23, '>') + "\t\t\t\t").drawn(10, slot);
    }
    Script& exits() {
        ending = Ending::Exit;
        return *this;
    }
    Script& rings() {
        ending = Ending::Bell;
        return *this;
    }

    // Every line, each ended by a line feed, as one piped transcript.
    std::string transcript() const {
        std::string text;
        for (const Step& s : steps) {
            if (s.kind == Step::Kind::Line || s.kind == Step::Kind::Number) {
                text += s.bytes + "\n";
            }
        }
        return text;
    }

    std::vector<Step> steps;
    Ending ending = Ending::Exit;
    int attempts = 0;
};

using Kind = Script::Step::Kind;

// ---------------------------------------------------------------------------------------------
// The scripts

inline Script hexPractice() {
    Script s;
    s.out(opening()).out(kOffer).line("si").clear().out(kHeading).number("3").out(kHexTask);
    s.attempt(16, "12").attempt(16, "0x1f").attempt(16, "7");
    s.line("si").out("\t\t").out(noticeAndMenu()).number("4");
    return s.key("x").out(kNotChosen).out(kClosing).key("C").exits();
}

// A count that does not read leaves the 18 of the counting tables; the failed reader lets every
// answer, and then the menu choice, pass without waiting.
inline Script countNotANumber() {
    Script s;
    s.out(opening()).out(kOffer).line("si").clear().out(kHeading).number("abc").out(kHexTask);
    for (int i = 0; i < 18; ++i) {
        s.attempt(16, std::nullopt);
    }
    s.line("no").out(noticeAndMenu());
    return s.key("x").out(kNotChosen).out(kClosing).key("C").exits();
}

inline Script negativeCount() {
    Script s;
    s.out(opening()).out(kOffer).line("si").clear().out(kHeading).number("-2").out(kHexTask);
    s.line("no").out(noticeAndMenu()).number("4");
    return s.key("x").out(kNotChosen).out(kClosing).key("C").exits();
}

inline Script noPathThenYes() {
    Script s;
    s.out(opening()).out(kOffer).line("no").out(kOtherSystems);
    s.line("si").out("\t\t").out(noticeAndMenu()).number("0");
    return s.key("x").out(kNotChosen).out(kClosing).key("C").exits();
}

// The road to the menu that every menu script takes: no practice, no second "si".
inline Script toMenu(std::string_view choice) {
    Script s;
    s.out(opening()).out(kOffer).line("no").out(kOtherSystems);
    s.line("no").out(noticeAndMenu()).number(choice);
    return s;
}

inline Script octalPractice() {
    Script s = toMenu("1");
    s.key("x").clear().out(kHeading).number("2").out(kOctTask);
    s.attempt(8, "100").attempt(8, "0");
    return s.out(kClosing).key("C").exits();
}

// The preparing loop leaves 11 in the counter.
inline Script octalCountNotANumber() {
    Script s = toMenu("1");
    s.key("x").clear().out(kHeading).number("zz").out(kOctTask);
    for (int i = 0; i < 11; ++i) {
        s.attempt(8, std::nullopt);
    }
    return s.out(kClosing).key("C").exits();
}

inline Script characterTableChoice() {
    return toMenu("2").key("x").out(characterTable()).out(kClosing).key("C").exits();
}

inline Script choiceThreeThenOtherKey() {
    Script s = toMenu("3");
    s.clear().out(kExitPrompt).key("x").out(kNotChosen);
    return s.out(kClosing).key("C").exits();
}

inline Script choiceThreeThenC() {
    return toMenu("3").clear().out(kExitPrompt).key("C").exits();
}

inline Script cAtMenu() {
    return toMenu("1").key("C").exits();
}

inline Script cAtClosing() {
    return toMenu("4").key("x").out(kNotChosen).out(kClosing).key("C").exits();
}

// Standard input ends before the first reply: the empty reply is not "si", and the menu choice
// that fails to read is none of 1, 2 and 3.
inline Script inputEndsAtOnce() {
    Script s;
    s.out(opening()).out(kOffer).out(kOtherSystems).out(noticeAndMenu());
    return s.key("x").out(kNotChosen).out(kClosing).key("C").exits();
}

// Standard output of a run that has lost its input and cannot read a key: the empty reply is not
// "si", the menu choice fails to read, every key read fails and the closing goes on to ring.
// Everything up to the bells.
inline Script detachedInputEndsAtOnce() {
    Script s;
    s.out(opening()).out(kOffer).out(kOtherSystems).out(noticeAndMenu());
    return s.out(kNotChosen).out(kClosing);
}

// F9 is 0 and then 67: the action runs, and the closing takes the 67 as its upper-case C.
inline Script f9AtMenu() {
    return toMenu("4").key("\x1b[20~").out(kNotChosen).out(kClosing).exits();
}

// F1 is 0 and then 59: the closing takes the 59 and rings.
inline Script f1AtMenu() {
    return toMenu("4").key("\x1bOP").out(kNotChosen).out(kClosing).rings();
}

inline Script lowerCaseCAtClosing() {
    return toMenu("4").key("x").out(kNotChosen).out(kClosing).key("c").rings();
}

// Ctrl+C during the key wait is the key code 3, not an interrupt.
inline Script ctrlCAtClosing() {
    return toMenu("4").key("x").out(kNotChosen).out(kClosing).key("\x03").rings();
}

}  // namespace e2e
