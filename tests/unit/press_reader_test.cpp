// Key presses read from a scripted terminal: how many bytes a key wait takes, how long it waits
// for the rest of a sequence, and what a failing terminal gives.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/posix/tty_keyboard.h"

namespace basedrill::posix {
namespace {

using std::chrono::milliseconds;

// A terminal whose input is a script: bytes, moments when nothing comes within the wait, and a
// failing read. It notes every wait it was asked for.
class ScriptedPort : public TerminalPort {
  public:
    // One step of the script: a run of bytes handed out one per read, a read where nothing comes
    // within the wait, or a read that fails.
    struct Event {
        enum class Kind { Bytes, Silence, Failure } kind;
        std::string bytes;
    };

    // Calls chain, as in port.bytes(...).silence().bytes(...), so each row builds its whole script
    // in one expression.
    ScriptedPort& bytes(std::string_view b) {
        events_.push_back({Event::Kind::Bytes, std::string(b)});
        return *this;
    }
    ScriptedPort& silence() {
        events_.push_back({Event::Kind::Silence, {}});
        return *this;
    }
    ScriptedPort& failure() {
        events_.push_back({Event::Kind::Failure, {}});
        return *this;
    }

    // Every call is noted in waits before anything else, so a test can count reads, failed ones
    // included. A Bytes event stays at the front, shrinking by one byte per call, until it is
    // empty.
    Got readByte(unsigned char& byte, std::optional<milliseconds> wait) override {
        waits.push_back(wait);
        // Emptied runs, and runs that were empty from the start, are dropped here, so bytes("")
        // followed by failure() makes the failure the very first read, as the "at once" row needs.
        while (!events_.empty() && events_.front().kind == Event::Kind::Bytes &&
               events_.front().bytes.empty())
            events_.pop_front();
        // Running off the script marks the test failed and answers Failed, so the reader ends
        // instead of asking again.
        if (events_.empty()) {
            ADD_FAILURE() << "read past the end of the script";
            return Got::Failed;
        }
        Event& next = events_.front();
        switch (next.kind) {
            case Event::Kind::Bytes:
                byte = static_cast<unsigned char>(next.bytes.front());
                next.bytes.erase(0, 1);
                return Got::Byte;
            case Event::Kind::Silence:
                events_.pop_front();
                // Silence only makes sense for a timed read; an untimed read would wait on and on
                // for input.
                if (!wait) ADD_FAILURE() << "silence at a wait without a time limit";
                return Got::TimedOut;
            case Event::Kind::Failure:
                events_.pop_front();
                return Got::Failed;
        }
        // Reached only if kind holds none of the three values.
        return Got::Failed;
    }

    // What a reader after this one would still get.
    std::string unread() const {
        // The leading Bytes runs are joined, stopping at the first Silence or Failure, because
        // bytes behind such an event only come after it; tests use this to see how many bytes one
        // press took.
        std::string rest;
        for (const Event& e : events_) {
            if (e.kind != Event::Kind::Bytes) break;
            rest += e.bytes;
        }
        return rest;
    }

    // One entry per readByte call, std::nullopt for a wait without a time limit.
    std::vector<std::optional<milliseconds>> waits;

  private:
    std::deque<Event> events_;
};

// Puts a press in the tables' notation: "no press" for none, "0,n" for a two-part code, otherwise
// the code alone.
std::string describe(const std::optional<KeyPress>& press) {
    if (!press) return "no press";
    const KeyValue value = lookupKey(*press);
    if (value.kind == KeyValue::Kind::TwoPart) return "0," + std::to_string(value.code);
    return std::to_string(value.code);
}

// All of a row's bytes arrive in one run, so nextPress must stop at the end of one key by itself;
// for "x2\n" it returns 120 and leaves "2\n". In the last row the release report and the lone
// modifier give no press, and the same call goes on to the Ctrl report, code 3.
TEST(PressReader, TakesOnlyTheBytesOfOneKey) {
    const struct {
        const char* name;
        std::string typed;
        std::string press;
        std::string left;  // for the next reader
    } rows[] = {
        {"a letter", "x2\n", "120", "2\n"},
        {"Ctrl+C before more keys", "\x03ls\n", "3", "ls\n"},
        {"F9 and the lines after it", "\x1b[20~5\n6\n", "0,67", "5\n6\n"},
        {"a kitty report", "\x1b[99:67;2;67u\x1b[108u", "67", "\x1b[108u"},
        {"an accented letter in UTF-8", "\xc3\xa0x", "224", "x"},
        {"a release and a modifier alone, then the key", "\x1b[99;1:3u\x1b[57441;2u\x1b[99;5uz",
         "3", "z"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedPort port;
        port.bytes(row.typed);
        PressReader reader(port);
        EXPECT_EQ(describe(reader.nextPress()), row.press);
        EXPECT_EQ(port.unread(), row.left);
    }
}

// "\x1b[20~" is five bytes, so five reads: the first untimed, the four that follow bounded by
// kEscTimeout.
TEST(PressReader, WaitsForTheRestOfASequenceForTheEscTimeoutOnly) {
    ScriptedPort port;
    port.bytes("\x1b[2").bytes("0~");
    PressReader reader(port);
    EXPECT_EQ(describe(reader.nextPress()), "0,67");
    ASSERT_EQ(port.waits.size(), 5u);
    EXPECT_EQ(port.waits[0], std::nullopt) << "the first byte is awaited as long as it takes";
    for (std::size_t i = 1; i < port.waits.size(); ++i)
        EXPECT_EQ(port.waits[i], milliseconds(kEscTimeout)) << "byte " << i;
}

// Each row is typed, then one read times out, then the next byte comes; the empty unread() shows
// every byte was taken.
TEST(PressReader, TakesWhatCameWhenTheRestDoesNotCome) {
    const struct {
        const char* name;
        std::string before;  // typed, then nothing within the Esc wait
        std::string after;   // typed next
        std::vector<std::string> presses;
    } rows[] = {
        {"a lone Esc is the Esc key", "\x1b", "c", {"27", "99"}},
        {"Esc [ alone is Alt+[", "\x1b[", "c", {"0,26", "99"}},
        {"a cut-off sequence gives nothing; the next key comes", "\x1b[1;5", "c", {"99"}},
        {"a cut-off UTF-8 character is its lead byte", "\xc3", "c", {"195", "99"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedPort port;
        port.bytes(row.before).silence().bytes(row.after);
        PressReader reader(port);
        for (const std::string& press : row.presses)
            EXPECT_EQ(describe(reader.nextPress()), press);
        EXPECT_EQ(port.unread(), "");
    }
}

// The c comes within the Esc wait, so the two make one press, the Alt cell of C, and not Esc
// followed by c.
TEST(PressReader, EscThenAKeyWithinTheWaitIsAlt) {
    ScriptedPort port;
    port.bytes("\x1b").bytes("c");
    PressReader reader(port);
    EXPECT_EQ(describe(reader.nextPress()), "0,46");
}

// A sequence that breaks off at a byte that cannot continue it: the byte was read, and it is
// the next key wait's press, taken without reading.
TEST(PressReader, ByteThatBrokeASequenceOffIsTheNextPress) {
    ScriptedPort port;
    port.bytes("\x1b[\x03");
    PressReader reader(port);
    EXPECT_EQ(describe(reader.nextPress()), "0,26");
    // The reads made so far; the next press must not add any.
    const std::size_t reads = port.waits.size();
    EXPECT_EQ(describe(reader.nextPress()), "3");
    EXPECT_EQ(port.waits.size(), reads) << "no read for it";
}

// Even after a complete report that makes no key, a failing read ends the wait with no press.
TEST(PressReader, FailingTerminalGivesNoPress) {
    const struct {
        const char* name;
        std::string before;
    } rows[] = {
        {"at once", ""},
        {"in the middle of a sequence", "\x1b[2"},
        {"after bytes that make no key", "\x1b[99;1:3u"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedPort port;
        port.bytes(row.before).failure();
        PressReader reader(port);
        EXPECT_EQ(describe(reader.nextPress()), "no press");
    }
}

TEST(PressReader, TraitsDecideTheAmbiguousBytes) {
    TerminalTraits traits;
    traits.enterIsLineFeed = true;
    traits.stEditingKeys = true;
    traits.eraseByte = 0x08;
    ScriptedPort port;
    port.bytes("\n\x1b[P\x7f");
    PressReader reader(port);
    // The traits must be set before the first nextPress, since they decide how the bytes are read.
    reader.setTraits(traits);
    EXPECT_EQ(describe(reader.nextPress()), "13") << "Enter as the driver maps it";
    EXPECT_EQ(describe(reader.nextPress()), "0,83") << "st's Delete";
    EXPECT_EQ(describe(reader.nextPress()), "127") << "DEL is Ctrl+Backspace";
}

// Only "st" itself and "st-" followed by a suffix count; names that merely begin with st, like
// stterm and sterm, do not.
TEST(TermIsSt, NamesOfSt) {
    for (const char* st : {"st", "st-256color", "st-meta", "st-meta-256color"})
        EXPECT_TRUE(termIsSt(st)) << st;
    for (const char* other : {"", "s", "stterm", "screen", "xterm-256color", "rxvt", "sterm"})
        EXPECT_FALSE(termIsSt(other)) << other;
}

}  // namespace
}  // namespace basedrill::posix
