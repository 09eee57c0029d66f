// Sequences the program sends to the terminal, all of them:
//   ESC [ > 29 u   at the start of each key wait, after the switch to raw: the kitty keyboard
//                  protocol's flags pushed (terminal_mode.cpp says which); a terminal that does
//                  not speak the protocol ignores it
//   ESC [ < u      at the end of each key wait (and on every way out of one), before the switch
//                  back: the flags popped
//   ESC [ H ESC [ 2 J   the screen clear (platform_posix.cpp)
// Nothing is asked of the terminal, so no answer ever arrives among the keys. What the program
// accepts from the terminal during a key wait is listed at the top of key_decoder.cpp.
#include "console/posix/tty_keyboard.h"

#include <unistd.h>

#include "console/posix/descriptors.h"

namespace basedrill::posix {

std::optional<KeyPress> PressReader::nextPress() {
    for (;;) {
        const DecoderEvent event = decoder_.next();
        if (event.kind == DecoderEvent::Kind::Press) return event.press;
        // In the middle of a sequence, wait only as long as its bytes may straggle.
        const bool midSequence = event.kind == DecoderEvent::Kind::NeedMore;
        unsigned char byte = 0;
        switch (port_.readByte(byte, midSequence ? std::optional(kEscTimeout) : std::nullopt)) {
            case TerminalPort::Got::Byte:
                decoder_.feed(&byte, 1);
                break;
            case TerminalPort::Got::TimedOut:
                // The rest of the sequence did not come: take what came as it stands.
                if (const DecoderEvent e = decoder_.expire(); e.kind == DecoderEvent::Kind::Press)
                    return e.press;
                break;
            case TerminalPort::Got::Failed:
                return std::nullopt;
        }
    }
}

bool termIsSt(std::string_view term) {
    return term.substr(0, 2) == "st" && (term.size() == 2 || term[2] == '-');
}

TerminalPort::Got TtyKeyboard::Port::readByte(unsigned char& byte,
                                              std::optional<std::chrono::milliseconds> wait) {
    if (wait) {
        switch (waitReadable(fd_, wait)) {
            case Readable::Yes:
                break;
            case Readable::TimedOut:
                return Got::TimedOut;
            case Readable::Failed:
                return Got::Failed;
        }
    }
    char c = 0;
    if (readSome(fd_, &c, 1) != 1) return Got::Failed;
    byte = static_cast<unsigned char>(c);
    return Got::Byte;
}

TtyKeyboard::TtyKeyboard(int fd, std::string_view term)
    : fd_(fd), st_(termIsSt(term)), mode_(fd), port_(fd), reader_(port_) {}

bool TtyKeyboard::enterRaw() {
    if (!mode_.enterKeyWait()) return false;
    const termios& start = mode_.startMode();
    TerminalTraits traits;
    if (start.c_cc[VERASE] != _POSIX_VDISABLE) traits.eraseByte = start.c_cc[VERASE];
    traits.enterIsLineFeed = (start.c_iflag & ICRNL) != 0;
    traits.stEditingKeys = st_;
    reader_.setTraits(traits);
    return true;
}

bool TtyKeyboard::leaveRaw() {
    return mode_.leaveKeyWait();
}

}  // namespace basedrill::posix
