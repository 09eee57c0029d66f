// End-to-end runs of the real binary under a pseudo-terminal: the whole script from the opening
// to one of the exits, typed on the terminal or piped to standard input, with the exact bytes of
// standard output and of the terminal compared at the end. Decoding details live in the unit
// tests; these check that the pieces meet as a learner sees them.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "pty_session.h"
#include "script.h"

namespace e2e {
namespace {

class ScriptedRun : public ::testing::TestWithParam<ScriptRun> {};

// The script is built fresh for each row by calling that row's function, and it is played with the
// row's input and output kinds.
TEST_P(ScriptedRun, WritesExactlyTheScript) {
    const ScriptRun& run = GetParam();
    play(run.script(), run.input, run.output);
}

// One script is paired with several input and output kinds; the last three rows reuse cAtClosing
// with standard output that fails: a full device and a closed pipe.
const ScriptRun kRuns[] = {
    {"HexPracticeTypedOnTerminal", hexPractice, Input::Typed, Output::Terminal},
    {"HexPracticeTypedToPipe", hexPractice, Input::Typed, Output::Pipe},
    {"HexPracticePipedToPipe", hexPractice, Input::Piped, Output::Pipe},
    {"HexPracticePipedOnTerminal", hexPractice, Input::Piped, Output::Terminal},
    {"CountNotANumberRuns18AttemptsTyped", countNotANumber, Input::Typed, Output::Terminal},
    {"CountNotANumberRuns18AttemptsPiped", countNotANumber, Input::Piped, Output::Pipe},
    {"NegativeCountRunsNoAttempt", negativeCount, Input::Typed, Output::Pipe},
    {"NoPathThenYesTyped", noPathThenYes, Input::Typed, Output::Terminal},
    {"NoPathThenYesPiped", noPathThenYes, Input::Piped, Output::Pipe},
    {"OctalPracticeTyped", octalPractice, Input::Typed, Output::Terminal},
    {"OctalPracticePiped", octalPractice, Input::Piped, Output::Pipe},
    {"OctalCountNotANumberRuns11Attempts", octalCountNotANumber, Input::Typed, Output::Pipe},
    {"CharacterTableToFileTyped", characterTableChoice, Input::Typed, Output::File},
    {"CharacterTableToFilePiped", characterTableChoice, Input::Piped, Output::File},
    {"ChoiceThreeThenOtherKey", choiceThreeThenOtherKey, Input::Typed, Output::Terminal},
    {"InputEndsAtOnce", inputEndsAtOnce, Input::Piped, Output::Pipe},
    {"UpperCaseCAtMenuEndsTyped", cAtMenu, Input::Typed, Output::Terminal},
    {"UpperCaseCAtMenuEndsPiped", cAtMenu, Input::Piped, Output::Pipe},
    {"ChoiceThreeThenUpperCaseCEnds", choiceThreeThenC, Input::Typed, Output::Terminal},
    {"UpperCaseCAtClosingEndsTyped", cAtClosing, Input::Typed, Output::Terminal},
    {"UpperCaseCAtClosingEndsPiped", cAtClosing, Input::Piped, Output::Pipe},
    {"F9AtMenuEndsAtClosing", f9AtMenu, Input::Typed, Output::Pipe},
    {"F1AtMenuRings", f1AtMenu, Input::Typed, Output::Pipe},
    {"LowerCaseCAtClosingRingsTyped", lowerCaseCAtClosing, Input::Typed, Output::Terminal},
    {"LowerCaseCAtClosingRingsPiped", lowerCaseCAtClosing, Input::Piped, Output::Pipe},
    {"CtrlCAtClosingIsAKey", ctrlCAtClosing, Input::Typed, Output::Pipe},
    {"StdoutToDevFullTyped", cAtClosing, Input::Typed, Output::DevFull},
    {"StdoutToDevFullPiped", cAtClosing, Input::Piped, Output::DevFull},
    {"StdoutToClosedPipe", cAtClosing, Input::Piped, Output::BrokenPipe},
};

// Each instance is named after its row, so a failure points straight at it.
INSTANTIATE_TEST_SUITE_P(Drill, ScriptedRun, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<ScriptRun>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// A signal that ends the program during a key wait leaves the terminal as it found it, and the
// program still dies by that signal.

struct SignalAtKeyWait {
    const char* name;
    // This is the signal sent while the program is blocked in the key wait.
    int signalNumber;
    bool atClosing;  // else at the menu's key wait
};

// gtest prints the parameter through this, so a failing instance shows its name and not raw bytes.
void PrintTo(const SignalAtKeyWait& param, std::ostream* os) {
    *os << param.name;
}

class KeyWaitSignal : public ::testing::TestWithParam<SignalAtKeyWait> {};

TEST_P(KeyWaitSignal, RestoresTheModeAndDiesByIt) {
    const SignalAtKeyWait& param = GetParam();
    SessionOptions options;
    options.stdoutMode = StdoutMode::Pipe;
    PtySession session(options);
    ASSERT_TRUE(session.started());
    // The two "no" lines answer the offers and "4" is the menu choice. Each line is sent only once
    // the program blocks reading standard input, and "\r" is the terminal's Enter.
    for (const char* line : {"no\r", "no\r", "4\r"}) {
        ASSERT_TRUE(session.waitForStdinRead());
        session.sendToTerminal(line);
    }
    // The program now reads the terminal directly, which is the menu's key wait.
    ASSERT_TRUE(session.waitForTerminalRead());
    if (param.atClosing) {
        // The "x" answers the menu's key wait and carries the run on to the closing key wait.
        session.sendToTerminal("x");
        ASSERT_TRUE(session.waitForTerminalRead());
    }
    // The mode is read while the program is still blocked, so the test proves that raw mode was in
    // force; without this the final comparison could pass with the mode never changed.
    const std::optional<termios> during = session.modeNow();
    ASSERT_TRUE(during.has_value());
    EXPECT_FALSE(sameMode(session.modeBefore(), *during))
        << "the key wait should have the terminal in raw mode";
    session.signal(param.signalNumber);
    // The exit status must show death by the same signal, so putting the mode back must not turn
    // the signal into an ordinary exit.
    EXPECT_TRUE(killedBy(session.waitExit(), param.signalNumber));
    ASSERT_TRUE(session.modeAtExit().has_value());
    // After death the terminal's mode must match the one captured before the program started.
    EXPECT_TRUE(sameMode(session.modeBefore(), *session.modeAtExit()));
}

const SignalAtKeyWait kSignals[] = {
    {"TermAtMenu", SIGTERM, false},    {"HangUpAtMenu", SIGHUP, false},
    {"QuitAtMenu", SIGQUIT, false},    {"TermAtClosing", SIGTERM, true},
    {"HangUpAtClosing", SIGHUP, true},
};

INSTANTIATE_TEST_SUITE_P(Drill, KeyWaitSignal, ::testing::ValuesIn(kSignals),
                         [](const ::testing::TestParamInfo<SignalAtKeyWait>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// Without a controlling terminal every key read fails at once: the menu's key wait passes
// through, clearing the screen does nothing, and the closing rings until interrupted.

struct Detached {
    const char* name;
    // These bytes are written to standard input, which is then closed.
    const char* transcript;
    // Only the output up to the bells is given; the bells after it are checked separately.
    Script (*expected)();  // standard output up to the bells
};

void PrintTo(const Detached& param, std::ostream* os) {
    *os << param.name;
}

class NoTerminal : public ::testing::TestWithParam<Detached> {};

TEST_P(NoTerminal, RingsAtTheClosingUntilInterrupted) {
    const Detached& param = GetParam();
    SessionOptions options;
    // With no controlling terminal every key read fails, as the heading above describes.
    options.controllingTerminal = false;
    // The start time is taken before launch, so the Window handed to patternOf spans the whole
    // run.
    const std::time_t startTime = std::time(nullptr);
    PtySession session(options);
    ASSERT_TRUE(session.started());
    session.sendToStdin(param.transcript);
    // Closing standard input makes any read past the transcript see end of input.
    session.closeStdin();

    const Script expected = param.expected();
    // The test first confirms that the program pauses between bells before it judges the output.
    ASSERT_TRUE(session.waitForSleeps()) << "no pause between the bells";
    // Standard output must be the expected script followed by nothing but bells.
    EXPECT_TRUE(
        onlyBellsAfter(session.captured(Channel::Stdout),
                       patternOf(expected.steps, Window{startTime, std::time(nullptr)}, false)));
    // Only a signal ends the ringing, so the program must die by SIGINT.
    session.signal(SIGINT);
    EXPECT_TRUE(killedBy(session.waitExit(), SIGINT));
    // Standard error must stay empty for the whole run.
    EXPECT_EQ(escapeBytes(session.captured(Channel::Stderr)), "");
}

Script detachedPracticeAndTable() {
    Script s;
    // This is the expected output for the transcript "si\n1\n5\nno\n2\n": the opening, the
    // accepted offer with its single attempt, then the notice and menu.
    s.out(opening()).out(kOffer).out(kHeading).out(kHexTask).attempt(16, "5");
    // The "2" at the menu brings the character table; the menu's key wait fails at once, and then
    // the closing follows.
    return s.out(noticeAndMenu()).out(characterTable()).out(kClosing);
}

const Detached kDetached[] = {
    {"InputEndsAtOnce", "", detachedInputEndsAtOnce},
    {"PracticeAndCharacterTable", "si\n1\n5\nno\n2\n", detachedPracticeAndTable},
};

INSTANTIATE_TEST_SUITE_P(Drill, NoTerminal, ::testing::ValuesIn(kDetached),
                         [](const ::testing::TestParamInfo<Detached>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace e2e
