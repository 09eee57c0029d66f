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

// `c` in UTF-8, into `out` (room for 4 bytes): the count written.
std::size_t utf8(char32_t c, char* out) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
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
    : fd_(fd), stdinIsTerminal_(stdinIsTerminal), guard_(fd), echo_(fd) {}

bool TtyInput::Echo::write(std::string_view bytes) {
    writeAll(fd_, bytes);
    return true;
}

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
        while (!queueEmpty()) {
            const Piece piece = front();
            consumeFront(piece.length);
            if (piece.hasPress) return piece.press;
        }
        if (pump(fd_, /*wait=*/true) == Got::Failed) return std::nullopt;
    }
}

bool TtyInput::queueHasRoom() const {
    // Room for whatever one read can bring: each of its bytes may become a piece of its own.
    return kMaxPieces - pieceCount_ >= KeyDecoder::kCapacity &&
           kMaxQueued - (byteEnd_ - byteFirst_) >= KeyDecoder::kCapacity;
}

void TtyInput::enqueue(std::string_view bytes, const KeyPress* press, bool kitty) {
    if (kMaxQueued - byteEnd_ < bytes.size()) {
        std::memmove(bytes_, bytes_ + byteFirst_, byteEnd_ - byteFirst_);
        byteEnd_ -= byteFirst_;
        byteFirst_ = 0;
    }
    std::memcpy(bytes_ + byteEnd_, bytes.data(), bytes.size());
    byteEnd_ += bytes.size();
    Piece& piece = pieces_[(pieceFirst_ + pieceCount_) % kMaxPieces];
    piece.length = static_cast<std::uint16_t>(bytes.size());
    piece.hasPress = press != nullptr;
    piece.press = press != nullptr ? *press : KeyPress{};
    piece.kitty = kitty;
    ++pieceCount_;
}

void TtyInput::consumeFront(std::size_t n) {
    Piece& piece = front();
    byteFirst_ += n;
    piece.length = static_cast<std::uint16_t>(piece.length - n);
    // What is left of a piece is bytes for line input, no longer a press.
    piece.hasPress = false;
    if (piece.length == 0) {
        pieceFirst_ = (pieceFirst_ + 1) % kMaxPieces;
        --pieceCount_;
    }
    if (pieceCount_ == 0) byteFirst_ = byteEnd_ = 0;
}

TtyInput::Got TtyInput::pump(int fd, bool wait) {
    for (;;) {
        // In the middle of a sequence, wait only as long as its bytes may straggle.
        bool timed = !wait;
        timeval timeout{0, 0};
        if (undecodedLength_ > 0) {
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
            if (undecodedLength_ == 0) return Got::Nothing;
            // The rest of the sequence did not come: take what arrived as it stands.
            decode(/*atTimeout=*/true, Clock::now());
            return Got::Some;
        }
        if (!queueHasRoom()) return Got::Nothing;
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
        if (undecodedLength_ == 0) undecodedSince_ = arrived;
        std::memcpy(undecoded_ + undecodedLength_, bytes, static_cast<std::size_t>(got));
        undecodedLength_ += static_cast<std::size_t>(got);
        decoder_.feed(bytes, static_cast<std::size_t>(got));
        decode(/*atTimeout=*/false, arrived);
        return Got::Some;
    }
}

void TtyInput::pumpAvailable(int fd) {
    while (queueHasRoom() && pump(fd, /*wait=*/false) == Got::Some) {
    }
}

void TtyInput::decode(bool atTimeout, Clock::time_point arrived) {
    for (;;) {
        const DecoderEvent event = atTimeout ? decoder_.expire() : decoder_.next();
        atTimeout = false;
        const std::size_t held = KeyDecoder::kCapacity - decoder_.room();
        const std::size_t consumed = undecodedLength_ - held;
        const std::string_view bytes(reinterpret_cast<const char*>(undecoded_), consumed);
        const bool kitty = decoder_.kittyProtocol();
        switch (event.kind) {
            case DecoderEvent::Kind::Press:
                enqueue(bytes, &event.press, kitty);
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
                if (!bytes.empty() && !kitty) enqueue(bytes, nullptr, false);
                break;
        }
        std::memmove(undecoded_, undecoded_ + consumed, held);
        undecodedLength_ = held;
        // What is left begins a sequence that started with the latest bytes.
        if (consumed > 0) undecodedSince_ = arrived;
        if (event.kind == DecoderEvent::Kind::Empty || event.kind == DecoderEvent::Kind::NeedMore)
            return;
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
    return !stdinIsTerminal_ ||
           (queueEmpty() && undecodedLength_ == 0 && (lineServed_ || discipline_.empty()));
}

TtyInput::LineBytes TtyInput::lineBytes(const Piece& piece) const {
    LineBytes out;
    if (!piece.kitty || !piece.hasPress) return out;
    // A report in the protocol's encoding: the bytes the key sends without it.
    const KeyPress& press = piece.press;
    const bool plain = (press.mods & (mod::kAlt | mod::kCtrl)) == 0;
    if (press.key == Key::Backspace && plain) {
        out.bytes[0] = static_cast<char>(guard_.startMode().c_cc[VERASE]);
        out.length = 1;
        return out;
    }
    const KeyValue value = lookupKey(press);
    if (value.kind != KeyValue::Kind::Code || value.code <= 0) return out;
    if (plain && press.delivered >= 0x80) {
        out.length = utf8(press.delivered, out.bytes);
    } else if (value.code < 0x80) {
        out.bytes[0] = static_cast<char>(value.code);
        out.length = 1;
    }
    return out;
}

void TtyInput::settle() {
    if (guard_.mode() != TtyMode::Held) return;
    pumpAvailable(fd_);
    if (mayRelease()) guard_.set(TtyMode::Start);
}

TtyInput::Served TtyInput::serveLine() {
    if (guard_.mode() == TtyMode::Start) return Served::NotMine;
    pumpAvailable(STDIN_FILENO);
    for (;;) {
        if (mayRelease()) {
            guard_.set(TtyMode::Start);
            return Served::NotMine;
        }
        while (!queueEmpty()) {
            const Piece piece = front();
            // The piece's own bytes, or for a report in the protocol's encoding what the key
            // sends without it; taken whole either way.
            const LineBytes converted = lineBytes(piece);
            const std::string_view bytes = piece.kitty ? converted.view() : frontBytes();
            std::size_t taken = 0;
            LineDiscipline::Result result = LineDiscipline::Result::More;
            while (taken < bytes.size() && result == LineDiscipline::Result::More) {
                result = discipline_.feed(static_cast<unsigned char>(bytes[taken++]), echo_);
            }
            // The rest of a piece of the terminal's bytes stays for the reads after this one.
            consumeFront(piece.kitty ? piece.length : taken);
            switch (result) {
                case LineDiscipline::Result::More:
                    continue;
                case LineDiscipline::Result::Line:
                    lineServed_ = true;
                    lineHandedOut_ = 0;
                    if (mayRelease()) guard_.set(TtyMode::Start);
                    return Served::Line;
                case LineDiscipline::Result::EndOfInput:
                    if (mayRelease()) guard_.set(TtyMode::Start);
                    return Served::EndOfInput;
                // The signal keys act as the terminal would have made them act: the handlers
                // restore the terminal first; an ignored signal does nothing.
                case LineDiscipline::Result::Interrupt:
                    raise(SIGINT);
                    continue;
                case LineDiscipline::Result::Quit:
                    raise(SIGQUIT);
                    continue;
                case LineDiscipline::Result::Suspend:
                    raise(SIGTSTP);
                    continue;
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
    if (!lineServed_) {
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
    std::string_view rest = discipline_.line();
    rest.remove_prefix(lineHandedOut_);
    const std::size_t n = std::min(capacity, rest.size());
    std::memcpy(buffer, rest.data(), n);
    lineHandedOut_ += n;
    if (lineHandedOut_ == discipline_.line().size()) {
        discipline_.clearLine();
        lineServed_ = false;
    }
    return static_cast<long>(n);
}

}  // namespace basedrill::posix
