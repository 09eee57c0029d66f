// Sequences sent to the terminal, besides those of terminal_guard.cpp:
//   ESC [ ? u   ESC [ c    at the first key wait: does the terminal speak the kitty keyboard
//                          protocol? One that does answers ESC [ ? flags u before its answer to
//                          the device attributes query, which every terminal gives. The key is
//                          not held back for the answer: the terminal stays held after the wait
//                          until the answer has come, for kAnswerBound at most.
#include "console/posix/tty_input.h"

#include <signal.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace basedrill::posix {

namespace {

constexpr char kQuestion[] = "\x1b[?u\x1b[c";

// The most bytes kept from the terminal ahead of the reads they are for; past that, what the
// terminal sends stays with it until a read takes some.
constexpr std::size_t kMaxQueued = 64 * 1024;

#ifdef IUTF8
constexpr tcflag_t kUtf8Input = IUTF8;
#else
constexpr tcflag_t kUtf8Input = 0;
#endif

bool has(tcflag_t flags, tcflag_t bit) {
    return bit != 0 && (flags & bit) != 0;
}

int special(const termios& mode, int index) {
    const cc_t c = mode.c_cc[index];
    return c == _POSIX_VDISABLE ? LineSettings::disabled : c;
}

LineSettings lineSettingsOf(const termios& mode) {
    LineSettings s;
    s.mapCrToNl = has(mode.c_iflag, ICRNL);
    s.mapNlToCr = has(mode.c_iflag, INLCR);
    s.ignoreCr = has(mode.c_iflag, IGNCR);
    s.utf8 = has(mode.c_iflag, kUtf8Input);
    s.signals = has(mode.c_lflag, ISIG);
    s.extended = has(mode.c_lflag, IEXTEN);
    s.echo = has(mode.c_lflag, ECHO);
    s.echoErase = has(mode.c_lflag, ECHOE);
    s.echoKill = has(mode.c_lflag, ECHOK);
    s.echoKillErase = has(mode.c_lflag, ECHOKE);
    s.echoNl = has(mode.c_lflag, ECHONL);
    s.echoControl = has(mode.c_lflag, ECHOCTL);
    s.interrupt = special(mode, VINTR);
    s.quit = special(mode, VQUIT);
    s.suspend = special(mode, VSUSP);
    s.erase = special(mode, VERASE);
    s.kill = special(mode, VKILL);
    s.wordErase = special(mode, VWERASE);
    s.endOfFile = special(mode, VEOF);
    s.literalNext = special(mode, VLNEXT);
    s.reprint = special(mode, VREPRINT);
    s.endOfLine = special(mode, VEOL);
    s.endOfLine2 = special(mode, VEOL2);
    return s;
}

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

TtyInput::TtyInput(int fd, bool stdinIsTerminal)
    : fd_(fd), stdinIsTerminal_(stdinIsTerminal), guard_(fd) {}

void TtyInput::noteStartMode() {
    const termios& start = guard_.startMode();
    decoder_.setEraseByte(start.c_cc[VERASE]);
    discipline_.setSettings(lineSettingsOf(start));
}

void TtyInput::updateDecoding() {
    decoder_.setKittyProtocol(guard_.flagsPushed() || fencesDue_ > 0);
}

bool TtyInput::enterRaw() {
    const bool fromStart = guard_.mode() == TtyMode::Start;
    if (!guard_.set(TtyMode::Raw)) return false;
    if (fromStart) noteStartMode();
    if (!asked_) {
        // Asked once, in raw mode so that the answer is neither echoed nor held for a line.
        asked_ = true;
        if (guard_.send(kQuestion)) {
            guard_.expectAnswer();
            queryDue_ = true;
        } else {
            protocol_ = Protocol::Legacy;
        }
    }
    if (protocol_ == Protocol::Kitty) guard_.pushFlags();
    updateDecoding();
    inKeyWait_ = true;
    return true;
}

bool TtyInput::leaveRaw() {
    inKeyWait_ = false;
    if (guard_.flagsPushed() && guard_.popFlags(/*fence=*/true)) ++fencesDue_;
    updateDecoding();
    // What came in the same burst as the key was received raw: it is taken now, before the
    // terminal could make a line of it without its line ends.
    pumpAvailable(fd_);
    return guard_.set(mayRelease() ? TtyMode::Start : TtyMode::Held);
}

std::optional<KeyPress> TtyInput::nextPress() {
    for (;;) {
        while (!queue_.empty()) {
            const Typed typed = takeFront();
            if (typed.press) return typed.press;
        }
        if (pump(fd_, /*wait=*/true) == Got::Failed) return std::nullopt;
    }
}

TtyInput::Typed TtyInput::takeFront() {
    Typed typed = std::move(queue_.front());
    queue_.pop_front();
    queuedBytes_ -= typed.bytes.size();
    return typed;
}

void TtyInput::enqueue(Typed typed, bool front) {
    queuedBytes_ += typed.bytes.size();
    if (front) {
        queue_.push_front(std::move(typed));
    } else {
        queue_.push_back(std::move(typed));
    }
}

TtyInput::Got TtyInput::pump(int fd, bool wait) {
    for (;;) {
        // In the middle of a sequence, wait only as long as its bytes may straggle.
        bool timed = !wait;
        timeval timeout{0, 0};
        if (!undecoded_.empty()) {
            timed = true;
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                undecodedSince_ + kEscWait - Clock::now());
            if (left.count() > 0) {
                timeout.tv_sec = static_cast<time_t>(left.count() / 1000000);
                timeout.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
            }
        }
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(fd, &ready);
        const int n = select(fd + 1, &ready, nullptr, nullptr, timed ? &timeout : nullptr);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Got::Failed;
        if (n == 0) {
            if (undecoded_.empty()) return Got::Nothing;
            // The rest of the sequence did not come: take what arrived as it stands.
            decode(/*atTimeout=*/true, Clock::now());
            return Got::Some;
        }
        unsigned char bytes[256];
        const std::size_t room = std::min(sizeof bytes, decoder_.room());
        if (room == 0) {
            decode(/*atTimeout=*/true, Clock::now());
            return Got::Some;
        }
        const ssize_t got = ::read(fd, bytes, room);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (got <= 0) return Got::Failed;  // hung up, or the read failed
        const Clock::time_point arrived = Clock::now();
        if (undecoded_.empty()) undecodedSince_ = arrived;
        undecoded_.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(got));
        decoder_.feed(bytes, static_cast<std::size_t>(got));
        decode(/*atTimeout=*/false, arrived);
        return Got::Some;
    }
}

void TtyInput::pumpAvailable(int fd) {
    while (queuedBytes_ < kMaxQueued && pump(fd, /*wait=*/false) == Got::Some) {
    }
}

void TtyInput::decode(bool atTimeout, Clock::time_point arrived) {
    for (;;) {
        const DecoderEvent event = atTimeout ? decoder_.expire() : decoder_.next();
        atTimeout = false;
        const std::size_t held = KeyDecoder::kCapacity - decoder_.room();
        const std::size_t consumed = undecoded_.size() - held;
        Typed typed{undecoded_.substr(0, consumed), std::nullopt, decoder_.kittyProtocol()};
        undecoded_.erase(0, consumed);
        // What is left begins a sequence that started with the latest bytes.
        if (consumed > 0) undecodedSince_ = arrived;
        switch (event.kind) {
            case DecoderEvent::Kind::Press:
                typed.press = event.press;
                enqueue(std::move(typed));
                break;
            case DecoderEvent::Kind::KittyFlagsReply:
                onKittyReply();
                break;
            case DecoderEvent::Kind::DeviceAttributesReply:
                onAnswer();
                break;
            case DecoderEvent::Kind::Empty:
            case DecoderEvent::Kind::NeedMore:
                // Bytes that make no key (a sequence nobody's key sends) still belong to line
                // input, as the terminal sent them; reports in the protocol's encoding do not.
                if (!typed.bytes.empty() && !typed.kitty) enqueue(std::move(typed));
                return;
        }
    }
}

void TtyInput::onKittyReply() {
    if (protocol_ != Protocol::Unknown) return;
    protocol_ = Protocol::Kitty;
    // Still in the key wait: this very key is then reported exactly.
    if (inKeyWait_ && !guard_.flagsPushed()) guard_.pushFlags();
    updateDecoding();
}

void TtyInput::onAnswer() {
    guard_.answerCame();
    // Answers come in the order asked: the question's first, then one per fence.
    if (queryDue_) {
        queryDue_ = false;
        if (protocol_ == Protocol::Unknown) protocol_ = Protocol::Legacy;
    } else if (fencesDue_ > 0) {
        --fencesDue_;
    }
    updateDecoding();
}

int TtyInput::answersDue() {
    if (guard_.answersDue() > 0 && guard_.answerTimeIsUp()) {
        // A terminal this slow, or silent, is not asked again: its protocol is the legacy one.
        guard_.giveUpAnswers();
        protocol_ = Protocol::Legacy;
        queryDue_ = false;
        fencesDue_ = 0;
        updateDecoding();
    }
    return guard_.answersDue();
}

bool TtyInput::mayRelease() {
    if (answersDue() > 0) return false;
    // Bytes read for line input are handed over by the program: meanwhile the terminal must not
    // echo or edit what comes after them.
    return !stdinIsTerminal_ || (queue_.empty() && undecoded_.empty() && discipline_.empty());
}

std::string TtyInput::lineBytes(const Typed& typed) const {
    if (!typed.kitty) return typed.bytes;
    if (!typed.press) return {};
    // A report in the protocol's encoding: the bytes the key sends without it.
    const KeyPress& press = *typed.press;
    const bool plain = (press.mods & (mod::kAlt | mod::kCtrl)) == 0;
    if (press.key == Key::Backspace && plain) {
        return std::string(1, static_cast<char>(guard_.startMode().c_cc[VERASE]));
    }
    const KeyValue value = lookupKey(press);
    if (value.kind != KeyValue::Kind::Code || value.code <= 0) return {};
    if (plain && press.delivered >= 0x80) return utf8(press.delivered);
    if (value.code < 0x80) return std::string(1, static_cast<char>(value.code));
    return {};
}

void TtyInput::settle() {
    if (guard_.mode() != TtyMode::Held) return;
    pumpAvailable(fd_);
    if (mayRelease()) guard_.set(TtyMode::Start);
}

void TtyInput::echo(const std::string& bytes) {
    if (!bytes.empty()) writeAll(fd_, bytes);
}

TtyInput::Served TtyInput::serveLine() {
    if (guard_.mode() == TtyMode::Start) return Served::NotMine;
    pumpAvailable(STDIN_FILENO);
    for (;;) {
        if (mayRelease()) {
            guard_.set(TtyMode::Start);
            return Served::NotMine;
        }
        while (!queue_.empty()) {
            const Typed typed = takeFront();
            const std::string bytes = lineBytes(typed);
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                std::string shown;
                const LineDiscipline::Result result =
                    discipline_.feed(static_cast<unsigned char>(bytes[i]), shown);
                echo(shown);
                if (result == LineDiscipline::Result::More) continue;
                // The rest of this piece stays for the reads after this one.
                if (i + 1 < bytes.size()) enqueue({bytes.substr(i + 1), std::nullopt, false}, true);
                switch (result) {
                    case LineDiscipline::Result::Line:
                        line_ = discipline_.takeLine();
                        if (mayRelease()) guard_.set(TtyMode::Start);
                        return Served::Line;
                    case LineDiscipline::Result::EndOfInput:
                        if (mayRelease()) guard_.set(TtyMode::Start);
                        return Served::EndOfInput;
                    // The signal keys act as the terminal would have made them act: the handlers
                    // restore the terminal first; an ignored signal does nothing.
                    case LineDiscipline::Result::Interrupt:
                        raise(SIGINT);
                        break;
                    case LineDiscipline::Result::Quit:
                        raise(SIGQUIT);
                        break;
                    case LineDiscipline::Result::Suspend:
                        raise(SIGTSTP);
                        break;
                    case LineDiscipline::Result::More:
                        break;
                }
                break;
            }
        }
        if (mayRelease()) continue;
        if (pump(STDIN_FILENO, /*wait=*/true) == Got::Failed) return Served::Failed;
    }
}

long TtyInput::readStart(char* buffer, std::size_t capacity) {
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, capacity);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            fd_set ready;
            FD_ZERO(&ready);
            FD_SET(STDIN_FILENO, &ready);
            select(STDIN_FILENO + 1, &ready, nullptr, nullptr, nullptr);
            continue;
        }
        return -1;
    }
}

long TtyInput::read(char* buffer, std::size_t capacity) {
    if (line_.empty()) {
        switch (serveLine()) {
            case Served::Line:
                break;
            case Served::EndOfInput:
                return 0;
            case Served::Failed:
                return -1;
            case Served::NotMine:
                return readStart(buffer, capacity);
        }
    }
    const std::size_t n = std::min(capacity, line_.size());
    std::memcpy(buffer, line_.data(), n);
    line_.erase(0, n);
    return static_cast<long>(n);
}

}  // namespace basedrill::posix
