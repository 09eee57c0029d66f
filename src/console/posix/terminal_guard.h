// The one place that changes the terminal's mode, and what undoes it on every way out.
//
// The terminal is in one of three modes:
//   Start  the mode it had when the program first touched it: no handler of the program runs
//   Raw    during a key wait: no line editing, no echo, no signal keys (see terminal_guard.cpp)
//   Held   after a key wait while an answer to a query is still due, or typed-ahead bytes are
//          still to be handed to line input: no line editing and no echo, so that a late answer
//          is neither shown nor made part of a typed line; the signal keys work as at start
// Outside Start, every signal whose default action ends the process restores the start mode
// (reading first any answer still due, and popping the keyboard protocol flags), then ends the
// process by that same signal; a stop restores it while stopped and switches back on continue.
#pragma once

#include <termios.h>

#include <chrono>

namespace basedrill::posix {

enum class TtyMode { Start, Raw, Held };

// How long an answer to a query is awaited: a terminal at the far end of a slow link answers
// late, and an answer that came after the mode was restored would be echoed and read as typed
// input. A terminal that never answers costs this once per run, at most.
inline constexpr std::chrono::milliseconds kAnswerBound{3000};

class TerminalGuard {
  public:
    using Clock = std::chrono::steady_clock;

    // `fd` is the terminal connection, or -1. One guard serves the whole process.
    explicit TerminalGuard(int fd);
    TerminalGuard(const TerminalGuard&) = delete;
    TerminalGuard& operator=(const TerminalGuard&) = delete;

    TtyMode mode() const { return mode_; }
    // Switches to `mode`. Leaving Start first reads and saves the mode in force and installs the
    // signal handlers; going back to Start restores it and removes them. False when the mode
    // cannot be read or set (nothing changed, except that a failed restore still removes the
    // handlers).
    bool set(TtyMode mode);
    // The mode found at start, valid once set() has left Start.
    const termios& startMode() const { return start_; }

    // The keyboard protocol: report every key exactly (pushed for a key wait), and back to the
    // terminal's own flags, followed by a device-attributes query as a fence when `fence`.
    bool pushFlags();
    bool popFlags(bool fence);
    bool flagsPushed() const;

    // Writes a query to the terminal.
    bool send(const char* bytes);

    // Answers to device-attribute queries still due, and the time after which they are no longer
    // awaited. A signal that ends or stops the program, and finish(), read them first.
    void expectAnswer();
    void answerCame();
    int answersDue() const;
    // Forgets the answers still due (called once their time is up).
    void giveUpAnswers();
    bool answerTimeIsUp() const;

    // The orderly end: pops the flags, reads the answers still due (until their time is up,
    // dropping whatever else arrives), and restores the start mode.
    void finish();

  private:
    int fd_;
    TtyMode mode_ = TtyMode::Start;
    termios start_{};
};

// Called once at start: a refused write past the file-size limit is a failed write rather than
// the end of the program, and so is a closed pipe.
void ignoreOutputSignals();

}  // namespace basedrill::posix
