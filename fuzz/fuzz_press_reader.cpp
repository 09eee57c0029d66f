// The POSIX key wait's reader (PressReader) over a scripted terminal: bytes, pauses and failing
// reads in the order the fuzz data gives them.
//
// Input: one byte of the terminal's traits (as in fuzz_key_decoder.cpp), then the terminal's
// script. 0xFF starts a mark:
//   0xFF 0xFF        one byte 0xFF
//   0xFF 0x00-0x7F   a pause: nothing comes for longer than the Esc wait, so every wait with a
//                    time limit runs out, until a wait without one takes the next byte
//   0xFF 0x80-0xFE   a read that fails (end of file or an error), once
// After the script the terminal stays silent: a wait with a time limit runs out, one without
// fails (the terminal hung up).
//
// nextPress() is called until the terminal has hung up with nothing held. Checked:
//   - it never reads a byte while a press can already be had from the bytes it has read: what
//     is typed after a key stays in the terminal's queue for the next reader. The terminal keeps
//     a second decoder, fed every byte it delivers and told of every wait that ran out, and
//     counts the presses that those bytes give; at every read the reader must have returned all
//     of them, and the same ones;
//   - it waits without a time limit only when nothing is held, and with the Esc wait only in
//     the middle of a sequence: a lone Esc becomes the Esc key, and an idle wait costs nothing;
//   - it never spins: each read delivers a byte or ends a wait, and the reads are bounded by
//     the script's bytes and marks;
//   - the presses, over the whole script, are those of the decoder fed the same bytes in reads
//     as large as it takes them, with the pauses where they are: reading one byte at a time
//     changes nothing;
//   - every press gives, through the key table, only what readKey may return.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "console/key_decoder.h"
#include "console/key_table.h"
#include "console/posix/tty_keyboard.h"
#include "fuzz_check.h"
#include "key_check.h"

namespace {

using basedrill::DecoderEvent;
using basedrill::kEscTimeout;
using basedrill::KeyDecoder;
using basedrill::KeyPress;
using basedrill::TerminalTraits;
using basedrill::fuzz::checkPress;
using basedrill::posix::PressReader;
using basedrill::posix::TerminalPort;
using Kind = DecoderEvent::Kind;

struct Item {
    enum class What : std::uint8_t { Byte, Pause, Failure };
    What what;
    unsigned char byte;
};

struct Script {
    TerminalTraits traits;
    std::vector<Item> items;
    std::size_t bytes = 0;
};

Script parse(const std::uint8_t* data, std::size_t size) {
    Script s;
    if (size == 0) return s;
    static constexpr unsigned char kErase[] = {0x7F, 0x08, 0x00, 0x15};
    s.traits.enterIsLineFeed = (data[0] & 1) != 0;
    s.traits.eraseByte = kErase[(data[0] >> 1) & 3];
    s.traits.stEditingKeys = (data[0] & 8) != 0;
    s.items.reserve(size);
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] != 0xFF) {
            s.items.push_back({Item::What::Byte, data[i]});
            ++s.bytes;
            continue;
        }
        if (++i == size) break;
        if (data[i] == 0xFF) {
            s.items.push_back({Item::What::Byte, 0xFF});
            ++s.bytes;
        } else {
            s.items.push_back({data[i] < 0x80 ? Item::What::Pause : Item::What::Failure, 0});
        }
    }
    return s;
}

// The terminal of the script, with its own decoder beside it.
class ScriptPort final : public TerminalPort {
  public:
    ScriptPort(const Script& script, const std::vector<KeyPress>& returned)
        : script_(script), returned_(returned) {
        shadow_.setTraits(script.traits);
        // Every read delivers a byte or ends a wait: beyond this the reader spins.
        readBound_ = 2 * script.items.size() + 8;
    }

    Got readByte(unsigned char& byte, std::optional<std::chrono::milliseconds> wait) override {
        FUZZ_REQUIRE(++reads_ <= readBound_, "the reader spins: more reads than the script has");
        FUZZ_REQUIRE(!wait || *wait == kEscTimeout, "a wait of neither no limit nor the Esc wait");
        // Nothing may be read while the bytes read so far still give a press.
        FUZZ_REQUIRE(returned_.size() == available_.size(),
                     "read a byte while a press could be had without it");
        // Both only grow: what was compared at an earlier read is not compared again.
        for (; compared_ < returned_.size(); ++compared_)
            FUZZ_REQUIRE(returned_[compared_] == available_[compared_],
                         "the presses returned are not those of the bytes read");
        if (wait) {
            FUZZ_REQUIRE(shadowState_ == Kind::NeedMore, "a timed wait with no sequence begun");
        } else {
            FUZZ_REQUIRE(shadowState_ == Kind::Empty,
                         "a wait without a time limit in the middle of a sequence");
        }
        // A wait without a limit outlasts a pause.
        while (!wait && next_ < script_.items.size() &&
               script_.items[next_].what == Item::What::Pause)
            ++next_;
        if (next_ == script_.items.size() || script_.items[next_].what == Item::What::Pause) {
            if (!wait) {
                hungUp_ = true;  // nothing held, nothing more to come
                return Got::Failed;
            }
            pull(shadow_.expire());
            return Got::TimedOut;
        }
        const Item item = script_.items[next_++];
        if (item.what == Item::What::Failure) return Got::Failed;
        byte = item.byte;
        shadow_.feed(&byte, 1);
        pull(shadow_.next());
        return Got::Byte;
    }

    // A wait with nothing held found the script used up.
    bool hungUp() const { return hungUp_; }

  private:
    // The presses the shadow decoder gives without another byte.
    void pull(DecoderEvent e) {
        while (e.kind == Kind::Press) {
            checkPress(e.press);
            available_.push_back(e.press);
            e = shadow_.next();
        }
        shadowState_ = e.kind;
    }

    const Script& script_;
    const std::vector<KeyPress>& returned_;
    std::size_t next_ = 0;
    KeyDecoder shadow_;
    Kind shadowState_ = Kind::Empty;
    std::vector<KeyPress> available_;
    std::size_t compared_ = 0;
    bool hungUp_ = false;
    std::size_t reads_ = 0;
    std::size_t readBound_ = 0;
};

// The presses of the script's bytes fed to a decoder in reads as large as it takes them, with
// every pause, and the end, waited out.
std::vector<KeyPress> inBulk(const Script& s) {
    KeyDecoder decoder;
    decoder.setTraits(s.traits);
    std::vector<KeyPress> presses;
    const auto pull = [&](bool pause) {
        for (DecoderEvent e = decoder.next();; e = decoder.next()) {
            if (e.kind == Kind::NeedMore && pause) e = decoder.expire();
            if (e.kind == Kind::Press) {
                presses.push_back(e.press);
                continue;
            }
            if (e.kind == Kind::Empty || !pause) return;
        }
    };
    std::vector<unsigned char> chunk;
    const auto feedChunk = [&] {
        std::size_t at = 0;
        while (at < chunk.size()) {
            at += decoder.feed(chunk.data() + at, chunk.size() - at);
            pull(false);
        }
        chunk.clear();
    };
    for (const Item& item : s.items) {
        if (item.what == Item::What::Byte) {
            chunk.push_back(item.byte);
        } else if (item.what == Item::What::Pause) {
            feedChunk();
            pull(true);
        }
    }
    feedChunk();
    pull(true);
    return presses;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Script script = parse(data, size);
    std::vector<KeyPress> returned;
    ScriptPort port(script, returned);
    PressReader reader(port);
    reader.setTraits(script.traits);

    // Each call returns a press, which took at least one byte, or meets a failing read. A
    // failing read leaves what is held for the next call, so the calls go on until the
    // terminal has hung up with nothing held.
    const std::size_t calls = script.items.size() + 2;
    bool ended = false;
    for (std::size_t i = 0; i < calls && !ended; ++i) {
        const std::optional<KeyPress> press = reader.nextPress();
        if (press) {
            checkPress(*press);
            returned.push_back(*press);
        } else {
            ended = port.hungUp();
        }
    }
    FUZZ_REQUIRE(ended, "more presses than the script has bytes");
    FUZZ_REQUIRE(returned.size() <= script.bytes, "more presses than bytes");

    const std::vector<KeyPress> bulk = inBulk(script);
    FUZZ_REQUIRE(returned == bulk, "reading one byte at a time changed the presses");
    return 0;
}
