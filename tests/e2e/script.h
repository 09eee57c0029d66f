// Runs of the program written as scripts (runs.h), their expected bytes, and `play`, which runs a
// script against the real binary and checks every byte. Shared by the end-to-end test files.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "pty_session.h"
#include "runs.h"
#include "texts.h"

namespace e2e {

// ---------------------------------------------------------------------------------------------
// The endless bell where output leaves in 512-byte blocks

// `written` is what reached a pipe or a file before the program was interrupted during the
// endless bell: a beginning of `expected` (the rest was still waiting for its block to fill), or
// all of it followed by nothing but bells.
inline ::testing::AssertionResult onlyBellsAfter(const std::string& written,
                                                 const BytePattern& expected) {
    const BytePattern::Match m = expected.match(written, false);
    if (m.outcome == BytePattern::Outcome::Incomplete) return ::testing::AssertionSuccess();
    if (m.outcome == BytePattern::Outcome::Mismatch)
        return ::testing::AssertionFailure() << describeMismatch(expected, written, false);
    if (written.find_first_not_of('\a', m.length) != std::string::npos) {
        return ::testing::AssertionFailure() << "after the closing prompt: \""
                                             << escapeBytes(written.substr(m.length, 200)) << "\"";
    }
    return ::testing::AssertionSuccess();
}

// The expected bytes of some steps. On the terminal a line feed arrives as CR LF.
inline BytePattern patternOf(const std::vector<Script::Step>& steps, const Window& window,
                             bool onTerminal) {
    const std::vector<int> values = window.drawable();
    BytePattern pattern;
    for (const Script::Step& s : steps) {
        const bool input = s.kind == Kind::Line || s.kind == Kind::Number || s.kind == Kind::Key;
        if (input) continue;
        if (s.kind == Kind::Drawn) {
            std::vector<std::string> alternatives;
            for (int v : values) {
                alternatives.push_back(digits(v, s.base));
            }
            pattern.choice(s.slot, alternatives);
            continue;
        }
        if (!onTerminal) {
            pattern.text(s.bytes);
            continue;
        }
        std::string converted;
        for (char c : s.bytes) {
            converted += c == '\n' ? std::string("\r\n") : std::string(1, c);
        }
        pattern.text(converted);
    }
    return pattern;
}

enum class Input {
    Typed,   // on the terminal, each line when the program waits for it
    Piped,   // the whole transcript down a pipe, closed after it
    Closed,  // no standard input at all: every read fails at once
};
enum class Output { Terminal, Pipe, File, DevFull, BrokenPipe, Closed };

// How `play` starts the program and how long it waits for it.
struct Launch {
    std::vector<std::string> argv;     // empty: the program itself; else a wrapper and the program
    Millis timeout = kDefaultTimeout;  // for each wait
};

inline std::string temporaryPath(std::string_view stem) {
    static int counter = 0;
    return ::testing::TempDir() + "basedrill-e2e-" + std::string(stem) + "-" +
           std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

inline std::string describeStep(const Script::Step& s) {
    switch (s.kind) {
        case Kind::Line:
        case Kind::Number:
            return "before the line \"" + escapeBytes(s.bytes) + "\"";
        case Kind::Key:
            return "before the key \"" + escapeBytes(s.bytes) + "\"";
        default:
            return "";
    }
}

// One scripted run as a test row: the script, how its lines are given, where its output goes.
struct ScriptRun {
    const char* name;
    Script (*script)();
    Input input;
    Output output;
};

inline void PrintTo(const ScriptRun& run, std::ostream* os) {
    *os << run.name;
}

// Plays the script against the program and checks every byte it writes, on standard output
// and on the terminal, and how it ends. The terminal's output is checked step by step: when
// standard output is the terminal, each prompt must be on the screen before the read after it.
inline void play(const Script& script, Input input, Output output, const Launch& launch = {}) {
    SessionOptions options;
    options.argv = launch.argv;
    options.stdinMode = input == Input::Typed   ? StdinMode::Terminal
                        : input == Input::Piped ? StdinMode::Pipe
                                                : StdinMode::Closed;
    switch (output) {
        case Output::Terminal:
            options.stdoutMode = StdoutMode::Terminal;
            break;
        case Output::Pipe:
            options.stdoutMode = StdoutMode::Pipe;
            break;
        case Output::File:
            options.stdoutMode = StdoutMode::File;
            options.stdoutPath = temporaryPath("stdout");
            break;
        case Output::DevFull:
            options.stdoutMode = StdoutMode::DevFull;
            break;
        case Output::BrokenPipe:
            options.stdoutMode = StdoutMode::BrokenPipe;
            break;
        case Output::Closed:
            options.stdoutMode = StdoutMode::Closed;
            break;
    }
    const Millis timeout = launch.timeout;
    const bool outputOnTerminal = output == Output::Terminal;
    const std::time_t startTime = std::time(nullptr);
    auto windowNow = [&] { return Window{startTime, std::time(nullptr)}; };

    PtySession session(options);
    ASSERT_TRUE(session.started());
    if (input == Input::Piped) {
        session.sendToStdin(script.transcript());
        session.closeStdin();
    }

    std::vector<Script::Step> program;  // what the program writes to standard output
    std::vector<Script::Step> screen;   // what the terminal shows
    std::size_t programChecked = 0;
    std::size_t screenChecked = 0;
    // Reads on the channel what the steps added since its last check.
    auto checkFresh = [&](Channel channel, const std::string& when) {
        const bool onScreen = channel == Channel::Terminal;
        const std::vector<Script::Step>& all = onScreen ? screen : program;
        std::size_t& checked = onScreen ? screenChecked : programChecked;
        const std::vector<Script::Step> fresh(all.begin() + static_cast<long>(checked), all.end());
        checked = all.size();
        return session.readUntil(channel, patternOf(fresh, windowNow(), onScreen), timeout)
               << "\n(" << when << ")";
    };

    for (const Script::Step& step : script.steps) {
        switch (step.kind) {
            case Kind::Output:
            case Kind::Drawn:
                program.push_back(step);
                if (outputOnTerminal) screen.push_back(step);
                break;
            case Kind::Clear:
                screen.push_back(step);
                break;
            case Kind::Line:
            case Kind::Number:
                if (input != Input::Typed) break;
                ASSERT_TRUE(session.waitForStdinRead(timeout)) << describeStep(step);
                ASSERT_TRUE(checkFresh(Channel::Terminal, describeStep(step)));
                // A number read hands on what was written before it even to a pipe, so that a
                // prompt is out before the program waits.
                if (step.kind == Kind::Number && output == Output::Pipe) {
                    ASSERT_TRUE(checkFresh(Channel::Stdout, describeStep(step)));
                }
                session.sendToTerminal(step.bytes + "\r");
                screen.push_back({Kind::Output, step.bytes + "\n"});  // the echo
                break;
            case Kind::Key:
                ASSERT_TRUE(session.waitForTerminalRead(timeout)) << describeStep(step);
                ASSERT_TRUE(checkFresh(Channel::Terminal, describeStep(step)));
                session.sendToTerminal(step.bytes);
                break;
        }
    }

    if (script.ending == Script::Ending::Exit) {
        EXPECT_TRUE(exitedWith(session.waitExit(timeout), 0));
    } else {
        // The endless bell: the bytes up to the closing prompt, then nothing but bells, at a
        // person's pace, until an interrupt typed at the terminal ends the program.
        ASSERT_TRUE(output == Output::Terminal || output == Output::Pipe);
        ASSERT_TRUE(checkFresh(Channel::Terminal, "before the bells"));
        if (outputOnTerminal) {
            std::string bells;
            ASSERT_TRUE(session.readBytes(Channel::Terminal, 3, bells, timeout));
            EXPECT_EQ(escapeBytes(bells), "\\a\\a\\a");
        }
        ASSERT_TRUE(session.waitForSleeps(2, timeout)) << "no pause between the bells";
        session.sendToTerminal("\x03");
        EXPECT_TRUE(killedBy(session.waitExit(timeout), SIGINT));
    }
    const Window window = windowNow();

    if (script.ending == Script::Ending::Exit) {
        EXPECT_TRUE(session.capturedEquals(Channel::Terminal, patternOf(screen, window, true)));
        if (output == Output::Pipe) {
            EXPECT_TRUE(session.capturedEquals(Channel::Stdout, patternOf(program, window, false)));
        }
        if (output == Output::File) {
            std::ifstream in(options.stdoutPath, std::ios::binary);
            const std::string written{std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>()};
            const BytePattern expected = patternOf(program, window, false);
            EXPECT_EQ(expected.match(written, true).outcome, BytePattern::Outcome::Complete)
                << "the file " << options.stdoutPath << ": "
                << describeMismatch(expected, written, true);
            ::unlink(options.stdoutPath.c_str());
        }
    } else if (output == Output::Pipe) {
        // What left in full blocks before the interrupt agrees with the run, and after the
        // closing prompt there is nothing but bells; the last block never left.
        EXPECT_TRUE(
            onlyBellsAfter(session.captured(Channel::Stdout), patternOf(program, window, false)));
    }

    ASSERT_TRUE(session.modeAtExit().has_value());
    EXPECT_TRUE(sameMode(session.modeBefore(), *session.modeAtExit()))
        << "the terminal mode was not restored";
}

}  // namespace e2e
