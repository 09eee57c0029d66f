// The input side of a POSIX terminal, as one queue: key presses for the key waits, typed lines for
// line input when standard input is that same terminal, and the terminal's answers to queries,
// which are taken out wherever they arrive.
//
// The terminal is raw only for a key wait, and held (no echo, no line editing) after it for as
// long as an answer is still due or bytes read while it was raw are still to be handed on; see
// terminal_guard.h. Whatever arrives while the program reads the terminal itself goes into the
// queue, decoded: the next key wait takes the next press, and line input takes the bytes as the
// terminal would have given them, through the terminal's own line editing rules
// (LineDiscipline), echo included. When neither holds the terminal, line input reads it in its
// start mode, as any program would.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "console/key_decoder.h"
#include "console/line_discipline.h"
#include "console/posix/terminal_guard.h"
#include "console/readers.h"
#include "console/terminal.h"

namespace basedrill::posix {

// How long the rest of a sequence is awaited after its first bytes. The timed wait wakes late by
// the timer slack and the scheduler; the margin keeps the decision within kEscTimeout of the
// byte's arrival.
inline constexpr std::chrono::microseconds kEscWait =
    std::chrono::duration_cast<std::chrono::microseconds>(kEscTimeout) -
    std::chrono::microseconds(1000);

class TtyInput final : public KeyboardDevice, public ByteSource {
  public:
    // `fd` is the terminal connection, or -1 when there is none. `stdinIsTerminal`: standard
    // input is that same terminal, so what is typed after a key goes to line input.
    TtyInput(int fd, bool stdinIsTerminal);

    bool isOpen() const override { return fd_ >= 0; }
    bool enterRaw() override;
    bool leaveRaw() override;
    std::optional<KeyPress> nextPress() override;

    // Standard input when it is this terminal: the count read, 0 at end of input, -1 when the
    // read failed.
    long read(char* buffer, std::size_t capacity) override;

    // Before an orderly exit: the answers still due are awaited (within their time), the flags
    // popped and the start mode restored.
    void finish() { guard_.finish(); }
    // Called before output: a hold whose answer has come ends now, so that the terminal is back
    // in its start mode while the program writes (through the endless bell, above all) rather
    // than at its next read.
    void settle();

  private:
    using Clock = std::chrono::steady_clock;
    enum class Protocol { Unknown, Legacy, Kitty };
    enum class Got { Some, Nothing, Failed };

    // The queue holds at most this much of what the terminal sent ahead of the reads it is for;
    // past that, the rest stays with the terminal until a read takes some. No allocation: the
    // program makes none.
    static constexpr std::size_t kMaxQueued = 16 * 1024;
    static constexpr std::size_t kMaxPieces = 2048;

    // One decoded piece of what the terminal sent: how many of the queued bytes it is, the press
    // they make (none for a sequence that is no key, or a release), and whether they were in the
    // keyboard protocol's encoding.
    // Left uninitialised until used, like the queue's bytes: the program's memory stays untouched
    // until something is typed ahead.
    struct Piece {
        std::uint16_t length;
        bool hasPress;
        bool kitty;
        KeyPress press;
    };
    // The bytes a piece stands for in line input.
    struct LineBytes {
        char bytes[4] = {};
        std::size_t length = 0;
        std::string_view view() const { return {bytes, length}; }
    };
    // Echo on the terminal itself.
    class Echo final : public ByteSink {
      public:
        explicit Echo(int fd) : fd_(fd) {}
        bool write(std::string_view bytes) override;

      private:
        int fd_;
    };

    // Reads what the terminal has sent from `fd` (waiting for it when `wait`), decodes it into the
    // queue and takes the answers out. Nothing: `wait` was false and nothing had come, or the
    // queue is full.
    Got pump(int fd, bool wait);
    // Everything that has arrived by now, without waiting, as far as the queue has room.
    void pumpAvailable(int fd);
    // Turns the buffered bytes into the queue's pieces; `atTimeout` takes a cut-off sequence as
    // it stands. `arrived` is when the latest bytes came.
    void decode(bool atTimeout, Clock::time_point arrived);
    void onAnswer();
    void onKittyReply();
    // Reports in the protocol's encoding may come while its flags are pushed and until the
    // fence after them is answered.
    void updateDecoding();

    // The queue: pieces in order, over their bytes in order.
    bool queueEmpty() const { return pieceCount_ == 0; }
    bool queueHasRoom() const;
    void enqueue(std::string_view bytes, const KeyPress* press, bool kitty);
    Piece& front() { return pieces_[pieceFirst_]; }
    std::string_view frontBytes() const {
        return {bytes_ + byteFirst_, pieces_[pieceFirst_].length};
    }
    // Takes `n` bytes of the front piece (all of them: the piece goes).
    void consumeFront(std::size_t n);

    // The answers still due, after giving up on them once their time is up.
    int answersDue();
    // Whether nothing keeps the terminal from its start mode.
    bool mayRelease();
    // What line input gets for the front piece.
    LineBytes lineBytes(const Piece& piece) const;

    enum class Served { Line, EndOfInput, Failed, NotMine };
    // One line for line input from what the program holds, read on through the held terminal as
    // needed. NotMine: the program holds nothing, and the terminal is back in its start mode.
    Served serveLine();
    // Line input from the terminal in its start mode.
    long readStart(char* buffer, std::size_t capacity);
    void noteStartMode();

    int fd_;
    bool stdinIsTerminal_;
    TerminalGuard guard_;
    Echo echo_;
    KeyDecoder decoder_;
    unsigned char undecoded_[KeyDecoder::kCapacity] = {};  // the bytes the decoder holds
    std::size_t undecodedLength_ = 0;
    Clock::time_point undecodedSince_{};
    Piece pieces_[kMaxPieces];
    std::size_t pieceFirst_ = 0;
    std::size_t pieceCount_ = 0;
    char bytes_[kMaxQueued];
    std::size_t byteFirst_ = 0;
    std::size_t byteEnd_ = 0;
    Protocol protocol_ = Protocol::Unknown;
    bool asked_ = false;
    bool inKeyWait_ = false;  // between enterRaw() and leaveRaw()
    bool queryDue_ = false;   // the first answer due is the question's, not a fence's
    int fencesDue_ = 0;
    LineDiscipline discipline_;
    std::size_t lineHandedOut_ = 0;  // how much of a served line read() has handed out
    bool lineServed_ = false;
};

}  // namespace basedrill::posix
