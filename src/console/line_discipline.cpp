#include "console/line_discipline.h"

#include <utility>

namespace basedrill {

namespace {

constexpr unsigned char kTab = '\t';
constexpr unsigned char kNl = '\n';
constexpr unsigned char kCr = '\r';
constexpr unsigned char kDel = 0x7F;

bool isContinuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}
bool isControl(unsigned char b) {
    return b < 0x20 || b == kDel;
}

}  // namespace

void LineDiscipline::echoChar(unsigned char byte, std::string& echo) const {
    if (settings_.echoControl && isControl(byte) && byte != kTab && byte != kNl) {
        echo += '^';
        echo += static_cast<char>(byte ^ 0x40);
    } else {
        echo += static_cast<char>(byte);
    }
}

void LineDiscipline::eraseOne(std::string& echo) {
    if (line_.empty()) return;
    std::size_t start = line_.size() - 1;
    if (settings_.utf8) {
        while (start > 0 && isContinuation(static_cast<unsigned char>(line_[start])))
            --start;
    }
    const unsigned char first = static_cast<unsigned char>(line_[start]);
    line_.erase(start);
    if (!settings_.echo) return;
    if (!settings_.echoErase) {
        echoChar(static_cast<unsigned char>(settings_.erase), echo);
        return;
    }
    if (first == kTab) {
        // Back to where the tab started: the column of the rest of the line, counted from the
        // line's start, which the prompt before it leaves on a tab stop.
        std::size_t column = 0;
        for (char c : line_) {
            const unsigned char b = static_cast<unsigned char>(c);
            if (b == kTab) {
                column = (column / 8 + 1) * 8;
            } else if (settings_.echoControl && isControl(b)) {
                column += 2;
            } else if (!(settings_.utf8 && isContinuation(b))) {
                ++column;
            }
        }
        echo.append(8 - column % 8, '\b');
        return;
    }
    const int columns = settings_.echoControl && isControl(first) ? 2 : 1;
    for (int i = 0; i < columns; ++i)
        echo += "\b \b";
}

LineDiscipline::Result LineDiscipline::feed(unsigned char byte, std::string& echo) {
    if (literal_) {
        literal_ = false;
        if (mayAppend()) {
            line_ += static_cast<char>(byte);
            if (settings_.echo) echoChar(byte, echo);
        }
        return Result::More;
    }
    if (byte == kCr) {
        if (settings_.ignoreCr) return Result::More;
        if (settings_.mapCrToNl) byte = kNl;
    } else if (byte == kNl && settings_.mapNlToCr) {
        byte = kCr;
    }

    if (settings_.signals) {
        Result signal = Result::More;
        if (is(byte, settings_.interrupt)) signal = Result::Interrupt;
        if (is(byte, settings_.quit)) signal = Result::Quit;
        if (is(byte, settings_.suspend)) signal = Result::Suspend;
        if (signal != Result::More) {
            line_.clear();
            if (settings_.echo) echoChar(byte, echo);
            return signal;
        }
    }

    if (is(byte, settings_.erase)) {
        eraseOne(echo);
        return Result::More;
    }
    if (settings_.extended && is(byte, settings_.wordErase)) {
        const auto blank = [this] { return line_.back() == ' ' || line_.back() == '\t'; };
        while (!line_.empty() && blank())
            eraseOne(echo);
        while (!line_.empty() && !blank())
            eraseOne(echo);
        return Result::More;
    }
    if (is(byte, settings_.kill)) {
        if (settings_.echo && settings_.echoErase && settings_.echoKillErase) {
            while (!line_.empty())
                eraseOne(echo);
            return Result::More;
        }
        line_.clear();
        if (settings_.echo) {
            echoChar(byte, echo);
            if (settings_.echoKill) echo += '\n';
        }
        return Result::More;
    }
    if (settings_.extended && is(byte, settings_.literalNext)) {
        literal_ = true;
        if (settings_.echo && settings_.echoControl) echo += "^\b";
        return Result::More;
    }
    if (settings_.extended && is(byte, settings_.reprint)) {
        if (settings_.echo) {
            echoChar(byte, echo);
            echo += '\n';
            for (char c : line_)
                echoChar(static_cast<unsigned char>(c), echo);
        }
        return Result::More;
    }
    if (is(byte, settings_.endOfFile)) {
        if (line_.empty()) return Result::EndOfInput;
        return Result::Line;
    }
    if (byte == kNl || is(byte, settings_.endOfLine) || is(byte, settings_.endOfLine2)) {
        // The line end always has room, as in the terminal driver.
        line_ += static_cast<char>(byte);
        if (settings_.echo || (byte == kNl && settings_.echoNl)) echoChar(byte, echo);
        return Result::Line;
    }
    if (mayAppend()) {
        line_ += static_cast<char>(byte);
        if (settings_.echo) echoChar(byte, echo);
    }
    return Result::More;
}

std::string LineDiscipline::takeLine() {
    std::string line = std::move(line_);
    line_.clear();
    literal_ = false;
    return line;
}

}  // namespace basedrill
