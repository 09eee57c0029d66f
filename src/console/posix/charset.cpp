#include "console/posix/charset.h"

#include <langinfo.h>

#include <clocale>
#include <cstdlib>

namespace basedrill::posix {

namespace {

// Compared as the C library compares character set names: letters and digits only, any case.
bool codesetIsUtf8(std::string_view codeset) {
    constexpr std::string_view kUtf8 = "utf8";
    std::size_t matched = 0;
    for (const char c : codeset) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && !(c >= '0' && c <= '9')) continue;
        const char lower = letter ? static_cast<char>(c | 0x20) : c;
        if (matched == kUtf8.size() || lower != kUtf8[matched]) return false;
        ++matched;
    }
    return matched == kUtf8.size();
}

}  // namespace

std::optional<bool> localeNameSaysUtf8(std::string_view name) {
    if (name.empty() || name == "C" || name == "POSIX") return false;
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    // The character set runs from the dot to a modifier (@euro) or the end. (No substr: nothing
    // in the program may throw.)
    std::string_view codeset = name;
    codeset.remove_prefix(dot + 1);
    const std::size_t at = codeset.find('@');
    if (at != std::string_view::npos) codeset.remove_suffix(codeset.size() - at);
    return codesetIsUtf8(codeset);
}

bool environmentUsesUtf8() {
    const char* name = nullptr;
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        name = std::getenv(variable);
        if (name != nullptr && *name != '\0') break;
    }
    if (const std::optional<bool> said = localeNameSaysUtf8(name != nullptr ? name : "")) {
        return *said;
    }
    // A name without a character set: load only the character class category, and only to read
    // its character set's name.
    if (std::setlocale(LC_CTYPE, "") == nullptr) return false;
    const bool utf8 = codesetIsUtf8(nl_langinfo(CODESET));
    std::setlocale(LC_CTYPE, "C");
    return utf8;
}

}  // namespace basedrill::posix
