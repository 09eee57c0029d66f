// Standard output on a terminal whose character set is UTF-8.
//
// The drill writes single bytes, and the character table writes every code from 0 to 255 as
// itself. A terminal working in UTF-8 shows nothing for a lone byte from 128 up, or a replacement
// mark, so on such a terminal the upper half of the table would be blank. Like the line ending,
// this is the platform's text mode at work: the bytes that reach a terminal are turned into the
// characters they stand for, while a file or a pipe still gets the bytes as written.
//
//   0 to 127     unchanged, controls included
//   128 to 159   no character in Latin-1 (they are the C1 controls, which a terminal would act
//                on): U+FFFD, the replacement character, one column wide and inert
//   160 to 255   the Latin-1 character of that code, in its two-byte UTF-8 form (224 is à,
//                C3 A0), the same code that a key wait gives when that character is typed
//
// A POSIX terminal gets this when the locale says UTF-8 (posix/charset.h); the browser's terminal
// always does.
#pragma once

#include <cstddef>
#include <string_view>

#include "console/console_out.h"

namespace basedrill {

// The most bytes that one input byte becomes.
inline constexpr std::size_t kUtf8BytesPerCode = 3;

// Writes the UTF-8 terminal form of `bytes` to `out`, which has room for kUtf8BytesPerCode bytes
// for each byte of `bytes`; returns how many bytes it wrote.
std::size_t encodeForUtf8Terminal(std::string_view bytes, char* out);

// Hands each write on encoded, in one write to `inner` for each block of the output channel, so
// that every write still reaches the terminal whole before it returns. Everything is counted
// before this point: fill and width see the bytes as the drill wrote them.
class Utf8TerminalSink final : public ByteSink {
  public:
    explicit Utf8TerminalSink(ByteSink& inner) : inner_(inner) {}
    bool write(std::string_view bytes) override;

  private:
    ByteSink& inner_;
};

}  // namespace basedrill
