// Turns the bytes a terminal sends into key presses. Pure: it never reads a descriptor or a
// clock. The terminal reader feeds it what arrives, asks for the next event, and when the decoder
// is waiting for the rest of a sequence, waits at most kEscTimeout before calling expire().
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "console/key_table.h"

namespace basedrill {

// How long a lone Esc waits for the rest of a sequence before it counts as the Esc key.
inline constexpr std::chrono::milliseconds kEscTimeout{50};

// What the decoder must know of the terminal beyond its bytes, read from the terminal's mode
// and the environment before a key wait.
struct TerminalTraits {
    // What the Backspace key sends: the mode's erase character, DEL on every terminal seen.
    unsigned char eraseByte = 0x7F;
    // The terminal driver turns Enter's carriage return into a line feed before the program
    // reads it (ICRNL is kept during a key wait, so that lines pasted in the same burst as the
    // key stay lines): a line feed is then the Enter key.
    bool enterIsLineFeed = false;
    // The terminal is st, whose Delete key sends a bare CSI P; elsewhere CSI P is F1, as a
    // terminal speaking the kitty keyboard protocol sends it.
    bool stEditingKeys = false;
};

struct DecoderEvent {
    enum class Kind : std::uint8_t {
        Empty,     // nothing buffered
        NeedMore,  // the buffered bytes are the start of a sequence: feed more, or expire()
        Press,     // `press` is a key press
    };
    Kind kind = Kind::Empty;
    KeyPress press{};
};

class KeyDecoder {
  public:
    // Most bytes the decoder holds; feed() never takes more than room() bytes.
    static constexpr std::size_t kCapacity = 256;

    void setTraits(const TerminalTraits& traits) { traits_ = traits; }

    std::size_t room() const { return kCapacity - len_; }
    // Appends at most room() bytes; returns how many were taken.
    std::size_t feed(const unsigned char* data, std::size_t n);

    // The next event from what is buffered. Unknown sequences and events that are no key press
    // (releases, modifier keys alone, answers to a terminal query) are consumed silently.
    DecoderEvent next();
    // The wait for more bytes ran out: what is buffered is taken as it stands (a lone Esc is the
    // Esc key, Esc and '[' is Alt+[, a cut-off sequence is dropped). Returns the next event.
    DecoderEvent expire();

  private:
    // The next event; `atTimeout` takes a cut-off sequence at the head as it stands.
    DecoderEvent decode(bool atTimeout);
    void consume(std::size_t n);

    unsigned char buf_[kCapacity] = {};
    std::size_t len_ = 0;
    TerminalTraits traits_;
    // Inside a sequence too long to hold: its remaining bytes are dropped up to its final byte,
    // by the rules of the kind of sequence it is.
    enum class Discard : std::uint8_t { None, Csi, Ss3 };
    Discard discarding_ = Discard::None;
};

}  // namespace basedrill
