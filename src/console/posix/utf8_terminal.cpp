#include "console/posix/utf8_terminal.h"

#include <langinfo.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>

namespace basedrill::posix {

std::size_t encodeForUtf8Terminal(std::string_view bytes, char* out) {
    char* next = out;
    for (const char c : bytes) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 0x80) {
            *next++ = c;
        } else if (code < 0xA0) {
            *next++ = '\xEF';  // U+FFFD
            *next++ = '\xBF';
            *next++ = '\xBD';
        } else {
            *next++ = static_cast<char>(0xC0 | (code >> 6));
            *next++ = static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return static_cast<std::size_t>(next - out);
}

bool Utf8TerminalSink::write(std::string_view bytes) {
    constexpr std::size_t kPiece = ConsoleOut::kBlockSize;
    char encoded[kPiece * kUtf8BytesPerCode];
    while (!bytes.empty()) {
        const std::string_view piece(bytes.data(), std::min(bytes.size(), kPiece));
        bytes.remove_prefix(piece.size());
        if (!inner_.write({encoded, encodeForUtf8Terminal(piece, encoded)})) return false;
    }
    return true;
}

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
