// Everything the program sends to the terminal and accepts from it. CSI is ESC [, SS3 ESC O.
//
// Sent:
//   ESC [ > 29 u   at the start of each key wait, after the switch to raw: the kitty keyboard
//                  protocol's flags pushed (terminal_mode.cpp says which); a terminal that does
//                  not speak the protocol ignores it
//   ESC [ < u      at the end of each key wait (and on every way out of one), before the switch
//                  back: the flags popped
//   ESC [ H ESC [ 2 J   the screen clear (platform_posix.cpp)
// Nothing is asked of the terminal, so no answer ever arrives among the keys.
//
// Accepted during a key wait (key_decoder.cpp decodes them):
//   0x20-0x7E       the key with that US cap; an upper-case letter or a shifted symbol adds Shift
//   C0 bytes, DEL   Ctrl+letter, Tab, Enter, Esc, Ctrl+Space (0x00), Ctrl+\ ] 6 - (0x1C-0x1F);
//                   the erase byte is Backspace, the other of 0x08 / 0x7F is Ctrl+H or
//                   Ctrl+Backspace; a line feed is Enter where the driver maps Enter to it
//   UTF-8           one character, no row (a key the table does not list); U+00A0-U+00FF is
//                   text (à è é ì ò ù), never taken for an 8-bit Meta key
//   other 0x80-0xFF one Latin-1 character, no row
//   ESC + key       that key with Alt: ESC c, ESC DEL, ESC ESC, ESC + a CSI or SS3 sequence
//   CSI A-D H F E G arrows, Home, End, keypad 5 ("Begin", Linux G); CSI 1;m X adds modifiers
//   CSI P-S         F1-F4 (a bare CSI P is F1, as the kitty protocol sends it, except on st);
//                   CSI [A-[E (Linux) F1-F5
//   CSI P, CSI M, CSI 4h ...   st's editing keys in its default keypad mode (CSI P where TERM
//                   names st)
//   CSI M b x y     a mouse report (X10 form), skipped whole; CSI M alone is st's Ctrl+Delete
//   CSI n~          Home 1 7, Insert 2, Delete 3, End 4 8, PgUp 5, PgDn 6, F1-F12 11-24,
//                   Shift+F3-F10 25-34; CSI n;m~ adds modifiers
//   CSI n$ ^ @      the same keys with Shift, Ctrl, Ctrl+Shift; CSI a-d Shift+arrow,
//                   SS3 a-d Ctrl+arrow; CSI Z Shift+Tab
//   SS3 A-D H F E P-S, and the application keypad SS3 M j-o p-y X, with modifier digits
//   CSI 27;m;k~     a character key with modifiers, k its character code
//   CSI k[:s[:b]];m[:e];t u   the same, and every report of the kitty keyboard protocol;
//                   releases and modifier keys alone give nothing
// Modifiers m = 1 + bits: Shift 1, Alt 2, Ctrl 4, Meta 32 (Alt too), Caps Lock 64, Num Lock 128;
// bit 8 is Super under the protocol and adds nothing. Anything else that has the shape of a
// sequence is consumed and gives nothing (answers to other programs' queries and the other mouse
// reports among them: CSI < b;x;y M or m, CSI b;x;y M); so is a sequence longer than 128 bytes,
// however long it goes on.
//
// When the wait for the rest runs out (expire): a lone ESC is Esc, ESC [ is Alt+[, ESC O is
// Alt+Shift+O, ESC ESC is Alt+Esc; ESC [ M with fewer than three bytes after it is Ctrl+Delete
// and the bytes after it are keys of their own; a cut-off sequence is dropped; a cut-off UTF-8
// character gives its lead byte as a Latin-1 character.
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
