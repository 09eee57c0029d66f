/*
 * Turns the drill's single bytes into what a UTF-8 terminal shows: encodeForUtf8Terminal maps each
 * byte to one, two or three bytes, and Utf8TerminalSink::write cuts its input into blocks, encodes
 * each block into a stack buffer and hands that on in one inner write.
 */
#include "console/utf8_terminal.h"

#include <algorithm>

namespace basedrill {

std::size_t encodeForUtf8Terminal(std::string_view bytes, char* out) {
    char* next = out;
    for (const char c : bytes) {
        const auto code = static_cast<unsigned char>(c);
        // For example, 0xE9 takes the last branch: 0xC0 | 3 gives C3, and 0x80 | 0x29 gives A9.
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
    // The buffer has room for a whole block of three-byte replacement marks.
    char encoded[kPiece * kUtf8BytesPerCode];
    while (!bytes.empty()) {
        const std::string_view piece(bytes.data(), std::min(bytes.size(), kPiece));
        bytes.remove_prefix(piece.size());
        if (!inner_.write({encoded, encodeForUtf8Terminal(piece, encoded)})) return false;
    }
    return true;
}

}  // namespace basedrill
