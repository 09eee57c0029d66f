// Whether standard output's terminal works in UTF-8, as the locale says: then the program's
// bytes reach it through Utf8TerminalSink (console/utf8_terminal.h).
#pragma once

#include <optional>
#include <string_view>

namespace basedrill::posix {

// What the name of a locale says about its character set: true for UTF-8 (however spelt:
// "C.UTF-8", "en_US.utf8", "it_IT.UTF-8@euro"), false for another one or for the C locale
// ("C", "POSIX", ""), nothing when the name has no character set part ("en_US").
std::optional<bool> localeNameSaysUtf8(std::string_view name);

// Whether the locale that the environment chooses for characters (the first of LC_ALL, LC_CTYPE
// and LANG that is set and not empty) uses UTF-8. Its name decides when it names a character
// set, which costs no file access; only a name without one loads the locale's character class
// category to ask it, and leaves the program's own locale as it was, the "C" locale. A locale
// that does not load counts as not UTF-8.
bool environmentUsesUtf8();

}  // namespace basedrill::posix
