// The page's input: one queue of key events read by key waits and by line input, with the line
// editing of a console's cooked mode. Driven by scripted keys.
#include "console/web/page_input.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "console/readers.h"
#include "console/terminal.h"
#include "fakes.h"

namespace basedrill::web {
namespace {

struct Interrupted {};
struct NoMoreKeys {};

// Keys in the order typed; records what each read waited for.
class ScriptedPage final : public Page {
  public:
    BrowserKey nextKey(Wait wait) override {
        waits.push_back(wait);
        if (keys.empty()) throw NoMoreKeys{};
        const BrowserKey key = keys.front();
        keys.pop_front();
        return key;
    }
    [[noreturn]] void interrupt() override { throw Interrupted{}; }

    // The keys of a US keyboard that type `text`; \n is Enter, \b Backspace, \x1b Esc.
    void type(std::string_view text) {
        for (const char c : text) {
            if (c == '\n') {
                keys.push_back({true, 13, 0, 0});
            } else if (c == '\b') {
                keys.push_back({true, 8, 0, 0});
            } else if (c == '\x1b') {
                keys.push_back({true, 27, 0, 0});
            } else if (c >= 'a' && c <= 'z') {
                keys.push_back(
                    {true, static_cast<std::uint16_t>(c - 'a' + 'A'), 0, static_cast<char32_t>(c)});
            } else {
                keys.push_back({true, 0, 0, static_cast<char32_t>(static_cast<unsigned char>(c))});
            }
            keys.push_back({false, keys.back().keyCode, 0, keys.back().key});  // its release
        }
    }

    std::deque<BrowserKey> keys;
    std::vector<Wait> waits;
};

class PageInputTest : public ::testing::Test {
  protected:
    std::string readLine() {
        Reply reply;
        if (!lines.readLine(reply)) return "<none>";
        return std::string(reply.kept()) + (reply.longer() ? "..." : "");
    }

    ScriptedPage page;
    testing::StringSink echo;
    CookedInput input{page, echo};
    TextInput text{input};
    LineReader lines{text};
    testing::StringSink outSink;
    ConsoleOut out{outSink, true};
    NumberReader numbers{text, out};
    PageKeyboard keyboard{page};
    KeyReader keys{keyboard};
};

TEST_F(PageInputTest, TypedLinesAreEchoedAndEdited) {
    const struct {
        const char* name;
        std::string typed;
        std::string line;
        std::string echo;
    } rows[] = {
        {"a line", "si\n", "si", "si\n"},
        {"backspace erases a character", "sx\bi\n", "si", "sx\b \bi\n"},
        {"backspace on an empty line", "\b\bsi\n", "si", "si\n"},
        {"esc erases the line", "no\x1bsi\n", "si", "no\b \b\b \bsi\n"},
        {"an accented letter is one character", "s\xe8\bi\n", "si", "s\xc3\xa8\b \bi\n"},
        {"a longer line", "sii\n", "si...", "sii\n"},
        {"a control character is shown", "\x01\n", "\x01", "^A\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        echo.bytes.clear();
        page.keys.clear();
        page.type(row.typed);
        EXPECT_EQ(readLine(), row.line);
        EXPECT_EQ(echo.bytes, row.echo);
        // Only the release of Enter is left, for the next read to skip.
        ASSERT_EQ(page.keys.size(), 1u);
        EXPECT_FALSE(page.keys.front().down);
    }
}

TEST_F(PageInputTest, KeysWithoutACharacterDoNothingInALine) {
    page.keys.push_back({true, 38, 0, 0});   // up
    page.keys.push_back({true, 120, 0, 0});  // F9
    page.keys.push_back({true, 16, held::kShift, 0});
    page.type("si\n");
    EXPECT_EQ(readLine(), "si");
    EXPECT_EQ(echo.bytes, "si\n");
}

TEST_F(PageInputTest, CtrlCInALineIsTheInterrupt) {
    page.type("ab");
    page.keys.push_back({true, 67, held::kCtrl, U'c'});
    EXPECT_THROW(readLine(), Interrupted);
    EXPECT_EQ(echo.bytes, "ab^C");
}

TEST_F(PageInputTest, CtrlZEndsTheInput) {
    page.type("3");
    page.keys.push_back({true, 90, held::kCtrl, U'z'});
    page.type("\n");
    std::int32_t n = 7;
    numbers.readNumber(n);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(readLine(), "<none>");
    EXPECT_EQ(echo.bytes, "3^Z\n");
}

// One queue: what is typed after the awaited key goes to the read that comes next, whatever it
// is, and every read waits in its own way.
TEST_F(PageInputTest, OneQueueForKeysAndLines) {
    page.keys.push_back({true, 120, 0, 0});  // F9
    page.type("x2\n");
    page.keys.push_back({true, 67, held::kShift, U'C'});
    page.type("si\n");

    EXPECT_EQ(keys.readKey(), 0);
    EXPECT_EQ(keys.readKey(), 67);  // the second half: no key taken
    EXPECT_EQ(keys.readKey(), 'x');
    std::int32_t n = 0;
    numbers.readNumber(n);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(keys.readKey(), 'C');
    EXPECT_EQ(readLine(), "si");
    EXPECT_EQ(echo.bytes, "2\nsi\n");  // keys taken by key waits are not echoed
    EXPECT_EQ(page.keys.size(), 1u);   // the release of Enter
    EXPECT_EQ(page.waits.front(), Wait::Key);
    EXPECT_EQ(page.waits.back(), Wait::Line);
}

TEST_F(PageInputTest, ALineLongerThanARefillComesInParts) {
    page.type(std::string(600, '7') + "\n");
    char buffer[512];
    EXPECT_EQ(input.read(buffer, sizeof buffer), 512);
    EXPECT_EQ(input.read(buffer, sizeof buffer), 89);
    EXPECT_EQ(buffer[88], '\n');
    EXPECT_THROW(input.read(buffer, sizeof buffer), NoMoreKeys);  // a new line is awaited
}

}  // namespace
}  // namespace basedrill::web
