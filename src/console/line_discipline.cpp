/*
 * Edits one line byte by byte. feed checks each byte in a fixed order: a pending literal-next
 * first, then carriage-return and line-feed mapping, signals, erase, word erase, kill, literal
 * next, reprint, end of file, line end, and last an ordinary character. The line lives in a fixed
 * buffer of kMaxLine + 1 bytes tracked by length_. Each feed call's echo is gathered by one Echo
 * and written when feed returns. After a Line result the caller reads line() and must call
 * clearLine() before feeding again.
 */
#include "console/line_discipline.h"

namespace basedrill {

namespace {

constexpr unsigned char kTab = '\t';
constexpr unsigned char kNl = '\n';
constexpr unsigned char kCr = '\r';
constexpr unsigned char kDel = 0x7F;

// Matches a UTF-8 continuation byte (10xxxxxx), such as 0xA9 in é (0xC3 0xA9).
bool isContinuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}
bool isControl(unsigned char b) {
    return b < 0x20 || b == kDel;
}

}  // namespace

// Collects the echo of one byte and hands it on in one write.
class LineDiscipline::Echo {
  public:
    explicit Echo(ByteSink& sink) : sink_(sink) {}
    // Flushing on destruction sends everything echoed for one byte on every return path of feed.
    ~Echo() { flush(); }
    Echo(const Echo&) = delete;
    Echo& operator=(const Echo&) = delete;

    void add(std::string_view bytes) {
        for (char c : bytes) {
            // Echo longer than 64 bytes goes out in several writes.
            if (length_ == sizeof buffer_) flush();
            buffer_[length_++] = c;
        }
    }
    void add(char c) { add(std::string_view(&c, 1)); }

  private:
    void flush() {
        if (length_ > 0) sink_.write({buffer_, length_});
        length_ = 0;
    }

    ByteSink& sink_;
    char buffer_[64] = {};
    std::size_t length_ = 0;
};

void LineDiscipline::echoChar(unsigned char byte, Echo& echo) const {
    // XOR with 0x40 gives the caret letter: 0x03 echoes as ^C and DEL as ^?. Tab and line feed
    // echo as themselves.
    if (settings_.echoControl && isControl(byte) && byte != kTab && byte != kNl) {
        echo.add('^');
        echo.add(static_cast<char>(byte ^ 0x40));
    } else {
        echo.add(static_cast<char>(byte));
    }
}

void LineDiscipline::eraseOne(Echo& echo) {
    if (length_ == 0) return;
    // For example, the line "aé" (61 C3 A9, length 3) backs up to start 1, so the whole é goes.
    std::size_t start = length_ - 1;
    if (settings_.utf8) {
        while (start > 0 && isContinuation(static_cast<unsigned char>(line_[start])))
            --start;
    }
    const unsigned char first = static_cast<unsigned char>(line_[start]);
    length_ = start;
    // The line is shortened even when nothing is echoed.
    if (!settings_.echo) return;
    if (!settings_.echoErase) {
        echoChar(static_cast<unsigned char>(settings_.erase), echo);
        return;
    }
    if (first == kTab) {
        // Back to where the tab started: the column of the rest of the line, counted from the
        // line's start, which the prompt before it leaves on a tab stop.
        std::size_t column = 0;
        // Recomputes the column of what remains: a tab moves to the next multiple of 8, a ^X takes
        // 2 columns, and a continuation byte takes none. For "ab" the column is 2, so 6 backspaces
        // follow; on a tab stop, 8.
        for (std::size_t i = 0; i < length_; ++i) {
            const unsigned char b = static_cast<unsigned char>(line_[i]);
            if (b == kTab) {
                column = (column / 8 + 1) * 8;
            } else if (settings_.echoControl && isControl(b)) {
                column += 2;
            } else if (!(settings_.utf8 && isContinuation(b))) {
                ++column;
            }
        }
        for (std::size_t i = column % 8; i < 8; ++i)
            echo.add('\b');
        return;
    }
    // A multibyte UTF-8 character takes one column, so its erasure is one "\b \b".
    const int columns = settings_.echoControl && isControl(first) ? 2 : 1;
    for (int i = 0; i < columns; ++i)
        echo.add("\b \b");
}

LineDiscipline::Result LineDiscipline::feed(unsigned char byte, ByteSink& sink) {
    Echo echo(sink);
    // A literal byte bypasses every special meaning, the line end included; on a full line it is
    // dropped.
    if (literal_) {
        literal_ = false;
        if (mayAppend()) {
            append(byte);
            if (settings_.echo) echoChar(byte, echo);
        }
        return Result::More;
    }
    if (byte == kCr) {
        // ignoreCr wins over mapCrToNl. A line feed mapped to a carriage return ends nothing
        // unless a carriage return is set as endOfLine.
        if (settings_.ignoreCr) return Result::More;
        if (settings_.mapCrToNl) byte = kNl;
    } else if (byte == kNl && settings_.mapNlToCr) {
        byte = kCr;
    }

    if (settings_.signals) {
        Result signal = Result::More;
        // If several signal characters are the same byte, the later test wins.
        if (is(byte, settings_.interrupt)) signal = Result::Interrupt;
        if (is(byte, settings_.quit)) signal = Result::Quit;
        if (is(byte, settings_.suspend)) signal = Result::Suspend;
        if (signal != Result::More) {
            length_ = 0;
            if (settings_.echo) echoChar(byte, echo);
            return signal;
        }
    }

    if (is(byte, settings_.erase)) {
        eraseOne(echo);
        return Result::More;
    }
    if (settings_.extended && is(byte, settings_.wordErase)) {
        // Erases trailing blanks first, then the word before them: "ls foo  " becomes "ls ".
        const auto blank = [this] { return last() == ' ' || last() == '\t'; };
        while (length_ > 0 && blank())
            eraseOne(echo);
        while (length_ > 0 && !blank())
            eraseOne(echo);
        return Result::More;
    }
    if (is(byte, settings_.kill)) {
        if (settings_.echo && settings_.echoErase && settings_.echoKillErase) {
            while (length_ > 0)
                eraseOne(echo);
            return Result::More;
        }
        length_ = 0;
        if (settings_.echo) {
            echoChar(byte, echo);
            if (settings_.echoKill) echo.add('\n');
        }
        return Result::More;
    }
    if (settings_.extended && is(byte, settings_.literalNext)) {
        literal_ = true;
        // The caret is shown and then backed over, so the next echoed character overwrites it.
        if (settings_.echo && settings_.echoControl) echo.add("^\b");
        return Result::More;
    }
    if (settings_.extended && is(byte, settings_.reprint)) {
        if (settings_.echo) {
            echoChar(byte, echo);
            echo.add('\n');
            for (std::size_t i = 0; i < length_; ++i)
                echoChar(static_cast<unsigned char>(line_[i]), echo);
        }
        return Result::More;
    }
    if (is(byte, settings_.endOfFile)) {
        // The end-of-file character is never stored, so a line it ends has no line end.
        return length_ == 0 ? Result::EndOfInput : Result::Line;
    }
    if (byte == kNl || is(byte, settings_.endOfLine) || is(byte, settings_.endOfLine2)) {
        // The line end always has room, as in the terminal driver.
        append(byte);
        // echoNl echoes a line feed even with echo off.
        if (settings_.echo || (byte == kNl && settings_.echoNl)) echoChar(byte, echo);
        return Result::Line;
    }
    // Past kMaxLine an ordinary byte is dropped without echo.
    if (mayAppend()) {
        append(byte);
        if (settings_.echo) echoChar(byte, echo);
    }
    return Result::More;
}

}  // namespace basedrill
