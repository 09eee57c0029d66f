// basedrill.exe end to end, in a console of its own: this test is its launcher. It starts the
// program in a pseudo console with standard input and output on pipes, gives the whole typed
// transcript down standard input (lines ended by CR LF), attaches to the program's console and
// injects each key press once the program's console input is raw (it waits for a key), and
// compares standard output byte for byte, CR LF line ends included, and the console's screen cell
// by cell.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console/windows/console_devices.h"
#include "pseudo_console.h"
#include "texts.h"

namespace {

using wintest::keyRecord;

// A key as the console reports it.
struct KeyPressSpec {
    const char* name;
    WORD virtualKey;
    WORD scanCode;
    wchar_t character;
    DWORD state;
};

const KeyPressSpec kX{"x", 'X', 45, L'x', 0};
const KeyPressSpec kUpperC{"Shift+C", 'C', 46, L'C', SHIFT_PRESSED};
const KeyPressSpec kLowerC{"c", 'C', 46, L'c', 0};
const KeyPressSpec kCapsC{"c with Caps Lock", 'C', 46, L'C', CAPSLOCK_ON};
const KeyPressSpec kCtrlC{"Ctrl+C", 'C', 46, 3, LEFT_CTRL_PRESSED};
const KeyPressSpec kAltC{"Alt+C", 'C', 46, L'c', LEFT_ALT_PRESSED};
const KeyPressSpec kF9{"F9", VK_F9, 67, 0, 0};
const KeyPressSpec kF1{"F1", VK_F1, 59, 0, 0};

enum class Ending { Exit, Bell };

// The drawn numbers of a run's practice attempts, one per attempt.
using Drawn = std::vector<int>;

struct ProgramRun {
    const char* name;
    std::string input;  // all of standard input
    std::vector<KeyPressSpec> keys;
    // What the program writes, with a line break as one line feed, given its drawn numbers.
    std::function<std::string(const Drawn&)> output;
    int attempts = 0;
    Ending ending = Ending::Exit;
    bool clears = false;  // the screen is cleared on the way
};

void PrintTo(const ProgramRun& run, std::ostream* os) {
    *os << run.name;
}

// On the way out each line feed becomes CR LF.
std::string textMode(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string escaped(const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 32 && u < 127 && c != '\\') {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", u);
            out += hex;
        }
    }
    return out;
}

// The road to the menu without practice: two replies that are not "si", then the choice.
std::string toMenu() {
    return e2e::opening() + std::string(e2e::kOffer) + std::string(e2e::kOtherSystems) +
           e2e::noticeAndMenu();
}

std::string afterMenu(std::string_view tail) {
    return toMenu() + std::string(tail);
}

std::string attempt(int base, int value) {
    return "\t\t\t\t\t\t" + e2e::digits(value, base) + "\t\t" + "\t\t\n\n" + std::string(23, '>') +
           "\t\t\t\t" + e2e::digits(value, 10);
}

const std::string kNotChosenThenClosing = std::string(e2e::kNotChosen) + std::string(e2e::kClosing);

std::vector<ProgramRun> runs() {
    return {
        {"CAtTheMenu", "no\r\nno\r\n1\r\n", {kUpperC}, [](const Drawn&) { return toMenu(); }},
        {"CAtTheClosing",
         "no\r\nno\r\n4\r\n",
         {kX, kUpperC},
         [](const Drawn&) { return afterMenu(kNotChosenThenClosing); }},
        {"CapsLockCAtTheClosing",
         "no\r\nno\r\n4\r\n",
         {kX, kCapsC},
         [](const Drawn&) { return afterMenu(kNotChosenThenClosing); }},
        {"ChoiceThreeThenC",
         "no\r\nno\r\n3\r\n",
         {kUpperC},
         [](const Drawn&) { return afterMenu(e2e::kExitPrompt); },
         0,
         Ending::Exit,
         true},
        {"ChoiceThreeThenOtherKey",
         "no\r\nno\r\n3\r\n",
         {kX, kUpperC},
         [](const Drawn&) {
             return afterMenu(std::string(e2e::kExitPrompt) + kNotChosenThenClosing);
         },
         0,
         Ending::Exit,
         true},
        // F9 is 0 and then 67: the closing takes the 67 as its upper-case C, without a key.
        {"F9AtTheMenu",
         "no\r\nno\r\n4\r\n",
         {kF9},
         [](const Drawn&) { return afterMenu(kNotChosenThenClosing); }},
        {"CharacterTable",
         "no\r\nno\r\n2\r\n",
         {kX, kUpperC},
         [](const Drawn&) {
             return afterMenu(e2e::characterTable() + std::string(e2e::kClosing));
         }},
        {"HexPractice",
         "si\r\n3\r\n12\r\n0x1f\r\n7\r\nsi\r\n4\r\n",
         {kX, kUpperC},
         [](const Drawn& d) {
             return e2e::opening() + std::string(e2e::kOffer) + std::string(e2e::kHeading) +
                    std::string(e2e::kHexTask) + attempt(16, d[0]) + attempt(16, d[1]) +
                    attempt(16, d[2]) + "\t\t" + e2e::noticeAndMenu() + kNotChosenThenClosing;
         },
         3,
         Ending::Exit,
         true},
        {"OctalPractice",
         "no\r\nno\r\n1\r\n2\r\n100\r\n0\r\n",
         {kX, kUpperC},
         [](const Drawn& d) {
             return toMenu() + std::string(e2e::kHeading) + std::string(e2e::kOctTask) +
                    attempt(8, d[0]) + attempt(8, d[1]) + std::string(e2e::kClosing);
         },
         2,
         Ending::Exit,
         true},
        // Carriage returns are dropped wherever they stand; byte 26 ends the input, so the menu
        // choice 2 after it is never read.
        {"TextModeInput",
         "no\r\ns\ri\r\n\x1a"
         "2\r\n",
         {kX, kUpperC},
         [](const Drawn&) {
             return e2e::opening() + std::string(e2e::kOffer) + std::string(e2e::kOtherSystems) +
                    "\t\t" + e2e::noticeAndMenu() + kNotChosenThenClosing;
         }},
        {"InputEndsAtOnce",
         "",
         {kX, kUpperC},
         [](const Drawn&) { return afterMenu(kNotChosenThenClosing); }},
        {"LowerCaseCRings",
         "no\r\nno\r\n4\r\n",
         {kX, kLowerC},
         [](const Drawn&) { return afterMenu(kNotChosenThenClosing); },
         0,
         Ending::Bell},
        // During a key wait Ctrl+C is the key 3, which is not C.
        {"CtrlCAtTheClosingRings",
         "no\r\nno\r\n4\r\n",
         {kX, kCtrlC},
         [](const Drawn&) { return afterMenu(kNotChosenThenClosing); },
         0,
         Ending::Bell},
        // F1 is 0 and then 59: the closing takes the 59 and rings.
        {"F1AtTheMenuRings",
         "no\r\nno\r\n4\r\n",
         {kF1},
         [](const Drawn&) { return afterMenu(kNotChosenThenClosing); },
         0,
         Ending::Bell},
        // Alt+C is 0 and then 46.
        {"AltCAtTheMenuRings",
         "no\r\nno\r\n4\r\n",
         {kAltC},
         [](const Drawn&) { return afterMenu(kNotChosenThenClosing); },
         0,
         Ending::Bell},
    };
}

bool underWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

constexpr DWORD kControlCExit = 0xC000013A;  // STATUS_CONTROL_C_EXIT

// Every combination of the numbers the attempts may have drawn.
std::vector<Drawn> drawings(int attempts, const e2e::Window& window) {
    std::vector<Drawn> all{{}};
    const std::vector<int> values = window.drawable();
    for (int i = 0; i < attempts; ++i) {
        std::vector<Drawn> longer;
        for (const Drawn& d : all) {
            for (const int v : values) {
                Drawn next = d;
                next.push_back(v);
                longer.push_back(next);
            }
        }
        all = longer;
    }
    return all;
}

bool fillScreen(HANDLE screen, char c, WORD attribute) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(screen, &info)) return false;
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    DWORD done = 0;
    return FillConsoleOutputCharacterA(screen, c, cells, {0, 0}, &done) &&
           FillConsoleOutputAttribute(screen, attribute, cells, {0, 0}, &done);
}

::testing::AssertionResult screenHolds(HANDLE screen, wchar_t c, WORD attribute) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(screen, &info)) {
        return ::testing::AssertionFailure() << "the screen cannot be read";
    }
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    std::wstring chars(cells, L'\0');
    std::vector<WORD> attributes(cells);
    DWORD read = 0;
    if (!ReadConsoleOutputCharacterW(screen, chars.data(), cells, {0, 0}, &read) ||
        !ReadConsoleOutputAttribute(screen, attributes.data(), cells, {0, 0}, &read)) {
        return ::testing::AssertionFailure() << "the screen cannot be read";
    }
    for (DWORD i = 0; i < cells; ++i) {
        if (chars[i] != c || attributes[i] != attribute) {
            return ::testing::AssertionFailure()
                   << "cell (" << i % info.dwSize.X << ", " << i / info.dwSize.X << ") holds "
                   << static_cast<int>(chars[i]) << " in " << std::hex << attributes[i];
        }
    }
    return ::testing::AssertionSuccess();
}

// The program's standard output, read as it comes.
class Collector {
  public:
    explicit Collector(HANDLE pipe)
        : thread_([this, pipe] {
              char buffer[4096];
              DWORD got = 0;
              while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) != FALSE && got > 0) {
                  const std::lock_guard<std::mutex> lock(mutex_);
                  bytes_.append(buffer, got);
              }
              const std::lock_guard<std::mutex> lock(mutex_);
              ended_ = true;
          }) {}
    ~Collector() { thread_.join(); }

    std::string bytes() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return bytes_;
    }
    bool ended() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return ended_;
    }

  private:
    std::mutex mutex_;
    std::string bytes_;
    bool ended_ = false;
    std::thread thread_;
};

class EndToEnd : public ::testing::TestWithParam<ProgramRun> {};

TEST_P(EndToEnd, Runs) {
    const ProgramRun& run = GetParam();
    const std::time_t start = std::time(nullptr);

    wintest::PseudoConsole console({80, 25});
    ASSERT_TRUE(console.created());

    // The console first holds a helper, and this launcher attached to it scribbles over the
    // screen before the program starts: what the program finds there must stay until it clears.
    wintest::Pipe helperInput = wintest::makePipe(true);
    PROCESS_INFORMATION helper{};
    ASSERT_TRUE(console.start(L"\"" IDLE_PROGRAM L"\"", helperInput.read, nullptr, helper));
    wintest::closeHandle(helperInput.read);
    struct EndHelper {
        wintest::Pipe& input;
        PROCESS_INFORMATION& helper;
        ~EndHelper() {
            wintest::closeHandle(input.write);
            WaitForSingleObject(helper.hProcess, 10000);
            CloseHandle(helper.hProcess);
            CloseHandle(helper.hThread);
        }
    } endHelper{helperInput, helper};
    ASSERT_TRUE(wintest::attachTo(helper.dwProcessId));
    const HANDLE screen =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(screen, INVALID_HANDLE_VALUE);
    struct CloseScreen {
        HANDLE screen;
        ~CloseScreen() { CloseHandle(screen); }
    } closeScreen{screen};
    const WORD scribbled = 0x4E, startUp = 0x1F;
    ASSERT_TRUE(fillScreen(screen, 'x', scribbled));
    ASSERT_TRUE(SetConsoleCursorPosition(screen, {7, 5}));
    ASSERT_TRUE(SetConsoleTextAttribute(screen, startUp));

    wintest::Pipe input = wintest::makePipe(true);
    wintest::Pipe output = wintest::makePipe(false);
    PROCESS_INFORMATION program{};
    ASSERT_TRUE(console.start(L"\"" BASEDRILL_PROGRAM L"\"", input.read, output.write, program));
    wintest::closeHandle(input.read);
    wintest::closeHandle(output.write);
    Collector collected(output.read);
    // However the test ends, the program is gone before its output is waited for, and this
    // process has left its console before the console closes.
    struct Cleanup {
        HANDLE program;
        ~Cleanup() {
            if (WaitForSingleObject(program, 0) == WAIT_TIMEOUT) {
                TerminateProcess(program, 1);
                WaitForSingleObject(program, 10000);
            }
            SetConsoleCtrlHandler(nullptr, FALSE);
            FreeConsole();
        }
    } cleanup{program.hProcess};

    // The transcript, then the end of standard input.
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(input.write, run.input.data(), static_cast<DWORD>(run.input.size()),
                          &written, nullptr));
    ASSERT_EQ(written, run.input.size());
    wintest::closeHandle(input.write);

    const HANDLE keys =
        CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(keys, INVALID_HANDLE_VALUE);
    struct CloseKeys {
        HANDLE keys;
        ~CloseKeys() { CloseHandle(keys); }
    } closeKeys{keys};

    // A key goes in once the program waits for one (its input is raw) and has taken every key
    // before it; one that comes before the program's restore waits for its next key wait.
    auto waitingForKey = [&] {
        DWORD mode = 0, unread = 0;
        return GetConsoleMode(keys, &mode) && mode == basedrill::windows::rawInputMode(mode) &&
               GetNumberOfConsoleInputEvents(keys, &unread) && unread == 0;
    };
    for (const KeyPressSpec& key : run.keys) {
        ASSERT_TRUE(wintest::waitUntil(waitingForKey))
            << "the program never waited for " << key.name
            << "; its output so far: " << escaped(collected.bytes());
        ASSERT_TRUE(wintest::inject(
            keys, {keyRecord(true, key.virtualKey, key.scanCode, key.character, key.state),
                   keyRecord(false, key.virtualKey, key.scanCode, key.character, key.state)}));
    }

    if (run.ending == Ending::Exit) {
        ASSERT_EQ(WaitForSingleObject(program.hProcess, 10000), WAIT_OBJECT_0)
            << "the program did not end; its output: " << escaped(collected.bytes());
        DWORD status = 1;
        GetExitCodeProcess(program.hProcess, &status);
        EXPECT_EQ(status, 0u);
    } else {
        // The endless bell, then an interrupt typed at the console (Ctrl+C while the program
        // does not wait for a key), which this launcher ignores. The bells go down the pipe in
        // 512-byte blocks, 20 bells a second: the test does not wait for a block to fill.
        ASSERT_TRUE(SetConsoleCtrlHandler(nullptr, TRUE));
        EXPECT_TRUE(wintest::waitUntil([&] {
            DWORD mode = 0;
            return GetConsoleMode(keys, &mode) && (mode & ENABLE_PROCESSED_INPUT) != 0;
        })) << "the console input stayed raw during the bell";
        wintest::inject(keys, {keyRecord(true, 'C', 46, 3, LEFT_CTRL_PRESSED),
                               keyRecord(false, 'C', 46, 3, LEFT_CTRL_PRESSED)});
        const DWORD ended = WaitForSingleObject(program.hProcess, 10000);
        if (ended != WAIT_OBJECT_0) TerminateProcess(program.hProcess, 1);
        EXPECT_EQ(ended, WAIT_OBJECT_0) << "Ctrl+C did not end the endless bell";
        DWORD status = 0;
        GetExitCodeProcess(program.hProcess, &status);
        // Wine ends a process on Ctrl+C with status 0; Windows with the interrupt's status.
        if (!underWine()) {
            EXPECT_EQ(status, kControlCExit);
        }
    }
    ASSERT_TRUE(wintest::waitUntil([&] { return collected.ended(); }))
        << "standard output never ended";
    const std::string all = collected.bytes();
    const e2e::Window window{start, std::time(nullptr)};

    if (run.ending == Ending::Exit) {
        bool matched = false;
        std::string expected;
        for (const Drawn& drawn : drawings(run.attempts, window)) {
            expected = textMode(run.output(drawn));
            if (all == expected) matched = true;
        }
        EXPECT_TRUE(matched) << "expected: " << escaped(expected) << "\n     got: " << escaped(all);
    } else {
        // What left in full blocks agrees with the run; after the closing prompt, only bells.
        // The last block never left: the interrupt ends the program without handing it on.
        const std::string before = textMode(run.output({}));
        const std::size_t common = std::min(all.size(), before.size());
        EXPECT_EQ(escaped(all.substr(0, common)), escaped(before.substr(0, common)));
        const std::size_t other = all.find_first_not_of('\a', common);
        EXPECT_EQ(other, std::string::npos)
            << "after the closing prompt: " << escaped(all.substr(other, 200));
    }

    // Standard output went down a pipe: on the console only the clear shows, in the colours of
    // the program's start.
    if (run.clears) {
        EXPECT_TRUE(screenHolds(screen, L' ', startUp));
        CONSOLE_SCREEN_BUFFER_INFO info{};
        ASSERT_TRUE(GetConsoleScreenBufferInfo(screen, &info));
        EXPECT_EQ(info.dwCursorPosition.X, 0);
        EXPECT_EQ(info.dwCursorPosition.Y, 0);
    } else {
        EXPECT_TRUE(screenHolds(screen, L'x', scribbled)) << "the program changed the screen";
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, EndToEnd, ::testing::ValuesIn(runs()),
                         [](const ::testing::TestParamInfo<ProgramRun>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
