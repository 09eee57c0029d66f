// Where typed bytes go on a POSIX terminal, and the key waits' side of it.
//
// Everything typed at the terminal goes into the terminal driver's input queue, the one queue:
//   - outside a key wait the terminal is in the mode it was found in (terminal_mode.h), and the
//     driver edits and echoes what is typed; line input reads standard input, which is the
//     terminal or whatever else it was redirected to, one line at a time;
//   - during a key wait the terminal is raw, and the program reads from the terminal only the
//     bytes of the one key it waits for, one byte at a time, through the decoder. What follows
//     them stays in the queue for the next reader: the next key wait, the next line read, or
//     the shell once the program has ended.
// Bytes that reach the driver during the key wait are received raw: they are neither echoed nor
// edited, and the interrupt, quit and suspend characters among them are plain bytes. Enter among
// them still ends a line (ICRNL is kept). On a terminal that speaks the kitty keyboard protocol,
// keys pressed in the instant between the awaited key and the end of the wait (well under a
// millisecond on a local terminal) reach the next reader in the protocol's encoding.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "console/key_decoder.h"
#include "console/posix/terminal_mode.h"
#include "console/terminal.h"

namespace basedrill::posix {

// The terminal's input as a key wait reads it: one byte at a time.
class TerminalPort {
  public:
    enum class Got { Byte, TimedOut, Failed };
    virtual ~TerminalPort() = default;
    // The next byte, waiting for it at most `wait` (none: as long as it takes). Failed: end of
    // file (a hang-up) or an error (EIO, as a background job that may not read gets).
    virtual Got readByte(unsigned char& byte, std::optional<std::chrono::milliseconds> wait) = 0;
};

// Presses from a terminal's bytes: reads a byte only when the decoder needs one, and waits for
// the rest of a sequence at most kEscTimeout after its latest byte, so that a lone Esc is the
// Esc key. Bytes already read and not yet used by a press (after a sequence that broke off) stay
// for the next call.
class PressReader {
  public:
    explicit PressReader(TerminalPort& port) : port_(port) {}
    void setTraits(const TerminalTraits& traits) { decoder_.setTraits(traits); }
    // The next press; nothing when the terminal cannot be read.
    std::optional<KeyPress> nextPress();

  private:
    TerminalPort& port_;
    KeyDecoder decoder_;
};

// Whether the terminal named by TERM is st, whose Delete key sends what F1 sends under the
// kitty keyboard protocol ("st", "st-256color", "st-meta"...).
bool termIsSt(std::string_view term);

// The terminal's keyboard side: the key wait's mode around each wait, presses from its bytes.
class TtyKeyboard final : public KeyboardDevice {
  public:
    // `fd` is the terminal connection, or -1. `term` is the environment's TERM.
    TtyKeyboard(int fd, std::string_view term);

    bool isOpen() const override { return fd_ >= 0; }
    bool enterRaw() override;
    bool leaveRaw() override;
    std::optional<KeyPress> nextPress() override { return reader_.nextPress(); }

  private:
    class Port final : public TerminalPort {
      public:
        explicit Port(int fd) : fd_(fd) {}
        Got readByte(unsigned char& byte, std::optional<std::chrono::milliseconds> wait) override;

      private:
        int fd_;
    };

    int fd_;
    bool st_;
    TerminalMode mode_;
    Port port_;
    PressReader reader_;
};

}  // namespace basedrill::posix
