// The terminal's input end to end: the key taken at once and the terminal as found right after
// it, keys and lines typed in the same burst as the key, signals and stops during a key wait,
// background jobs, and output refused past a file-size limit.
//
// Each run checks what only the whole program shows: every byte typed reaches the read it was
// typed for, exactly once, and the terminal is left as it was found.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pty_session.h"
#include "script.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// What a kitty-protocol terminal sends for x and Shift+C while the flags are pushed.
constexpr std::string_view kKittyX = "\x1b[120;;120u";
constexpr std::string_view kKittyShiftC = "\x1b[99:67;2;67u";

// x and Shift+C as the terminal sends them now: in the protocol's encoding while the program has
// the flags pushed, as plain bytes otherwise.
std::string_view typedX(const PtySession& session) {
    return session.keyboardFlags() != 0 ? kKittyX : "x";
}
std::string_view typedShiftC(const PtySession& session) {
    return session.keyboardFlags() != 0 ? kKittyShiftC : "C";
}

// The flags a key wait pushes.
constexpr int kPushedFlags = 29;

// Waits until the terminal has the flags `wanted` (the push or pop can still be on its way
// through the pty when the program already waits).
bool pollFlags(const PtySession& session, int wanted) {
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (session.keyboardFlags() != wanted) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// What the screen shows for a run: the output, and each typed line as the terminal's echo.
BytePattern screenOf(const Script& script, bool outputOnScreen, const Window& window) {
    std::vector<Script::Step> steps;
    for (const Script::Step& s : script.steps) {
        if (s.kind == Kind::Line || s.kind == Kind::Number) {
            steps.push_back({Kind::Output, s.bytes + "\n"});
        } else if (s.kind == Kind::Clear || (outputOnScreen && s.kind != Kind::Key)) {
            steps.push_back(s);
        }
    }
    return patternOf(steps, window, true);
}

// What standard output gets: the output without the screen clearing, which goes to the terminal.
BytePattern outputOf(const Script& script, const Window& window) {
    std::vector<Script::Step> steps;
    for (const Script::Step& s : script.steps) {
        if (s.kind != Kind::Clear) steps.push_back(s);
    }
    return patternOf(steps, window, false);
}

// After the run: the terminal as it was found, and nothing of the program's left to read.
::testing::AssertionResult leftClean(const PtySession& session, int initialFlags = 0) {
    if (!session.modeAtExit()) return ::testing::AssertionFailure() << "no mode at exit";
    ::testing::AssertionResult same = sameMode(session.modeBefore(), *session.modeAtExit());
    if (!same) return same << "\n(at exit)";
    if (session.keyboardFlags() != initialFlags) {
        return ::testing::AssertionFailure() << "keyboard flags " << session.keyboardFlags()
                                             << " at exit, expected " << initialFlags;
    }
    if (!session.leftoverInput().empty()) {
        return ::testing::AssertionFailure()
               << "left unread for the shell: \"" << escapeBytes(session.leftoverInput()) << "\"";
    }
    return ::testing::AssertionSuccess();
}

void typeLines(PtySession& session, std::initializer_list<std::string_view> lines) {
    for (std::string_view line : lines) {
        ASSERT_TRUE(session.waitForStdinRead()) << "before \"" << line << "\"";
        session.sendToTerminal(std::string(line) + "\r");
    }
}

// Answers no to the opening's two questions and makes the menu choice, then waits until the
// program waits for a key.
void chooseAndAwaitKey(PtySession& session, std::string_view choice) {
    ASSERT_TRUE(session.started());
    typeLines(session, {"no", "no", choice});
    ASSERT_TRUE(session.waitForTerminalRead()) << "the key wait after choice " << choice;
}

// ---------------------------------------------------------------------------------------------
// Whatever the terminal: the key is taken at once, nothing is asked, and the line read after the
// key wait reads the terminal in the mode it was found in.

struct TerminalKind {
    const char* name;
    TerminalAnswers answers;
};

void PrintTo(const TerminalKind& row, std::ostream* os) {
    *os << row.name;
}

std::string terminalName(const ::testing::TestParamInfo<TerminalKind>& info) {
    return info.param.name;
}

const TerminalKind kTerminals[] = {
    {"SilentPty", TerminalAnswers::None},
    {"LegacyTerminal", TerminalAnswers::LegacyTerminal},
    {"KittyTerminal", TerminalAnswers::KittyTerminal},
};

SessionOptions on(const TerminalKind& row) {
    SessionOptions options;
    options.answers = row.answers;
    return options;
}

// Waits until the terminal is back in the mode it was found in, with the flags it had.
::testing::AssertionResult asFound(const PtySession& session, int initialFlags = 0) {
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    for (;;) {
        const std::optional<termios> mode = session.modeNow();
        if (!mode) return ::testing::AssertionFailure() << "the mode cannot be read";
        ::testing::AssertionResult same = sameMode(session.modeBefore(), *mode);
        if (same && session.keyboardFlags() == initialFlags) return same;
        if (std::chrono::steady_clock::now() >= deadline) {
            if (!same) return same;
            return ::testing::AssertionFailure() << "keyboard flags " << session.keyboardFlags();
        }
        std::this_thread::sleep_for(2ms);
    }
}

class QueueKeyWait : public ::testing::TestWithParam<TerminalKind> {};

TEST_P(QueueKeyWait, EndsWithTheKeyAndTheTerminalAsFound) {
    SessionOptions options = on(GetParam());
    const std::time_t startTime = std::time(nullptr);
    PtySession session(options);
    ASSERT_NO_FATAL_FAILURE(chooseAndAwaitKey(session, "1"));
    session.sendToTerminal(typedX(session));
    ASSERT_TRUE(session.waitForStdinRead()) << "the count read";
    EXPECT_TRUE(asFound(session)) << "at the count read, right after the key";
    session.sendToTerminal("2\r");
    typeLines(session, {"5", "6"});
    ASSERT_TRUE(session.waitForTerminalRead());
    session.sendToTerminal(typedShiftC(session));
    EXPECT_TRUE(exitedWith(session.waitExit(10s), 0));

    Script expected = toMenu("1");
    expected.key("x").clear().out(kHeading).number("2").out(kOctTask);
    expected.attempt(8, "5").attempt(8, "6").out(kClosing).key("C").exits();
    EXPECT_TRUE(session.capturedEquals(
        Channel::Terminal, screenOf(expected, true, Window{startTime, std::time(nullptr)})));
    EXPECT_TRUE(leftClean(session));
}

INSTANTIATE_TEST_SUITE_P(Queue, QueueKeyWait, ::testing::ValuesIn(kTerminals), terminalName);

// ---------------------------------------------------------------------------------------------
// Standard input elsewhere: what is typed after the key stays for the next key wait.

class QueueKeysAhead : public ::testing::TestWithParam<TerminalKind> {};

TEST_P(QueueKeysAhead, StayForTheNextKeyWait) {
    SessionOptions options = on(GetParam());
    options.stdinMode = StdinMode::Pipe;
    options.stdoutMode = StdoutMode::Pipe;
    const std::time_t startTime = std::time(nullptr);
    PtySession session(options);
    ASSERT_TRUE(session.started());
    Script expected = toMenu("2");
    expected.key("x").out(characterTable()).out(kClosing).key("C").exits();
    session.sendToStdin(expected.transcript());
    session.closeStdin();
    ASSERT_TRUE(session.waitForTerminalRead());
    // The menu's key, and the closing's typed at once.
    session.sendToTerminal(std::string(typedX(session)) + std::string(typedShiftC(session)));
    EXPECT_TRUE(exitedWith(session.waitExit(10s), 0));
    EXPECT_TRUE(session.capturedEquals(Channel::Stdout,
                                       outputOf(expected, Window{startTime, std::time(nullptr)})));
    EXPECT_TRUE(leftClean(session));
}

INSTANTIATE_TEST_SUITE_P(Queue, QueueKeysAhead, ::testing::ValuesIn(kTerminals), terminalName);

// ---------------------------------------------------------------------------------------------
// Lines pasted in one burst at a key wait: each Enter ends its line, though it arrived while
// the terminal was raw; the terminal driver, having received them raw, echoed none of them.

class QueuePaste : public ::testing::TestWithParam<TerminalKind> {};

TEST_P(QueuePaste, KeepsEveryLine) {
    SessionOptions options = on(GetParam());
    options.stdoutMode = StdoutMode::Pipe;
    const std::time_t startTime = std::time(nullptr);
    PtySession session(options);
    ASSERT_NO_FATAL_FAILURE(chooseAndAwaitKey(session, "1"));
    session.sendToTerminal("x3\r5\r6\r7\r");
    ASSERT_TRUE(session.waitForTerminalRead()) << "the closing's key wait";
    session.sendToTerminal(typedShiftC(session));
    EXPECT_TRUE(exitedWith(session.waitExit(10s), 0));

    Script expected = toMenu("1");
    expected.key("x").clear().out(kHeading).number("3").out(kOctTask);
    expected.attempt(8, "5").attempt(8, "6").attempt(8, "7").out(kClosing).key("C").exits();
    const Window window{startTime, std::time(nullptr)};
    EXPECT_TRUE(session.capturedEquals(Channel::Stdout, outputOf(expected, window)));
    EXPECT_TRUE(session.capturedEquals(Channel::Terminal,
                                       BytePattern("no\r\nno\r\n1\r\n").text(kClearScreen)));
    EXPECT_TRUE(leftClean(session));
}

INSTANTIATE_TEST_SUITE_P(Queue, QueuePaste, ::testing::ValuesIn(kTerminals), terminalName);

// A line typed once the key wait is over is the terminal driver's to edit and echo: the program
// leaves the terminal in the mode it was found in at once.
TEST(QueueTypedAfterTheKey, IsEditedByTheTerminal) {
    SessionOptions options;
    options.stdoutMode = StdoutMode::Pipe;
    PtySession session(options);
    ASSERT_NO_FATAL_FAILURE(chooseAndAwaitKey(session, "1"));
    session.sendToTerminal("x");
    ASSERT_TRUE(session.waitForStdinRead());
    session.sendToTerminal("19\x7f\r");  // 19, an erase, Enter: the count is 1
    ASSERT_TRUE(session.waitForStdinRead());
    EXPECT_NE(session.captured(Channel::Stdout).find("trasforma il numero ottale"),
              std::string::npos);
    session.sendToTerminal("4\r");
    ASSERT_TRUE(session.waitForTerminalRead()) << "one attempt, then the closing";
    session.sendToTerminal("C");
    EXPECT_TRUE(exitedWith(session.waitExit(10s), 0));
    EXPECT_TRUE(session.readTerminalUntil("no\r\nno\r\n1\r\n\x1b[H\x1b[2J19\b \b\r\n4\r\n"));
    EXPECT_TRUE(leftClean(session));
}

// ---------------------------------------------------------------------------------------------
// Signals that end the process, during a key wait: the terminal is restored first, and the
// process still ends by that signal.

struct Ending {
    const char* name;
    int signalNumber;
};

void PrintTo(const Ending& row, std::ostream* os) {
    *os << row.name;
}

class QueueSignal : public ::testing::TestWithParam<Ending> {};

TEST_P(QueueSignal, RestoresTheTerminalAndEndsByIt) {
    const Ending& row = GetParam();
    SessionOptions options;
    options.stdoutMode = StdoutMode::Pipe;
    options.answers = TerminalAnswers::KittyTerminal;
    PtySession session(options);
    ASSERT_NO_FATAL_FAILURE(chooseAndAwaitKey(session, "1"));
    ASSERT_TRUE(pollFlags(session, kPushedFlags)) << "the flags are pushed for the key wait";
    session.signal(row.signalNumber);
    EXPECT_TRUE(killedBy(session.waitExit(10s), row.signalNumber));
    EXPECT_TRUE(leftClean(session));
}

const Ending kEndings[] = {
    {"IntAtKeyWait", SIGINT},       {"TermAtKeyWait", SIGTERM},     {"HupAtKeyWait", SIGHUP},
    {"QuitAtKeyWait", SIGQUIT},     {"AlrmAtKeyWait", SIGALRM},     {"Usr1AtKeyWait", SIGUSR1},
    {"Usr2AtKeyWait", SIGUSR2},     {"VtalrmAtKeyWait", SIGVTALRM}, {"ProfAtKeyWait", SIGPROF},
    {"XcpuAtKeyWait", SIGXCPU},     {"PollAtKeyWait", SIGPOLL},     {"AbrtAtKeyWait", SIGABRT},
    {"TrapAtKeyWait", SIGTRAP},     {"SysAtKeyWait", SIGSYS},       {"PwrAtKeyWait", SIGPWR},
    {"StkfltAtKeyWait", SIGSTKFLT}, {"RtminAtKeyWait", SIGRTMIN},   {"RtmaxAtKeyWait", SIGRTMAX},
};

INSTANTIATE_TEST_SUITE_P(Queue, QueueSignal, ::testing::ValuesIn(kEndings),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// A stop during a key wait: the terminal as found while stopped, the wait raw again with the flags
// pushed once continued, and the key still awaited.

struct Stop {
    const char* name;
    int signalNumber;
    bool restoredWhileStopped;  // SIGSTOP cannot be caught
    int times = 1;              // stopped and continued this often during the one key wait
    // While the job is stopped, the shell sets the terminal back to its own mode, as bash does.
    bool shellTakesTheTerminal = false;
};

void PrintTo(const Stop& row, std::ostream* os) {
    *os << row.name;
}

class QueueStop : public ::testing::TestWithParam<Stop> {};

TEST_P(QueueStop, RestoresWhileStoppedAndWaitsOnAfter) {
    const Stop& row = GetParam();
    SessionOptions options;
    options.answers = TerminalAnswers::KittyTerminal;
    options.stdoutMode = StdoutMode::Pipe;
    options.asJob = true;
    PtySession session(options);
    ASSERT_NO_FATAL_FAILURE(chooseAndAwaitKey(session, "4"));
    ASSERT_TRUE(pollFlags(session, kPushedFlags));

    for (int round = 1; round <= row.times; ++round) {
        SCOPED_TRACE("stop " + std::to_string(round));
        session.signal(row.signalNumber);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        for (;;) {
            const std::optional<PtySession::ProcessSample> now = session.sample();
            ASSERT_TRUE(now.has_value()) << "the program ended";
            if (now->state == 'T') break;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the program did not stop";
            std::this_thread::sleep_for(2ms);
        }
        if (row.restoredWhileStopped) {
            // The flags' pop, written just before the stop, may still be on its way here.
            const auto drained = std::chrono::steady_clock::now() + 2s;
            while (session.keyboardFlags() != 0 && std::chrono::steady_clock::now() < drained)
                std::this_thread::sleep_for(2ms);
            const std::optional<termios> mode = session.modeNow();
            ASSERT_TRUE(mode.has_value());
            EXPECT_TRUE(sameMode(session.modeBefore(), *mode)) << "while stopped";
            EXPECT_EQ(session.keyboardFlags(), 0) << "while stopped";
        }
        if (row.shellTakesTheTerminal) session.setMode(session.modeBefore());

        session.signal(SIGCONT);
        ASSERT_TRUE(session.waitForTerminalRead()) << "the key wait goes on";
        const std::optional<termios> mode = session.modeNow();
        ASSERT_TRUE(mode.has_value());
        EXPECT_EQ(mode->c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw again";
        EXPECT_TRUE(pollFlags(session, kPushedFlags)) << "the flags pushed again";
    }
    session.sendToTerminal(kKittyShiftC);
    EXPECT_TRUE(exitedWith(session.waitExit(), 0));
    EXPECT_TRUE(leftClean(session));
}

// clang-format off
const Stop kStops[] = {
    {"Tstp", SIGTSTP, true},
    {"TstpTwice", SIGTSTP, true, 2},
    {"Ttin", SIGTTIN, true},
    {"Ttou", SIGTTOU, true},
    {"Stop", SIGSTOP, false},
    {"StopWhileTheShellTakesTheTerminal", SIGSTOP, false, 1, true},
    {"TstpWhileTheShellTakesTheTerminal", SIGTSTP, true, 1, true},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Queue, QueueStop, ::testing::ValuesIn(kStops),
                         [](const ::testing::TestParamInfo<Stop>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// On a terminal that speaks the keyboard protocol, a key wait that comes after a line read takes
// its key in the protocol's form as the first wait did: the press is the key, its release is no
// typed input, and while the bell rings the terminal is as it was found, so that the interrupt
// key works and echoes.

TEST(QueueKitty, KeyWaitAfterALineReadTakesTheReport) {
    SessionOptions options;
    options.answers = TerminalAnswers::KittyTerminal;
    options.stdoutMode = StdoutMode::Pipe;
    PtySession session(options);
    ASSERT_NO_FATAL_FAILURE(chooseAndAwaitKey(session, "1"));
    session.sendToTerminal(typedX(session));
    typeLines(session, {"0"});  // the count: a line read between the two key waits
    ASSERT_TRUE(session.waitForTerminalRead()) << "the closing's key wait";
    // c: not the upper-case C, so the bell rings.
    session.sendToTerminal(session.keyboardFlags() != 0 ? "\x1b[99;;99u" : "c");
    ASSERT_TRUE(session.waitForSleeps()) << "the bell";
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    std::optional<termios> mode = session.modeNow();
    while (mode && !sameMode(session.modeBefore(), *mode) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
        mode = session.modeNow();
    }
    ASSERT_TRUE(mode.has_value());
    EXPECT_TRUE(sameMode(session.modeBefore(), *mode)) << "while the bell rings";
    EXPECT_EQ(session.keyboardFlags(), 0) << "while the bell rings";
    session.sendToTerminal("\x03");
    EXPECT_TRUE(killedBy(session.waitExit(), SIGINT));
    EXPECT_TRUE(session.readTerminalUntil("no\r\nno\r\n1\r\n\x1b[H\x1b[2J0\r\n^C"));
    EXPECT_TRUE(leftClean(session));
}

// The quit character typed once a key wait is over quits the program, as the terminal driver
// makes it do: the terminal is back in the mode it was found in.
TEST(QueueQuitKey, QuitsOnceTheKeyWaitIsOver) {
    SessionOptions options;
    options.stdoutMode = StdoutMode::Pipe;
    PtySession session(options);
    ASSERT_NO_FATAL_FAILURE(chooseAndAwaitKey(session, "1"));
    session.sendToTerminal("x");
    ASSERT_TRUE(session.waitForStdinRead()) << "the count read";
    session.sendToTerminal("\x1c");
    EXPECT_TRUE(killedBy(session.waitExit(10s), SIGQUIT));
    EXPECT_TRUE(leftClean(session));
}

// Typed in the same burst as the awaited key, the quit character reached the terminal driver
// while the terminal was raw: the driver gave it no meaning, and it is a byte for the next read.
// Here that is the count, which it fails: the eleven attempts the notice left run through.
TEST(QueueQuitKey, InTheBurstOfTheKeyIsAByteForTheNextRead) {
    SessionOptions options;
    options.stdoutMode = StdoutMode::Pipe;
    const std::time_t startTime = std::time(nullptr);
    PtySession session(options);
    ASSERT_NO_FATAL_FAILURE(chooseAndAwaitKey(session, "1"));
    session.sendToTerminal("x\x1c");
    ASSERT_TRUE(session.waitForTerminalRead()) << "the closing's key wait";
    session.sendToTerminal("C");
    EXPECT_TRUE(exitedWith(session.waitExit(10s), 0));
    Script expected = toMenu("1");
    expected.key("x").clear().out(kHeading).out(kOctTask);
    for (int i = 0; i < 11; ++i)
        expected.attempt(8, std::nullopt);
    expected.out(kClosing).key("C").exits();
    EXPECT_TRUE(session.capturedEquals(Channel::Stdout,
                                       outputOf(expected, Window{startTime, std::time(nullptr)})));
    EXPECT_TRUE(leftClean(session));
}

// A background job that may not stop (SIGTTIN and SIGTTOU ignored) cannot read the terminal:
// each key read fails at once rather than hanging or spinning, so the menu's key wait passes, the
// closing's too, and the bell rings until the interrupt.
TEST(QueueBackground, KeyReadsFailWhenTheJobCannotStop) {
    SessionOptions options;
    options.asJob = true;
    options.inBackground = true;
    options.ignoreTerminalStops = true;
    options.stdinMode = StdinMode::Pipe;
    options.stdoutMode = StdoutMode::Pipe;
    const std::time_t startTime = std::time(nullptr);
    PtySession session(options);
    ASSERT_TRUE(session.started());
    session.sendToStdin("no\nno\n4\n");
    session.closeStdin();
    ASSERT_TRUE(session.waitForSleeps()) << "the bell";
    Script expected = toMenu("4");
    expected.out(kNotChosen).out(kClosing);
    EXPECT_TRUE(onlyBellsAfter(session.captured(Channel::Stdout),
                               outputOf(expected, Window{startTime, std::time(nullptr)})));
    session.signal(SIGINT);
    EXPECT_TRUE(killedBy(session.waitExit(), SIGINT));
    ASSERT_TRUE(session.modeAtExit().has_value());
    EXPECT_TRUE(sameMode(session.modeBefore(), *session.modeAtExit()));
}

// A background job (`basedrill < transcript > file &`) stops before it touches the terminal, as
// job control intends: before its first key wait, or before a screen clear. It has changed
// nothing and written nothing to the terminal by then; brought to the foreground (`fg`), it goes
// on, clear and key wait included.
struct BackgroundRun {
    const char* name;
    const char* choice;  // 4: the key wait comes first; 3: the clear comes before it
};

void PrintTo(const BackgroundRun& row, std::ostream* os) {
    *os << row.name;
}

class QueueBackgroundJob : public ::testing::TestWithParam<BackgroundRun> {};

TEST_P(QueueBackgroundJob, StopsBeforeTouchingTheTerminal) {
    const BackgroundRun& row = GetParam();
    SessionOptions options;
    options.asJob = true;
    options.inBackground = true;
    options.stdinMode = StdinMode::Pipe;
    options.stdoutMode = StdoutMode::Pipe;
    options.answers = TerminalAnswers::KittyTerminal;
    PtySession session(options);
    ASSERT_TRUE(session.started());
    session.sendToStdin(std::string("no\nno\n") + row.choice + "\n");
    session.closeStdin();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
        const std::optional<PtySession::ProcessSample> now = session.sample();
        ASSERT_TRUE(now.has_value()) << "the program ended";
        if (now->state == 'T') break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the program did not stop";
        std::this_thread::sleep_for(2ms);
    }
    const std::optional<termios> mode = session.modeNow();
    ASSERT_TRUE(mode.has_value());
    EXPECT_TRUE(sameMode(session.modeBefore(), *mode)) << "while stopped in the background";
    EXPECT_TRUE(session.terminalRequests().empty()) << "a request from the background";
    EXPECT_EQ(escapeBytes(session.captured(Channel::Terminal)), "")
        << "written to the terminal from the background";

    session.bringToForeground();
    ASSERT_TRUE(session.waitForTerminalRead()) << "the menu's key wait, in the foreground";
    EXPECT_TRUE(pollFlags(session, kPushedFlags));
    if (std::string_view(row.choice) == "3") {
        EXPECT_TRUE(session.readTerminalUntil(kClearScreen));
    }
    session.sendToTerminal(typedX(session));
    ASSERT_TRUE(session.waitForTerminalRead()) << "the closing's key wait";
    session.sendToTerminal(typedShiftC(session));
    EXPECT_TRUE(exitedWith(session.waitExit(10s), 0));
    EXPECT_TRUE(leftClean(session));
}

const BackgroundRun kBackgroundRuns[] = {
    {"AtTheFirstKeyWait", "4"},
    {"AtTheScreenClear", "3"},
};

INSTANTIATE_TEST_SUITE_P(Queue, QueueBackgroundJob, ::testing::ValuesIn(kBackgroundRuns),
                         [](const ::testing::TestParamInfo<BackgroundRun>& info) {
                             return std::string(info.param.name);
                         });

// A job stopped during a key wait and continued in the background (`bg`) with SIGTTIN and
// SIGTTOU ignored may not read the terminal: the key read fails at once, and so does the
// closing's, which then rings, rather than hanging or spinning on the failing read.
TEST(QueueBackground, KeyReadFailsWhenContinuedInTheBackground) {
    SessionOptions options;
    options.asJob = true;
    options.ignoreTerminalStops = true;
    options.stdinMode = StdinMode::Pipe;
    options.stdoutMode = StdoutMode::Pipe;
    PtySession session(options);
    ASSERT_TRUE(session.started());
    session.sendToStdin("no\nno\n4\n");
    session.closeStdin();
    ASSERT_TRUE(session.waitForTerminalRead()) << "the menu's key wait, in the foreground";
    session.signal(SIGTSTP);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
        const std::optional<PtySession::ProcessSample> now = session.sample();
        ASSERT_TRUE(now.has_value()) << "the program ended";
        if (now->state == 'T') break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the program did not stop";
        std::this_thread::sleep_for(2ms);
    }
    session.continueInBackground();
    ASSERT_TRUE(session.waitForSleeps()) << "the bell";
    session.signal(SIGINT);
    EXPECT_TRUE(killedBy(session.waitExit(), SIGINT));
    ASSERT_TRUE(session.modeAtExit().has_value());
    EXPECT_TRUE(sameMode(session.modeBefore(), *session.modeAtExit()));
}

// The terminal opened on a descriptor numbered above 1024, with so many inherited: the key waits
// work as on any other.
TEST(QueueManyDescriptors, KeyWaitsOnAHighDescriptor) {
    SessionOptions options;
    options.inheritedDescriptors = 1100;
    options.stdinMode = StdinMode::Pipe;
    options.stdoutMode = StdoutMode::Pipe;
    PtySession session(options);
    ASSERT_TRUE(session.started());
    session.sendToStdin("no\nno\n4\n");
    session.closeStdin();
    ASSERT_TRUE(session.waitForTerminalRead());
    const std::string tty = "/proc/" + std::to_string(session.pid()) + "/fd/1103";
    char target[64] = {};
    ASSERT_GT(::readlink(tty.c_str(), target, sizeof target - 1), 0)
        << "the terminal is not on descriptor 1103";
    EXPECT_EQ(std::string_view(target), "/dev/tty");
    session.sendToTerminal("\x1b[20");  // F9 in two writes: the wait for its rest polls
    session.sendToTerminal("~");
    EXPECT_TRUE(exitedWith(session.waitExit(10s), 0)) << "F9 leaves C for the closing";
    EXPECT_TRUE(leftClean(session));
}

// What is typed after the last key the program takes is the shell's: C and a command typed in
// one burst end the drill, and the command is left for the shell, Enter and all.
TEST(QueueShell, GetsWhatIsTypedAfterTheLastKey) {
    SessionOptions options;
    options.stdoutMode = StdoutMode::Pipe;
    PtySession session(options);
    ASSERT_NO_FATAL_FAILURE(chooseAndAwaitKey(session, "4"));
    session.sendToTerminal("x");
    ASSERT_TRUE(session.waitForTerminalRead()) << "the closing's key wait";
    session.sendToTerminal("Cls\r");
    EXPECT_TRUE(exitedWith(session.waitExit(10s), 0));
    ASSERT_TRUE(session.modeAtExit().has_value());
    EXPECT_TRUE(sameMode(session.modeBefore(), *session.modeAtExit()));
    EXPECT_EQ(escapeBytes(session.leftoverInput()), "ls\\n");
}

// A line typed after a key wait is edited by the terminal driver itself, by its own rules: here
// its word erase, which takes "5" from "2-5" and leaves "2-". The count is 2; the first answer
// read finds the "-" and fails, so both attempts run through.
TEST(QueueTypedAfterTheKey, IsEditedByTheDriversOwnRules) {
    SessionOptions options;
    options.answers = TerminalAnswers::None;
    options.stdoutMode = StdoutMode::Pipe;
    const std::time_t startTime = std::time(nullptr);
    PtySession session(options);
    ASSERT_NO_FATAL_FAILURE(chooseAndAwaitKey(session, "1"));
    session.sendToTerminal("x");
    ASSERT_TRUE(session.waitForStdinRead()) << "the count read";
    session.sendToTerminal("2-5\x17\r");
    ASSERT_TRUE(session.waitForTerminalRead()) << "the closing's key wait";
    session.sendToTerminal("C");
    EXPECT_TRUE(exitedWith(session.waitExit(10s), 0));
    EXPECT_TRUE(session.readTerminalUntil("no\r\nno\r\n1\r\n\x1b[H\x1b[2J2-5\b \b\r\n"));
    Script expected = toMenu("1");
    expected.key("x").clear().out(kHeading).number("2").out(kOctTask);
    expected.attempt(8, std::nullopt).attempt(8, std::nullopt).out(kClosing).key("C").exits();
    EXPECT_TRUE(session.capturedEquals(Channel::Stdout,
                                       outputOf(expected, Window{startTime, std::time(nullptr)})));
    EXPECT_TRUE(leftClean(session));
}

// ---------------------------------------------------------------------------------------------
// A write refused past the file-size limit fails like a write to a full disk: the script goes
// on silently and ends in order, and the file holds what fitted.

TEST(QueueFileSizeLimit, IsAFailedWrite) {
    constexpr std::size_t kLimit = 1000;
    SessionOptions options;
    options.stdinMode = StdinMode::Pipe;
    options.stdoutMode = StdoutMode::File;
    options.stdoutPath = temporaryPath("fsize");
    options.fileSizeLimit = kLimit;
    const std::time_t startTime = std::time(nullptr);
    PtySession session(options);
    ASSERT_TRUE(session.started());
    Script expected = toMenu("2");
    expected.key("x").out(characterTable()).out(kClosing).key("C").exits();
    session.sendToStdin(expected.transcript());
    session.closeStdin();
    ASSERT_TRUE(session.waitForTerminalRead());
    session.sendToTerminal("x");
    ASSERT_TRUE(session.waitForTerminalRead());
    session.sendToTerminal("C");
    EXPECT_TRUE(exitedWith(session.waitExit(), 0));

    std::ifstream file(options.stdoutPath, std::ios::binary);
    const std::string written{std::istreambuf_iterator<char>(file),
                              std::istreambuf_iterator<char>()};
    ::unlink(options.stdoutPath.c_str());
    EXPECT_EQ(written.size(), kLimit);
    const BytePattern all = outputOf(expected, Window{startTime, std::time(nullptr)});
    EXPECT_EQ(all.match(written, false).outcome, BytePattern::Outcome::Incomplete)
        << describeMismatch(all, written, false);
    EXPECT_TRUE(leftClean(session));
}

}  // namespace
}  // namespace e2e
