// The drill's stages run against scripted input, scripted keys and a fixed clock, compared byte
// for byte.
#include <gtest/gtest.h>

#include <string>

#include "drill/driver.h"
#include "drill/menu.h"
#include "drill/practice.h"
#include "fakes.h"

namespace basedrill {
namespace {

using testing::ExitCalled;
using testing::FakeConsole;
using testing::FixedClock;
using testing::kClearMark;
using testing::RingStopped;

// Builds one base table as the opening writes it: the title after four tabs and a blank line, then
// 18 entries, each followed by two tabs, with no line break between them. The entries array must
// hold at least 18 strings.
std::string table(const char* title, const char* const* entries) {
    std::string s = std::string("\t\t\t\t") + title + "\n\n";
    for (int i = 0; i < 18; ++i)
        s += std::string(entries[i]) + "\t\t";
    return s;
}

// The opening's whole text: the first line, then the decimal, hex and octal tables counting 0 to
// 17 (17 is 11 in hex and 21 in octal), with two line breaks between tables.
std::string openingText() {
    static const char* const dec[] = {"0", "1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",
                                      "9", "10", "11", "12", "13", "14", "15", "16", "17"};
    static const char* const hex[] = {"0", "1", "2", "3", "4", "5", "6", "7",  "8",
                                      "9", "a", "b", "c", "d", "e", "f", "10", "11"};
    static const char* const oct[] = {"0",  "1",  "2",  "3",  "4",  "5",  "6",  "7",  "10",
                                      "11", "12", "13", "14", "15", "16", "17", "20", "21"};
    return "By Zembrolt\n" + table("Numerazione Decimale", dec) + "\n\n" +
           table("Numerazione Esadecimale", hex) + "\n\n" + table("Numerazione Ottale", oct);
}

// The fixed texts the stages write, kept byte for byte with their tabs and line breaks; every
// expected output is put together from these.
const std::string kOffer =
    "\n\nDesideri esercitarti,utilizzando la numerazione esadecimale? Edita -si-\n\n";
const std::string kOtherSystems = "\t\tVuoi provare con altri sistemi di numerazione?\n\n";
const std::string kHeading =
    "\t\t\t\tEsercizio\n\n\t\t\t\tQuanti tentativi vuoi fare ?\n\n\t\t\t\t";
const std::string kHexTask = "\n\n\t\ttrasforma il numero esadecimale seguente in decimale\n\n";
const std::string kOctTask = "\t\t\n\n\t\ttrasforma il numero ottale seguente in decimale\n\n";
const std::string kClosing = "\n\n\t\tPer uscire premi -C-\t\t";
const std::string kNotChosen = "\n\nNon hai scelto";

// One practice attempt: the drawn number as shown, then 23 '>' as fill, then the number in
// decimal. With the default clock the number is 333, which hex shows as 14d (256 + 4*16 + 13) and
// octal as 515 (5*64 + 8 + 5).
std::string attempt(const std::string& shown, const std::string& decimal) {
    return "\t\t\t\t\t\t" + shown + "\t\t\t\t\n\n" + std::string(23, '>') + "\t\t\t\t" + decimal;
}

// The menu's notice. A second reply of si puts two tabs in front, and each of the repeated lines
// ends in a bell.
std::string notice(bool yes) {
    std::string s = yes ? "\t\t" : "";
    s += "hai deciso di uscire!!";
    // Eleven rounds. Since each one adds a bell, the driver runs count these 11 bells against the
    // sink's limit.
    for (int i = 0; i < 11; ++i)
        s += "mi preparo......\a";
    return s +
           "\n\nDesideri esercitarti sulla numerazione ottale? O desideri avere il codice "
           "ASCII?\n\n\t\tO USCIRE DEFINITIVAMENTE ?\n\n\t\tPremi -1- o -2- o -3- secondo "
           "la scelta che operi\n\n";
}

// Every byte value from 0 to 255: its decimal number, a tab and the raw byte itself, with nothing
// before the next number, followed by the closing hint.
std::string characterTable() {
    std::string s;
    for (int i = 0; i < 256; ++i)
        s += std::to_string(i) + "\t" + static_cast<char>(i);
    return s +
           "\n\nPer ottenere i simboli deve premere contemporaneamente il tasto -alt-\n\ne dal "
           "tastierino numerico la sequenza dei numeri relativi\n\nNOTA BENE-CON QUESTO "
           "ALGORITMO L' UNITA' ASCII E' SFALZATA DI UNA UNITA'";
}

TEST(Opening, WritesTheThreeTablesAndLeavesOctal) {
    FakeConsole f;
    DrillState state;
    showOpening(state, f.console);
    EXPECT_EQ(f.sink.bytes, openingText());
    // The opening leaves the counter at 18, the number of entries per table; a later failed count
    // reuses it (FailedCountRunsEighteenAttemptsWithoutWaiting).
    EXPECT_EQ(state.counter, 18);
    EXPECT_EQ(f.out.radix(), Radix::Oct);
    EXPECT_EQ(f.out.fill(), ' ');
}

TEST(Closing, UpperCEndsWithZeroAndEverythingHandedOn) {
    // The block-buffered console checks that the closing text reaches the sink before exit, even
    // though it is shorter than one block.
    FakeConsole f({}, /*unitBuffered=*/false);
    f.typeKey('C');
    DrillState state;
    // ThrowingExit turns exit into an exception, so a return from awaitClosingKey is itself the
    // failure.
    try {
        awaitClosingKey(state, f.console);
        FAIL() << "the closing returned";
    } catch (const ExitCalled& e) {
        EXPECT_EQ(e.status, 0);
    }
    EXPECT_EQ(f.sink.bytes, kClosing);
}

TEST(Closing, AnyOtherKeyRingsForever) {
    // A lower-case c from a key without a row and Ctrl+C, which delivers 3: neither is the closing
    // key.
    for (const KeyPress press : {KeyPress{Key::NoRow, 0, U'c'}, KeyPress{Key::C, mod::kCtrl, 3}}) {
        FakeConsole f;
        f.pressKey(press);
        // The ringing has no end of its own; the sink throws RingStopped at the 1000th bell.
        f.sink.stopAfterBells = 1000;
        DrillState state;
        EXPECT_THROW(awaitClosingKey(state, f.console), RingStopped);
        EXPECT_EQ(f.sink.bytes, kClosing + std::string(1000, '\a'));
        // The console is unit-buffered by default, so three hand-overs carry the closing text and
        // each bell adds one more.
        EXPECT_EQ(f.sink.writes.size(), 3u + 1000u) << "one hand-over per bell";
    }
}

// One bell at a time, each handed on before a wait of kBellInterval: at most 20 a second, with
// the program idle in between.
TEST(Closing, BellsComeOneAtATimeAtAPersonsPace) {
    // Both buffering modes must keep the same pace; only the way the bytes leave differs.
    for (const bool unitBuffered : {true, false}) {
        SCOPED_TRACE(unitBuffered ? "to a terminal" : "to a file");
        FakeConsole f({}, unitBuffered);
        f.typeKey('x');
        // Three blocks' worth of bells gives the block-buffered run several full hand-overs to
        // check.
        f.sink.stopAfterBells = 3 * ConsoleOut::kBlockSize;
        DrillState state;
        EXPECT_THROW(awaitClosingKey(state, f.console), RingStopped);
        // At least two sleeps show the bells were paced rather than written in one burst.
        ASSERT_GE(f.clock.sleeps.size(), 2u);
        std::size_t bellsBefore = 0;
        for (const FixedClock::Sleep& sleep : f.clock.sleeps) {
            EXPECT_EQ(sleep.duration, kBellInterval);
            EXPECT_EQ(sleep.duration, std::chrono::milliseconds(50)) << "20 bells a second";
            ++bellsBefore;
            if (unitBuffered) {
                // On a terminal every bell is on its way before the wait after it.
                ASSERT_EQ(sleep.afterBytes, kClosing.size() + bellsBefore);
            }
        }
        if (!unitBuffered) {
            // Elsewhere the bells leave in the same 512-byte blocks as all other output.
            for (const std::size_t size : f.sink.writes)
                EXPECT_EQ(size, ConsoleOut::kBlockSize);
        }
    }
}

TEST(Closing, FailedOutputWaitsForTheInterruptInsteadOfSpinning) {
    FakeConsole f;
    f.typeKey('x');
    // The sink takes the closing text and three bells, then refuses. The fourth bell finds no room
    // and write returns false, and the closing turns to awaitInterrupt instead of ringing on.
    f.sink.refuseAfter = kClosing.size() + 3;
    DrillState state;
    EXPECT_THROW(awaitClosingKey(state, f.console), testing::AwaitingInterrupt);
    EXPECT_EQ(f.sink.bytes, kClosing + "\a\a\a");
}

TEST(Closing, NoTerminalRings) {
    FakeConsole f;
    // With no keyboard to read, the closing rings as it does after a wrong key; ten bells end the
    // run.
    f.keyboard.open = false;
    f.sink.stopAfterBells = 10;
    DrillState state;
    EXPECT_THROW(awaitClosingKey(state, f.console), RingStopped);
}

TEST(Generator, EachDrawIsOneStepFromItsSeed) {
    const struct {
        std::uint32_t seed;
        std::uint64_t state;
        std::int32_t draw;
    } rows[] = {{0, 0x0000000000000001, 0},
                {1, 0x0000015A00004E36, 346},
                {2, 0x000002B400009C6B, 692},
                {1000000000, 0x8F3516358097D201, 255137333},
                {1700000000, 0xF373D8F48DCEE501, 1936972020},
                {0xFFFFFFFF, 0x00004CDAFFFFB1CC, 19674}};
    // In every row the draw is the state's upper 32 bits with the top bit cleared. For example,
    // seed 1 gives 0x15A = 346, and seed 1000000000 gives 0x8F351635 & 0x7FFFFFFF = 255137333.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.seed);
        // A fresh generator for each row, so every draw is the first one after seeding.
        PracticeRng rng;
        rng.seed(row.seed);
        EXPECT_EQ(rng.draw(), row.draw);
        EXPECT_EQ(rng.state(), row.state);
    }
}

// Positive seconds keep their low 32 bits, so 4294967296 + 5 gives 5 and 2^31 stays as it is; zero
// and negative times give 0xFFFFFFFF.
TEST(Generator, SeedFromTheClock) {
    EXPECT_EQ(seedFromClock(1000000000), 1000000000u);
    EXPECT_EQ(seedFromClock(2147483647), 2147483647u);
    EXPECT_EQ(seedFromClock(2147483648), 2147483648u) << "after 2038 the seconds go on";
    EXPECT_EQ(seedFromClock(4294967296 + 5), 5u);
    EXPECT_EQ(seedFromClock(0), 0xFFFFFFFFu);
    EXPECT_EQ(seedFromClock(-86400), 0xFFFFFFFFu);
}

TEST(HexPractice, OneAttemptWrittenOut) {
    // The reply si, a count of 1 and one answer of 123.
    FakeConsole f{"si\n", "1\n", "123\n"};
    DrillState state;
    Practice practice;
    offerHexPractice(state, f.console, practice);
    // The default clock, 1000000000, seeds the draw 255137333 (see the Generator rows); the number
    // shown is 333, its last three digits, written as 14d in hex.
    EXPECT_EQ(f.sink.bytes,
              kOffer + std::string(kClearMark) + kHeading + kHexTask + attempt("14d", "333"));
    // After the single attempt the counter is 0, and the answer read is kept in the state.
    EXPECT_EQ(state.counter, 0);
    EXPECT_EQ(state.answer, 123);
    EXPECT_EQ(practice.drawnNumber, 333);
    EXPECT_EQ(f.out.radix(), Radix::Dec);
    EXPECT_EQ(f.out.fill(), '>');
    EXPECT_EQ(f.out.width(), 0);
}

TEST(HexPractice, DrawsFollowTheClock) {
    FakeConsole f{"si\n", "3\n", "1\n", "2\n", "3\n"};
    DrillState state;
    Practice practice;
    // Clock 1 seeds the draw 346, shown as 15a; the count of 3 and three answers then give three
    // identical attempts.
    f.clock.now = 1;
    std::string expected = kOffer + std::string(kClearMark) + kHeading + kHexTask;
    // Two attempts in the same second show the same number; the next second another.
    offerHexPractice(state, f.console, practice);
    const std::string a = attempt("15a", "346");
    EXPECT_EQ(f.sink.bytes, expected + a + a + a);

    // A second console with its own input and clock at 2. The same Practice carries over, yet the
    // number, 692 shown as 2b4, matches a fresh seed of 2.
    FakeConsole g{"si\n", "1\n", "1\n"};
    DrillState s2;
    g.clock.now = 2;
    offerHexPractice(s2, g.console, practice);
    EXPECT_EQ(g.sink.bytes, expected + attempt("2b4", "692"));
}

TEST(HexPractice, RepliesOtherThanSiTakeTheNoPath) {
    // Only the exact line si is a yes. A different case, a missing or extra letter, a trailing
    // space and an empty line all take the no path, which asks about other systems and never
    // clears the screen.
    for (const char* line : {"Si\n", "SI\n", "s\n", "sii\n", "si \n", "\n"}) {
        SCOPED_TRACE(line);
        FakeConsole f{line};
        DrillState state;
        state.counter = 18;
        Practice practice;
        offerHexPractice(state, f.console, practice);
        EXPECT_EQ(f.sink.bytes, kOffer + kOtherSystems);
        EXPECT_EQ(f.screenDevice.clears, 0);
    }
}

TEST(HexPractice, EndOfInputAtTheOfferIsNo) {
    FakeConsole f;
    DrillState state;
    Practice practice;
    offerHexPractice(state, f.console, practice);
    EXPECT_EQ(f.sink.bytes, kOffer + kOtherSystems);
}

TEST(HexPractice, CountsThroughBaseDetection) {
    // Counts are read with base detection: 010 is octal 8 and 0x3 is hex 3. Counts of zero or
    // below run no attempt.
    const struct {
        const char* count;
        int attempts;
    } rows[] = {{"010\n", 8}, {"0x3\n", 3}, {"0\n", 0}, {"-2\n", 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.count);
        FakeConsole f{"si\n", row.count};
        // Ten spare answers, more than any row needs, so no count runs out of input.
        f.source.chunks.insert(f.source.chunks.end(), 10, "5\n");
        DrillState state;
        state.counter = 18;
        Practice practice;
        offerHexPractice(state, f.console, practice);
        std::string expected = kOffer + std::string(kClearMark) + kHeading + kHexTask;
        for (int i = 0; i < row.attempts; ++i)
            expected += attempt("14d", "333");
        EXPECT_EQ(f.sink.bytes, expected);
    }
}

TEST(HexPractice, FailedCountRunsEighteenAttemptsWithoutWaiting) {
    // The count abc fails to read, so the counter keeps the 18 the opening left and 18 attempts
    // run. None of them reads an answer, which leaves the chunk with 5 queued.
    FakeConsole f{"si\n", "abc\n", "5\n"};
    DrillState state;
    state.counter = 18;  // as the opening leaves it
    Practice practice;
    offerHexPractice(state, f.console, practice);
    std::string expected = kOffer + std::string(kClearMark) + kHeading + kHexTask;
    for (int i = 0; i < 18; ++i)
        expected += attempt("14d", "333");
    EXPECT_EQ(f.sink.bytes, expected);
    EXPECT_EQ(f.source.chunks.size(), 1u) << "no answer was read";
}

TEST(HexPractice, LettersAsTheFirstAnswerLetTheRestRunThrough) {
    // A count of 5, then the answer zz fails to read. The answer is 0 afterwards, and the four
    // remaining attempts run without reading, so the chunk with 7 stays queued.
    FakeConsole f{"si\n", "5\n", "zz\n", "7\n"};
    DrillState state;
    Practice practice;
    offerHexPractice(state, f.console, practice);
    std::string expected = kOffer + std::string(kClearMark) + kHeading + kHexTask;
    for (int i = 0; i < 5; ++i)
        expected += attempt("14d", "333");
    EXPECT_EQ(f.sink.bytes, expected);
    EXPECT_EQ(state.answer, 0);
    EXPECT_EQ(f.source.chunks.size(), 1u);
}

// The menu runs after the practice; each case starts from the state the "no" path leaves.
struct MenuCase {
    const char* name;
    std::vector<std::string> input;  // second reply, choice, ...
    // The single press queued for the menu's one key wait.
    KeyPress key;
    std::string expected;  // after the notice
    int exitStatus;        // -1: returns to the driver
    // Expected screen clears; each one also puts kClearMark into the output.
    int clears;
};

// Test output names the case rather than dumping its bytes.
void PrintTo(const MenuCase& c, std::ostream* os) {
    *os << c.name;
}

class MenuTest : public ::testing::TestWithParam<MenuCase> {};

const KeyPress kPlainX{Key::X, 0, U'x'};
const KeyPress kUpperC{Key::C, mod::kShift, U'C'};

// Each case starts from an empty console, queues its lines and its key, and records status -1 when
// no exit happens.
TEST_P(MenuTest, RunsTheChoice) {
    const MenuCase& c = GetParam();
    FakeConsole f;
    for (const std::string& line : c.input)
        f.source.chunks.push_back(line);
    f.pressKey(c.key);
    DrillState state;
    Practice practice;
    int status = -1;
    try {
        offerMenu(state, f.console, practice);
    } catch (const ExitCalled& e) {
        status = e.status;
    }
    EXPECT_EQ(status, c.exitStatus);
    EXPECT_EQ(f.sink.bytes, notice(false) + c.expected);
    EXPECT_EQ(f.screenDevice.clears, c.clears);
    EXPECT_EQ(f.keyboard.waits, 1) << "every choice waits for a key";
}

// The expected octal practice: a clear, the heading and the task, then n attempts at 333, which
// octal shows as 515.
std::string octalAttempts(int n) {
    std::string s = std::string(kClearMark) + kHeading + kOctTask;
    for (int i = 0; i < n; ++i)
        s += attempt("515", "333");
    return s;
}

// Choice 1 waits for a key: on x it clears and runs octal practice, and on C it exits with 0
// before any clear. A failed count there runs 11 attempts, the counter the notice left. The inputs
// 2, 0x2 and 02 all read as 2 and print the table, while 010 is 8 and is not chosen. Choice 3
// clears, then exits on C and otherwise adds the not-chosen line. Alt+C has the two-part value
// 0,46, whose first half is no C.
INSTANTIATE_TEST_SUITE_P(
    Menu, MenuTest,
    ::testing::Values(
        MenuCase{"OneRunsOctalPractice",
                 {"no\n", "1\n", "2\n", "1\n", "2\n"},
                 kPlainX,
                 octalAttempts(2),
                 -1,
                 1},
        MenuCase{"OneWithFailedCountRunsEleven",
                 {"no\n", "1\n", "x\n"},
                 kPlainX,
                 octalAttempts(11),
                 -1,
                 1},
        MenuCase{"OneThenCEndsBeforeTheExercise", {"no\n", "1\n"}, kUpperC, "", 0, 0},
        MenuCase{"TwoPrintsTheTable", {"no\n", "2\n"}, kPlainX, characterTable(), -1, 0},
        MenuCase{"HexTwoIsTwo", {"no\n", "0x2\n"}, kPlainX, characterTable(), -1, 0},
        MenuCase{"OctalTwoIsTwo", {"no\n", "02\n"}, kPlainX, characterTable(), -1, 0},
        MenuCase{"ThreeThenC",
                 {"no\n", "3\n"},
                 kUpperC,
                 std::string(kClearMark) + "\n\npremi 'C' per uscire",
                 0,
                 1},
        MenuCase{"ThreeThenOther",
                 {"no\n", "3\n"},
                 kPlainX,
                 std::string(kClearMark) + "\n\npremi 'C' per uscire" + kNotChosen,
                 -1,
                 1},
        MenuCase{"OctalTenIsEight", {"no\n", "010\n"}, kPlainX, kNotChosen, -1, 0},
        MenuCase{"Zero", {"no\n", "0\n"}, kPlainX, kNotChosen, -1, 0},
        MenuCase{"Four", {"no\n", "4\n"}, kPlainX, kNotChosen, -1, 0},
        MenuCase{"Negative", {"no\n", "-1\n"}, kPlainX, kNotChosen, -1, 0},
        MenuCase{"FailedReadIsNotChosen", {"no\n", "tre\n"}, kPlainX, kNotChosen, -1, 0},
        MenuCase{"AltCIsJudgedByItsFirstHalf",
                 {"no\n", "4\n"},
                 KeyPress{Key::C, mod::kAlt, U'c'},
                 kNotChosen,
                 -1,
                 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A second si brings the two tabs of notice(true). Choice 4 is not chosen, and the counter ends at
// 11, from the notice's rounds.
TEST(Menu, SecondSiPutsTwoTabsBeforeTheNotice) {
    FakeConsole f{"si\n", "4\n"};
    f.typeKey('x');
    DrillState state;
    Practice practice;
    offerMenu(state, f.console, practice);
    EXPECT_EQ(f.sink.bytes, notice(true) + kNotChosen);
    EXPECT_EQ(state.counter, 11);
}

TEST(Menu, CharacterTableWritesDecimalWhateverTheRadix) {
    FakeConsole f;
    // The table comes out in decimal even with the stream set to hex, and the stream stays in
    // decimal afterwards.
    f.out.setRadix(Radix::Hex);
    printCharacterTable(f.out);
    EXPECT_EQ(f.sink.bytes, characterTable());
    EXPECT_EQ(f.out.radix(), Radix::Dec);
}

// Whole runs through the driver.
struct RunCase {
    const char* name;
    std::vector<std::string> input;
    // Presses in the order the stages wait for them: the menu's wait first, then the closing's.
    std::vector<KeyPress> keys;
    // Everything expected after the opening text.
    std::string afterOpening;
    bool rings;  // else ends with status 0
};

// Test output names the case rather than dumping its bytes.
void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}

class RunTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunTest, FromTheOpeningToTheEnd) {
    const RunCase& c = GetParam();
    FakeConsole f;
    for (const std::string& line : c.input)
        f.source.chunks.push_back(line);
    for (const KeyPress& k : c.keys)
        f.pressKey(k);
    // The notice's 11 bells count toward the sink's limit, so 11 + 50 stops a ringing run after
    // exactly 50 bells from the closing.
    f.sink.stopAfterBells = 11 + 50;
    std::string expected = openingText() + c.afterOpening;
    if (c.rings) {
        EXPECT_THROW(runDrill(f.console), RingStopped);
        expected += std::string(50, '\a');
    } else {
        // A run that returns without calling exit still passes, as long as the output matches.
        try {
            runDrill(f.console);
        } catch (const ExitCalled& e) {
            EXPECT_EQ(e.status, 0);
        }
    }
    EXPECT_EQ(f.sink.bytes, expected);
}

// PracticeThenCloseWithC: count 1 and answer 9, an empty second reply taken as no, choice 4, then
// x at the menu and C at the closing. EndOfInput: count 0 runs nothing, the second reply at end of
// input repeats the first si, and the failed choice read is not chosen. F9 at the menu ends with
// status 0 after the closing, with no press queued, while F1 leads to ringing. C at choice 3 exits
// right there.
INSTANTIATE_TEST_SUITE_P(
    Driver, RunTest,
    ::testing::Values(RunCase{"PracticeThenCloseWithC",
                              {"si\n", "1\n", "9\n", "\n", "4\n"},
                              {kPlainX, kUpperC},
                              kOffer + std::string(kClearMark) + kHeading + kHexTask +
                                  attempt("14d", "333") + notice(false) + kNotChosen + kClosing,
                              false},
                      RunCase{"EndOfInputRepeatsTheFirstReply",
                              {"si\n", "0\n"},
                              {kPlainX, kUpperC},
                              kOffer + std::string(kClearMark) + kHeading + kHexTask +
                                  notice(true) + kNotChosen + kClosing,
                              false},
                      RunCase{"F9AtTheMenuEndsAtTheClosing",
                              {"no\n", "no\n", "2\n"},
                              {KeyPress{Key::F9, 0, 0}},
                              kOffer + kOtherSystems + notice(false) + characterTable() + kClosing,
                              false},
                      RunCase{"F1AtTheMenuRingsAtTheClosing",
                              {"no\n", "no\n", "4\n"},
                              {KeyPress{Key::F1, 0, 0}},
                              kOffer + kOtherSystems + notice(false) + kNotChosen + kClosing,
                              true},
                      RunCase{"CAtTheMenu",
                              {"no\n", "no\n", "3\n"},
                              {kUpperC},
                              kOffer + kOtherSystems + notice(false) + std::string(kClearMark) +
                                  "\n\npremi 'C' per uscire",
                              false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace basedrill
