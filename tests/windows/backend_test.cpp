// The console backend in a real console: a pseudo console with an idle program in it, this test
// attached to it. Key records are injected into its input buffer and read back through readKey;
// the screen buffer is read back cell by cell.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "console/terminal.h"
#include "console/windows/console_devices.h"
#include "pseudo_console.h"

namespace {

using basedrill::KeyReader;
using basedrill::windows::ConsoleKeyboard;
using basedrill::windows::ConsoleScreen;
using basedrill::windows::rawInputMode;
using wintest::keyRecord;

// The console for the whole test program: created once, with the idle helper keeping it alive.
class ConsoleEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        console_ = new wintest::PseudoConsole({80, 25});
        ASSERT_TRUE(console_->created());
        helperInput_ = wintest::makePipe(true);
        ASSERT_TRUE(console_->start(L"\"" IDLE_PROGRAM L"\"", helperInput_.read, nullptr, helper_));
        wintest::closeHandle(helperInput_.read);
        ASSERT_TRUE(wintest::attachTo(helper_.dwProcessId));
    }
    void TearDown() override {
        FreeConsole();
        wintest::closeHandle(helperInput_.write);  // the helper ends
        WaitForSingleObject(helper_.hProcess, 10000);
        CloseHandle(helper_.hProcess);
        CloseHandle(helper_.hThread);
        delete console_;
    }

  private:
    wintest::PseudoConsole* console_ = nullptr;
    wintest::Pipe helperInput_;
    PROCESS_INFORMATION helper_{};
};

[[maybe_unused]] const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ConsoleEnvironment);  // owned by GoogleTest

constexpr DWORD kNumLock = NUMLOCK_ON;
constexpr DWORD kCaps = CAPSLOCK_ON;
constexpr DWORD kEnhanced = ENHANCED_KEY;

// The console's input side, switched to raw input for the test (so that Ctrl+C can be injected as
// a key) and restored after it.
class ConsoleKeys : public ::testing::Test {
  protected:
    void SetUp() override {
        input_ = basedrill::windows::openConsoleInput();
        ASSERT_NE(input_, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(GetConsoleMode(input_, &saved_));
        ASSERT_TRUE(SetConsoleMode(input_, rawInputMode(saved_)));
        ASSERT_TRUE(FlushConsoleInputBuffer(input_));
    }
    void TearDown() override {
        SetConsoleMode(input_, saved_);
        CloseHandle(input_);
    }

    void inject(const std::vector<INPUT_RECORD>& records) {
        ASSERT_TRUE(wintest::inject(input_, records));
    }
    // A press of `virtualKey` delivering `character`, with `state` (modifiers, locks, enhanced).
    void press(WORD virtualKey, WORD scanCode, wchar_t character, DWORD state = 0) {
        inject({keyRecord(true, virtualKey, scanCode, character, state)});
    }
    void typeX() { press('X', 45, L'x'); }
    DWORD unread() {
        DWORD count = 0;
        GetNumberOfConsoleInputEvents(input_, &count);
        return count;
    }

    HANDLE input_ = INVALID_HANDLE_VALUE;
    DWORD saved_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The key table, every row and every cell

// One row of the key table with what is injected for it. A cell is a code ("8"), a two-part code
// ("0,14") or "-": none, the character delivered by the press, which in this table is the row's
// own character.
struct TableRow {
    std::string name;
    WORD virtualKey;
    WORD scanCode;
    DWORD state;           // enhanced flag and locks of every press of the row
    wchar_t character;     // delivered by every press of the row, Shift apart
    wchar_t shifted;       // delivered with Shift
    std::string cells[4];  // plain, Shift, Ctrl, Alt
    WORD shiftKey = 0;     // a keypad key with Shift held sends its navigation code instead
};

// Built by appending: GCC 12 warns falsely about a literal + std::string at -O3.
std::string two(int n) {
    std::string cell = "0,";
    cell += std::to_string(n);
    return cell;
}

std::vector<TableRow> keyTable() {
    std::vector<TableRow> rows = {
        {"Backspace", 0x08, 14, 0, 8, 8, {"8", "8", "127", "0,14"}},
        {"Tab", 0x09, 15, 0, 9, 9, {"9", "0,15", "0,148", "0,165"}},
        {"Enter", 0x0D, 28, 0, 13, 13, {"13", "13", "10", "0,166"}},
        {"Esc", 0x1B, 1, 0, 27, 27, {"27", "27", "27", "0,1"}},
        {"Space bar", 0x20, 57, 0, L' ', L' ', {"32", "32", "0,3", "32"}},
    };
    const int digitScan[] = {11, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const int digitShift[] = {41, 33, 64, 35, 36, 37, 94, 38, 42, 40};
    for (int d = 0; d <= 9; ++d) {
        const std::string ctrl = d == 2 ? "0,3" : d == 6 ? "30" : "-";
        rows.push_back({std::string("digit ").append(std::to_string(d)),
                        static_cast<WORD>('0' + d),
                        static_cast<WORD>(digitScan[d]),
                        0,
                        static_cast<wchar_t>('0' + d),
                        static_cast<wchar_t>(digitShift[d]),
                        {std::to_string(48 + d), std::to_string(digitShift[d]), ctrl,
                         d == 0 ? two(129) : two(119 + d)}});
    }
    const int letterScan[] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                              49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
    for (int i = 0; i < 26; ++i) {
        // Without modifiers a letter gives the character it delivers (here its lower case); with
        // Shift the upper-case letter, whatever it delivers (here the lower case too).
        rows.push_back({std::string("letter ").append(1, static_cast<char>('A' + i)),
                        static_cast<WORD>('A' + i),
                        static_cast<WORD>(letterScan[i]),
                        0,
                        static_cast<wchar_t>('a' + i),
                        static_cast<wchar_t>('a' + i),
                        {std::to_string(97 + i), std::to_string(65 + i), std::to_string(1 + i),
                         two(letterScan[i])}});
    }
    struct Nav {
        const char* name;
        WORD key;
        int scan, ctrl, alt;
    };
    const Nav nav[] = {
        {"Home", VK_HOME, 71, 119, 151},     {"Up", VK_UP, 72, 141, 152},
        {"Page Up", VK_PRIOR, 73, 132, 153}, {"Left", VK_LEFT, 75, 115, 155},
        {"Right", VK_RIGHT, 77, 116, 157},   {"End", VK_END, 79, 117, 159},
        {"Down", VK_DOWN, 80, 145, 160},     {"Page Down", VK_NEXT, 81, 118, 161},
        {"Insert", VK_INSERT, 82, 146, 162}, {"Delete", VK_DELETE, 83, 147, 163},
    };
    for (const Nav& n : nav) {
        rows.push_back({n.name,
                        n.key,
                        static_cast<WORD>(n.scan),
                        kEnhanced,
                        0,
                        0,
                        {two(n.scan), two(n.scan), two(n.ctrl), two(n.alt)}});
    }
    // Keypad digits with Num Lock on; with Shift held each sends its navigation code.
    const int padShift[] = {82, 79, 80, 81, 75, 76, 77, 71, 72, 73};
    const int padCtrl[] = {146, 117, 145, 118, 115, 143, 116, 119, 141, 132};
    const WORD padNav[] = {VK_INSERT, VK_END,   VK_DOWN, VK_NEXT, VK_LEFT,
                           VK_CLEAR,  VK_RIGHT, VK_HOME, VK_UP,   VK_PRIOR};
    for (int d = 0; d <= 9; ++d) {
        TableRow row{std::string("keypad ").append(std::to_string(d)),
                     static_cast<WORD>(VK_NUMPAD0 + d),
                     static_cast<WORD>(padShift[d]),
                     kNumLock,
                     static_cast<wchar_t>('0' + d),
                     0,
                     {std::to_string(48 + d), two(padShift[d]), two(padCtrl[d]), "-"}};
        row.shiftKey = padNav[d];
        rows.push_back(row);
    }
    rows.push_back(
        {"keypad multiply", VK_MULTIPLY, 55, 0, L'*', L'*', {"42", "42", "0,150", "0,55"}});
    rows.push_back({"keypad plus", VK_ADD, 78, 0, L'+', L'+', {"43", "43", "0,144", "0,78"}});
    rows.push_back({"keypad minus", VK_SUBTRACT, 74, 0, L'-', L'-', {"45", "45", "0,142", "0,74"}});
    rows.push_back(
        {"keypad divide", VK_DIVIDE, 53, kEnhanced, L'/', L'/', {"47", "47", "0,149", "0,164"}});
    TableRow decimal{"keypad decimal point",       VK_DECIMAL, 83, kNumLock, L'.', L'.',
                     {"46", "46", "0,83", "0,147"}};
    decimal.shiftKey = VK_DELETE;
    rows.push_back(decimal);
    for (int i = 0; i < 10; ++i) {
        rows.push_back({std::string("F").append(std::to_string(i + 1)),
                        static_cast<WORD>(VK_F1 + i),
                        static_cast<WORD>(59 + i),
                        0,
                        0,
                        0,
                        {two(59 + i), two(84 + i), two(94 + i), two(104 + i)}});
    }
    rows.push_back({"F11", VK_F11, 87, 0, 0, 0, {"0,133", "0,135", "0,137", "0,139"}});
    rows.push_back({"F12", VK_F12, 88, 0, 0, 0, {"0,134", "0,136", "0,138", "0,140"}});
    rows.push_back({"backslash", VK_OEM_5, 43, 0, L'\\', L'|', {"92", "124", "28", "0,43"}});
    rows.push_back({"slash", VK_OEM_2, 53, 0, L'/', L'?', {"47", "63", "-", "0,53"}});
    rows.push_back({"minus", VK_OEM_MINUS, 12, 0, L'-', L'_', {"45", "95", "31", "0,130"}});
    rows.push_back({"equals", VK_OEM_PLUS, 13, 0, L'=', L'+', {"61", "43", "-", "0,131"}});
    rows.push_back({"left bracket", VK_OEM_4, 26, 0, L'[', L'{', {"91", "123", "27", "0,26"}});
    rows.push_back({"right bracket", VK_OEM_6, 27, 0, L']', L'}', {"93", "125", "29", "0,27"}});
    rows.push_back({"semicolon", VK_OEM_1, 39, 0, L';', L':', {"59", "58", "-", "0,39"}});
    rows.push_back({"apostrophe", VK_OEM_7, 40, 0, L'\'', L'"', {"39", "34", "-", "0,40"}});
    rows.push_back({"comma", VK_OEM_COMMA, 51, 0, L',', L'<', {"44", "60", "-", "0,51"}});
    rows.push_back({"period", VK_OEM_PERIOD, 52, 0, L'.', L'>', {"46", "62", "-", "0,52"}});
    rows.push_back({"backquote", VK_OEM_3, 41, 0, L'`', L'~', {"96", "126", "-", "0,41"}});
    return rows;
}

// What readKey gives for a cell, in the cell's own notation.
std::string readCell(KeyReader& keys) {
    const int first = keys.readKey();
    if (first != 0) return std::to_string(first);
    return two(keys.readKey());
}

TEST_F(ConsoleKeys, EveryCellOfTheKeyTable) {
    const std::vector<TableRow> rows = keyTable();
    ASSERT_EQ(rows.size(), 89u) << "one row per key of the table";
    ConsoleKeyboard keyboard(input_);
    KeyReader keys(keyboard);
    const char* const columns[] = {"plain", "Shift", "Ctrl", "Alt"};
    // The modifier key pressed first, and the state bit it sets.
    const WORD modifierKey[] = {0, VK_SHIFT, VK_CONTROL, VK_MENU};
    const DWORD modifierState[] = {0, SHIFT_PRESSED, LEFT_CTRL_PRESSED, LEFT_ALT_PRESSED};
    for (const TableRow& row : rows) {
        for (int column = 0; column < 4; ++column) {
            SCOPED_TRACE(std::string(row.name).append(", ").append(columns[column]));
            const DWORD state = row.state | modifierState[column];
            const bool shift = column == 1;
            const WORD key = shift && row.shiftKey != 0 ? row.shiftKey : row.virtualKey;
            // Keypad keys in their navigation role and the Delete that stands for the keypad's
            // decimal point are not enhanced, and deliver nothing.
            const DWORD keyState = key != row.virtualKey ? state & ~kEnhanced : state;
            const wchar_t character = key != row.virtualKey ? 0
                                      : shift               ? row.shifted
                                                            : row.character;
            std::vector<INPUT_RECORD> records;
            if (modifierKey[column] != 0) {
                records.push_back(keyRecord(true, modifierKey[column], 0, 0, state));
            }
            // A release before the press: skipped like the modifier.
            records.push_back(keyRecord(false, key, row.scanCode, character, keyState));
            records.push_back(keyRecord(true, key, row.scanCode, character, keyState));
            inject(records);

            const std::string& cell = row.cells[column];
            const std::string expected = cell == "-" ? std::to_string(character) : cell;
            EXPECT_EQ(readCell(keys), expected);
            EXPECT_EQ(unread(), 0u) << "the wait took more than the press";
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The cases the drill depends on, and the rules around the table

TEST_F(ConsoleKeys, CapsLockWithAndWithoutShift) {
    ConsoleKeyboard keyboard(input_);
    KeyReader keys(keyboard);
    const struct {
        const char* name;
        DWORD state;
        wchar_t character;
        int code;
    } rows[] = {
        {"c", 0, L'c', 99},
        {"c with Caps Lock", kCaps, L'C', 67},
        {"Shift+C", SHIFT_PRESSED, L'C', 67},
        {"Shift+C with Caps Lock", SHIFT_PRESSED | kCaps, L'c', 67},
        {"x with Caps Lock", kCaps, L'X', 88},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        press(row.name[0] == 'x' ? 'X' : 'C', 46, row.character, row.state);
        EXPECT_EQ(keys.readKey(), row.code);
    }
}

TEST_F(ConsoleKeys, NumLockMakesDeleteTheDecimalPoint) {
    ConsoleKeyboard keyboard(input_);
    KeyReader keys(keyboard);
    const struct {
        const char* name;
        WORD key;
        DWORD state;
        std::string cell;
    } rows[] = {
        {"Delete with Num Lock", VK_DELETE, kEnhanced | kNumLock, "46"},
        {"Delete without", VK_DELETE, kEnhanced, "0,83"},
        {"Ctrl+Delete with Num Lock", VK_DELETE, kEnhanced | kNumLock | LEFT_CTRL_PRESSED, "0,83"},
        {"Alt+Delete with Num Lock", VK_DELETE, kEnhanced | kNumLock | LEFT_ALT_PRESSED, "0,147"},
        {"keypad Delete without Num Lock", VK_DELETE, 0, "0,83"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        press(row.key, 83, 0, row.state);
        EXPECT_EQ(readCell(keys), row.cell);
    }
}

// Without Num Lock the keypad sends the navigation block's codes without the enhanced flag.
TEST_F(ConsoleKeys, KeypadApartFromTheNavigationKeys) {
    ConsoleKeyboard keyboard(input_);
    KeyReader keys(keyboard);
    const struct {
        const char* name;
        WORD key;
        DWORD state;
        wchar_t character;
        std::string cell;
    } rows[] = {
        {"keypad 7 as Home", VK_HOME, 0, 0, "0,71"},
        {"keypad 5 as clear", VK_CLEAR, 0, 0, "0,76"},
        {"keypad 0 as Insert", VK_INSERT, 0, 0, "0,82"},
        {"Ctrl+keypad 5", VK_CLEAR, LEFT_CTRL_PRESSED, 0, "0,143"},
        {"Alt+Home", VK_HOME, kEnhanced | LEFT_ALT_PRESSED, 0, "0,151"},
        {"Alt+keypad 7 delivering 7", VK_HOME, LEFT_ALT_PRESSED, L'7', "55"},
        {"Shift+keypad 7 typing its digit", VK_NUMPAD7, SHIFT_PRESSED, L'7', "55"},
        {"Alt+Enter", VK_RETURN, LEFT_ALT_PRESSED, 13, "0,166"},
        {"Alt+keypad Enter has no row", VK_RETURN, kEnhanced | LEFT_ALT_PRESSED, 13, "13"},
        {"Ctrl+keypad Enter", VK_RETURN, kEnhanced | LEFT_CTRL_PRESSED, 10, "10"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        press(row.key, 0, row.character, row.state);
        EXPECT_EQ(readCell(keys), row.cell);
    }
}

TEST_F(ConsoleKeys, EitherAltAndEitherCtrl) {
    ConsoleKeyboard keyboard(input_);
    KeyReader keys(keyboard);
    const struct {
        const char* name;
        DWORD state;
        std::string cell;
    } rows[] = {
        {"right Alt+C", RIGHT_ALT_PRESSED, "0,46"},
        {"right Ctrl+C", RIGHT_CTRL_PRESSED, "3"},
        {"Alt wins over Ctrl and Shift", LEFT_ALT_PRESSED | RIGHT_CTRL_PRESSED | SHIFT_PRESSED,
         "0,46"},
        {"Ctrl wins over Shift", LEFT_CTRL_PRESSED | SHIFT_PRESSED, "3"},
        {"Scroll Lock changes nothing", SCROLLLOCK_ON, "99"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        press('C', 46, L'c', row.state);
        EXPECT_EQ(readCell(keys), row.cell);
    }
}

TEST_F(ConsoleKeys, TwoPartCodesLeaveTheSecondHalfWithoutReading) {
    ConsoleKeyboard keyboard(input_);
    KeyReader keys(keyboard);
    press('C', 46, L'c', LEFT_ALT_PRESSED);
    typeX();
    EXPECT_EQ(keys.readKey(), 0);
    EXPECT_EQ(unread(), 1u);
    EXPECT_EQ(keys.readKey(), 46);
    EXPECT_EQ(unread(), 1u) << "the second half comes without a read";
    EXPECT_EQ(keys.readKey(), 120);

    press(VK_F9, 67, 0);
    EXPECT_EQ(keys.readKey(), 0);
    EXPECT_EQ(keys.readKey(), 67) << "F9's second half is upper-case C";
}

TEST_F(ConsoleKeys, EventsThatAreNoPressAreSkipped) {
    ConsoleKeyboard keyboard(input_);
    KeyReader keys(keyboard);
    std::vector<INPUT_RECORD> records;
    INPUT_RECORD mouse{};
    mouse.EventType = MOUSE_EVENT;
    mouse.Event.MouseEvent.dwButtonState = FROM_LEFT_1ST_BUTTON_PRESSED;
    records.push_back(mouse);
    INPUT_RECORD size{};
    size.EventType = WINDOW_BUFFER_SIZE_EVENT;
    size.Event.WindowBufferSizeEvent.dwSize = {100, 40};
    records.push_back(size);
    INPUT_RECORD focus{};
    focus.EventType = FOCUS_EVENT;
    focus.Event.FocusEvent.bSetFocus = TRUE;
    records.push_back(focus);
    INPUT_RECORD menu{};
    menu.EventType = MENU_EVENT;
    menu.Event.MenuEvent.dwCommandId = 1;
    records.push_back(menu);
    records.push_back(keyRecord(false, 'C', 46, L'C', SHIFT_PRESSED));  // a release
    const WORD alone[] = {VK_SHIFT,   VK_CONTROL, VK_MENU, VK_CAPITAL,
                          VK_NUMLOCK, VK_SCROLL,  VK_LWIN, VK_RWIN};
    for (const WORD key : alone) {
        records.push_back(keyRecord(true, key, 0, 0, 0));
        records.push_back(keyRecord(false, key, 0, 0, 0));
    }
    records.push_back(keyRecord(true, VK_F13, 100, 0, 0));             // no row, no character
    records.push_back(keyRecord(true, '1', 2, 0, LEFT_CTRL_PRESSED));  // none, no character
    inject(records);
    typeX();
    EXPECT_EQ(keys.readKey(), 120);
    EXPECT_EQ(unread(), 0u);
}

TEST_F(ConsoleKeys, LetterThatDeliversNothingGivesZero) {
    ConsoleKeyboard keyboard(input_);
    KeyReader keys(keyboard);
    press('A', 30, 0);
    typeX();
    EXPECT_EQ(keys.readKey(), 0);
    EXPECT_EQ(keys.readKey(), 120) << "a zero that is no first half leaves nothing pending";
}

// The character a press delivers is the console's, in its input code page.
TEST_F(ConsoleKeys, DeliveredCharacterInTheInputCodePage) {
    const UINT saved = GetConsoleCP();
    ConsoleKeyboard keyboard(input_);
    KeyReader keys(keyboard);
    const struct {
        UINT codePage;
        int code;  // of e with a grave accent
    } rows[] = {{850, 0x8A}, {1252, 0xE8}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.codePage);
        ASSERT_TRUE(SetConsoleCP(row.codePage));
        press(VK_OEM_1, 26, L'\u00e8', SHIFT_PRESSED | RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED);
        EXPECT_EQ(readCell(keys), "0,39") << "AltGr picks the Alt cell";
        press(0xE2, 86, L'\u00e8');  // a key without a row
        EXPECT_EQ(keys.readKey(), row.code);
    }
    SetConsoleCP(saved);
}

TEST_F(ConsoleKeys, HeldKeyRecordGivesOnePressPerWait) {
    ConsoleKeyboard keyboard(input_);
    KeyReader keys(keyboard);
    INPUT_RECORD held = keyRecord(true, 'X', 45, L'x', 0);
    held.Event.KeyEvent.wRepeatCount = 3;
    inject({held});
    press('Y', 21, L'y');
    EXPECT_EQ(keys.readKey(), 120);
    EXPECT_EQ(keys.readKey(), 120);
    EXPECT_EQ(keys.readKey(), 120);
    EXPECT_EQ(keys.readKey(), 121);
}

// The wait runs in raw mode, where Ctrl+C is a key, and the mode it found is back afterwards.
TEST_F(ConsoleKeys, RawDuringTheWaitAndRestoredAfter) {
    const DWORD cooked = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                         ENABLE_WINDOW_INPUT | ENABLE_MOUSE_INPUT | ENABLE_INSERT_MODE;
    ASSERT_TRUE(SetConsoleMode(input_, cooked));
    ConsoleKeyboard keyboard(input_);
    KeyReader keys(keyboard);
    int code = -2;
    std::thread wait([&] { code = keys.readKey(); });
    const DWORD raw = ENABLE_INSERT_MODE;
    EXPECT_TRUE(wintest::waitUntil([&] {
        DWORD mode = 0;
        return GetConsoleMode(input_, &mode) && mode == raw;
    })) << "the input was never switched to raw";
    inject({keyRecord(true, 'C', 46, 3, LEFT_CTRL_PRESSED)});  // safe only while raw
    wait.join();
    EXPECT_EQ(code, 3);
    DWORD after = 0;
    ASSERT_TRUE(GetConsoleMode(input_, &after));
    EXPECT_EQ(after, cooked);
}

// Ctrl+Break during a wait: the handler installed for the wait gives the input its mode back and
// leaves the event to the default action. (Wine cannot send the console a Ctrl+Break, so the
// handler is called as the console would call it.)
TEST_F(ConsoleKeys, InterruptDuringTheWaitRestoresTheMode) {
    const DWORD cooked = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
    ASSERT_TRUE(SetConsoleMode(input_, cooked));
    ConsoleKeyboard keyboard(input_);
    KeyReader keys(keyboard);
    int code = -2;
    std::thread wait([&] { code = keys.readKey(); });
    EXPECT_TRUE(wintest::waitUntil([&] {
        DWORD mode = 0;
        return GetConsoleMode(input_, &mode) && mode == 0;
    })) << "the input was never switched to raw";
    EXPECT_EQ(basedrill::windows::restoreModeOnInterrupt(CTRL_BREAK_EVENT), FALSE)
        << "the default action must go on";
    DWORD mode = 0;
    ASSERT_TRUE(GetConsoleMode(input_, &mode));
    EXPECT_EQ(mode, cooked);
    typeX();  // ends the wait (the process lives on in this test)
    wait.join();
    EXPECT_EQ(code, 120);

    // Outside a wait the handler touches nothing.
    ASSERT_TRUE(SetConsoleMode(input_, ENABLE_PROCESSED_INPUT));
    EXPECT_EQ(basedrill::windows::restoreModeOnInterrupt(CTRL_BREAK_EVENT), FALSE);
    ASSERT_TRUE(GetConsoleMode(input_, &mode));
    EXPECT_EQ(mode, static_cast<DWORD>(ENABLE_PROCESSED_INPUT));
}

TEST(ConsoleKeysWithoutConsole, MinusOneAtOnce) {
    ConsoleKeyboard none(INVALID_HANDLE_VALUE);
    KeyReader noKeys(none);
    EXPECT_EQ(noKeys.readKey(), -1);

    // A handle whose mode cannot be read: a pipe.
    wintest::Pipe pipe = wintest::makePipe(false);
    ConsoleKeyboard notConsole(pipe.read);
    KeyReader pipeKeys(notConsole);
    EXPECT_EQ(pipeKeys.readKey(), -1);
    wintest::closeHandle(pipe.read);
    wintest::closeHandle(pipe.write);
}

// ---------------------------------------------------------------------------------------------
// The screen

class ConsoleClear : public ::testing::Test {
  protected:
    void SetUp() override {
        output_ = basedrill::windows::openConsoleOutput();
        ASSERT_NE(output_, INVALID_HANDLE_VALUE);
        CONSOLE_SCREEN_BUFFER_INFO info;
        ASSERT_TRUE(GetConsoleScreenBufferInfo(output_, &info));
        savedAttribute_ = info.wAttributes;
    }
    void TearDown() override {
        SetConsoleTextAttribute(output_, savedAttribute_);
        CloseHandle(output_);
    }

    COORD size() {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        GetConsoleScreenBufferInfo(output_, &info);
        return info.dwSize;
    }
    // Fills the whole buffer with `c` in `attribute` and puts the cursor elsewhere.
    void scribble(char c, WORD attribute) {
        const COORD s = size();
        const DWORD cells = static_cast<DWORD>(s.X) * static_cast<DWORD>(s.Y);
        DWORD done = 0;
        ASSERT_TRUE(FillConsoleOutputCharacterA(output_, c, cells, {0, 0}, &done));
        ASSERT_TRUE(FillConsoleOutputAttribute(output_, attribute, cells, {0, 0}, &done));
        ASSERT_TRUE(SetConsoleCursorPosition(output_, {7, 5}));
    }
    // Every cell of the buffer: its character and attribute; the first one that differs.
    ::testing::AssertionResult everyCell(wchar_t c, WORD attribute) {
        const COORD s = size();
        const DWORD cells = static_cast<DWORD>(s.X) * static_cast<DWORD>(s.Y);
        std::wstring chars(cells, L'\0');
        std::vector<WORD> attributes(cells);
        DWORD read = 0;
        if (!ReadConsoleOutputCharacterW(output_, chars.data(), cells, {0, 0}, &read) ||
            read != cells) {
            return ::testing::AssertionFailure() << "reading the characters failed";
        }
        if (!ReadConsoleOutputAttribute(output_, attributes.data(), cells, {0, 0}, &read) ||
            read != cells) {
            return ::testing::AssertionFailure() << "reading the attributes failed";
        }
        for (DWORD i = 0; i < cells; ++i) {
            if (chars[i] != c || attributes[i] != attribute) {
                return ::testing::AssertionFailure()
                       << "cell (" << i % s.X << ", " << i / s.X << ") of " << s.X << "x" << s.Y
                       << " holds " << static_cast<int>(chars[i]) << " in " << std::hex
                       << attributes[i];
            }
        }
        return ::testing::AssertionSuccess() << cells << " cells";
    }
    COORD cursor() {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        GetConsoleScreenBufferInfo(output_, &info);
        return info.dwCursorPosition;
    }

    HANDLE output_ = INVALID_HANDLE_VALUE;
    WORD savedAttribute_ = 0;
};

TEST_F(ConsoleClear, BlanksEveryCellInTheStartUpAttribute) {
    scribble('x', 0x4E);
    ASSERT_TRUE(SetConsoleTextAttribute(output_, 0x1F));
    ConsoleScreen screen(output_);  // reads the size and the attribute, and changes nothing
    EXPECT_TRUE(everyCell(L'x', 0x4E));
    EXPECT_EQ(cursor().X, 7);

    ASSERT_TRUE(SetConsoleTextAttribute(output_, 0x2A));  // a later colour does not count
    scribble('y', 0x4E);
    screen.clear();
    EXPECT_TRUE(everyCell(L' ', 0x1F));
    EXPECT_EQ(cursor().X, 0);
    EXPECT_EQ(cursor().Y, 0);
}

// A buffer taller than 255 lines, the window at its foot: the whole buffer is cleared and the
// window is brought to the top.
TEST_F(ConsoleClear, TallBufferIsClearedWhole) {
    ASSERT_TRUE(SetConsoleScreenBufferSize(output_, {80, 300}));
    ASSERT_EQ(size().Y, 300);
    scribble('x', 0x4E);
    SMALL_RECT foot = {0, 275, 79, 299};
    SetConsoleWindowInfo(output_, TRUE, &foot);
    ASSERT_TRUE(SetConsoleCursorPosition(output_, {3, 290}));
    ASSERT_TRUE(SetConsoleTextAttribute(output_, 0x07));
    ConsoleScreen screen(output_);
    screen.clear();
    EXPECT_TRUE(everyCell(L' ', 0x07));
    EXPECT_EQ(cursor().X, 0);
    EXPECT_EQ(cursor().Y, 0);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ASSERT_TRUE(GetConsoleScreenBufferInfo(output_, &info));
    EXPECT_EQ(info.srWindow.Top, 0) << "the window shows the cleared top";
}

TEST(ConsoleClearWithoutConsole, DoesNothing) {
    ConsoleScreen screen(INVALID_HANDLE_VALUE);
    EXPECT_FALSE(screen.isOpen());
    screen.clear();
}

}  // namespace
