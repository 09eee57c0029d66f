// The character table under each locale: on a terminal working in UTF-8 the codes from 160 up
// arrive as their Latin-1 characters in UTF-8 and the codes 128 to 159 as the replacement mark;
// in the C locale, in another character set, and whenever standard output is a file or a pipe,
// the table is the plain bytes 0 to 255.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "pty_session.h"
#include "script.h"

namespace e2e {
namespace {

// The table as a terminal working in UTF-8 receives it.
std::string utf8CharacterTable() {
    std::string text;
    for (int code = 0; code < 256; ++code) {
        text += std::to_string(code) + "\t";
        if (code < 128) {
            text += static_cast<char>(code);
        } else if (code < 160) {
            text += "\xef\xbf\xbd";
        } else {
            text += static_cast<char>(0xc0 | (code >> 6));
            text += static_cast<char>(0x80 | (code & 0x3f));
        }
    }
    const std::string& raw = characterTable();
    return text + raw.substr(raw.find("\n\nPer ottenere"));
}

TEST(CharacterTableForms, SpotChecks) {
    const std::string table = utf8CharacterTable();
    EXPECT_NE(table.find("126\t~127\t\x7f"
                         "128\t\xef\xbf\xbd"
                         "129\t"),
              std::string::npos);
    EXPECT_NE(table.find("159\t\xef\xbf\xbd"
                         "160\t\xc2\xa0"
                         "161\t\xc2\xa1"),
              std::string::npos);
    EXPECT_NE(table.find("224\t\xc3\xa0"
                         "225\t"),
              std::string::npos);
    EXPECT_NE(table.find("255\t\xc3\xbf\n\nPer ottenere"), std::string::npos);
}

Script tableRun(std::string table) {
    return toMenu("2").key("x").out(table).out(kClosing).key("C").exits();
}

Script utf8Table() {
    return tableRun(utf8CharacterTable());
}

Script rawTable() {
    return tableRun(characterTable());
}

struct LocaleRun {
    const char* name;
    std::vector<std::string> environment;  // for env(1): -u NAME and NAME=VALUE
    Output output;
    Script (*script)();
};

void PrintTo(const LocaleRun& run, std::ostream* os) {
    *os << run.name;
}

class CharacterTableLocale : public ::testing::TestWithParam<LocaleRun> {};

TEST_P(CharacterTableLocale, WritesTheTableInItsForm) {
    const LocaleRun& run = GetParam();
    Launch launch;
    launch.argv = {"/usr/bin/env", "-u", "LC_ALL", "-u", "LC_CTYPE", "-u", "LANG"};
    launch.argv.insert(launch.argv.end(), run.environment.begin(), run.environment.end());
    launch.argv.push_back(BASEDRILL_BINARY);
    play(run.script(), Input::Typed, run.output, launch);
}

const LocaleRun kLocaleRuns[] = {
    {"Utf8LangOnTerminal", {"LANG=C.UTF-8"}, Output::Terminal, utf8Table},
    {"Utf8LcAllOnTerminal", {"LANG=C", "LC_ALL=C.utf8"}, Output::Terminal, utf8Table},
    {"Utf8LcCtypeOnTerminal", {"LANG=C", "LC_CTYPE=C.UTF-8"}, Output::Terminal, utf8Table},
    {"CLocaleOnTerminal", {"LANG=C"}, Output::Terminal, rawTable},
    {"NoLocaleOnTerminal", {}, Output::Terminal, rawTable},
    {"LcCtypeCOverUtf8LangOnTerminal", {"LANG=C.UTF-8", "LC_CTYPE=C"}, Output::Terminal, rawTable},
    {"Utf8NamedNotInstalledOnTerminal", {"LANG=xx_XX.UTF-8"}, Output::Terminal, utf8Table},
    {"NoCharacterSetNotInstalledOnTerminal", {"LANG=xx_XX"}, Output::Terminal, rawTable},
    {"Utf8LangToFile", {"LANG=C.UTF-8"}, Output::File, rawTable},
    {"Utf8LangToPipe", {"LANG=C.UTF-8"}, Output::Pipe, rawTable},
};

INSTANTIATE_TEST_SUITE_P(Charset, CharacterTableLocale, ::testing::ValuesIn(kLocaleRuns),
                         [](const ::testing::TestParamInfo<LocaleRun>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace e2e
