// Line editing as a terminal's own line discipline does it, for bytes that arrived while the
// terminal was raw.
//
// When keys are typed after the awaited key, during the short time the terminal is still raw
// (waiting for its answer to a query, or a paste arriving in one burst), the terminal driver
// neither echoed them nor made lines of them. When those bytes are meant for line input, they go
// through this editor instead: Enter ends the line, the erase, word-erase and kill characters
// edit it, and the echo shows them as the driver's echo would have. Pure: bytes in, the line and
// the echo out; the terminal reader owns the descriptors.
#pragma once

#include <cstddef>
#include <string_view>

#include "console/console_out.h"

namespace basedrill {

// The parts of a terminal mode that line editing follows, as read from the mode in force before
// the terminal was switched to raw. A special character set to `disabled` is never matched.
struct LineSettings {
    static constexpr int disabled = -1;

    bool mapCrToNl = true;      // Enter's carriage return ends the line as a line feed
    bool mapNlToCr = false;     // a line feed becomes a carriage return (and so no line end)
    bool ignoreCr = false;      // carriage returns are dropped
    bool signals = true;        // the interrupt, quit and suspend characters raise signals
    bool extended = true;       // word erase, literal next and reprint are recognised
    bool utf8 = false;          // erasing takes a whole UTF-8 character
    bool echo = true;           // typed characters are echoed
    bool echoErase = true;      // erasing echoes as backspace, space, backspace
    bool echoKill = true;       // the kill character echoes as a line end when not erasing visibly
    bool echoKillErase = true;  // the kill character erases the line visibly
    bool echoNl = false;        // a line feed is echoed even without echo
    bool echoControl = true;    // control characters echo as ^X

    int interrupt = 0x03;
    int quit = 0x1C;
    int suspend = 0x1A;
    int erase = 0x7F;
    int kill = 0x15;
    int wordErase = 0x17;
    int endOfFile = 0x04;
    int literalNext = 0x16;
    int reprint = 0x12;
    int endOfLine = disabled;
    int endOfLine2 = disabled;
};

class LineDiscipline {
  public:
    // The longest line kept, as a terminal driver keeps it; further characters are dropped
    // until the line ends.
    static constexpr std::size_t kMaxLine = 4095;

    enum class Result {
        More,        // the line goes on
        Line,        // a line is complete: takeLine()
        EndOfInput,  // the end-of-file character on an empty line
        Interrupt,   // the interrupt character: the line is gone
        Quit,        // the quit character: the line is gone
        Suspend,     // the suspend character: the line is gone
    };

    explicit LineDiscipline(const LineSettings& settings = {}) : settings_(settings) {}
    void setSettings(const LineSettings& settings) { settings_ = settings; }

    // Takes one byte; what the terminal would have echoed for it goes to `echo`.
    Result feed(unsigned char byte, ByteSink& echo);

    // The completed line: its characters and the line end (none when the end-of-file character
    // ended it). Valid until clearLine(), which must come before the next feed().
    std::string_view line() const { return {line_, length_}; }
    void clearLine() {
        length_ = 0;
        literal_ = false;
    }
    // Nothing typed on the current line.
    bool empty() const { return length_ == 0 && !literal_; }

  private:
    class Echo;
    bool is(unsigned char byte, int special) const { return special >= 0 && byte == special; }
    void echoChar(unsigned char byte, Echo& echo) const;
    // Removes the last character from the line and echoes its erasure.
    void eraseOne(Echo& echo);
    bool mayAppend() const { return length_ < kMaxLine; }
    void append(unsigned char byte) { line_[length_++] = static_cast<char>(byte); }
    unsigned char last() const { return static_cast<unsigned char>(line_[length_ - 1]); }

    LineSettings settings_;
    char line_[kMaxLine + 1];  // the first length_ bytes hold the line
    std::size_t length_ = 0;
    bool literal_ = false;  // the literal-next character came: the next byte is taken as it is
};

}  // namespace basedrill
