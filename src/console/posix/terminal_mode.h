// The terminal's mode: the one place that changes it, and what undoes it on every way out.
//
// The terminal is in one of two modes:
//   start     the mode it had when the program first touched it, with the terminal driver's own
//             line editing, echo and signal keys; the program's line input reads it so
//   key wait  raw (see rawModeOf) and, where the terminal speaks the kitty keyboard protocol,
//             with every key reported exactly; only during a key wait
// One function in terminal_mode.cpp, apply(), sets the mode (and the protocol's flags with it)
// from one struct that the signal handlers share; nothing else in the program changes the mode.
// During a key wait every signal whose default action ends the process puts the start mode back
// and then ends the process by that same signal; a stop puts it back while stopped, and the key
// wait's mode is set again on continuing in the foreground. Outside key waits no handler of the
// program runs.
//
// Job control: a background job never changes the terminal. Before a key wait or a screen clear
// the program stops by SIGTTOU, as job control intends, until it is brought to the foreground;
// a job that cannot stop (the signal ignored or blocked, or its process group orphaned) leaves
// the terminal alone instead.
#pragma once

#include <termios.h>

namespace basedrill::posix {

// The key wait's mode, from the start mode:
//   ICANON off, VMIN 1, VTIME 0   no line editing: a read returns as soon as one byte has come
//   ECHO off                      no echo
//   ISIG off                      Ctrl+C, Ctrl+\ and Ctrl+Z arrive as the bytes 3, 28 and 26
//   IEXTEN off                    Ctrl+V and Ctrl+O arrive as bytes
//   IXON off                      Ctrl+S and Ctrl+Q arrive as bytes
//   INLCR, IGNCR off              no carriage return is dropped and no line feed changed
//   ISTRIP off                    bytes from 128 up arrive whole
// ICRNL is left as the start mode has it: with it (the usual setting) Enter arrives as a line
// feed, and lines typed in the same burst as the key reach line input as lines. Output
// processing is left alone.
termios rawModeOf(termios start);

class TerminalMode {
  public:
    // `fd` is the terminal connection, or -1. One object serves the whole process.
    explicit TerminalMode(int fd);
    TerminalMode(const TerminalMode&) = delete;
    TerminalMode& operator=(const TerminalMode&) = delete;

    // Reads and keeps the start mode, installs the handlers and switches to the key wait's mode.
    // False when there is no terminal, the mode cannot be read or set, or the program is a
    // background job that cannot stop: then nothing has changed.
    bool enterKeyWait();
    // Back to the start mode, handlers removed: false when the mode could not be restored.
    bool leaveKeyWait();
    // The mode found when the key wait began (valid during one).
    const termios& startMode() const;

  private:
    int fd_;
};

// Waits, stopped, until the program is in the foreground of terminal `fd`; false for a
// background job that cannot stop, or no terminal. Changing or clearing the terminal is for the
// foreground only.
bool awaitForeground(int fd);

// Called once at start: a refused write past the file-size limit is a failed write rather than
// the end of the program, and so is a closed pipe.
void ignoreOutputSignals();

}  // namespace basedrill::posix
