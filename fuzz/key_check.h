// The rule every key press must keep, whatever bytes it was decoded from: a key that exists,
// modifiers that exist, a Unicode character, and through the key table only what readKey may
// return.
#pragma once

#include "console/key_decoder.h"
#include "console/key_table.h"
#include "fuzz_check.h"

namespace basedrill::fuzz {

inline void checkPress(const KeyPress& p) {
    FUZZ_REQUIRE(p.key <= Key::Backquote, "a press of a key that does not exist");
    FUZZ_REQUIRE((p.mods & ~0x1Fu) == 0, "a press with modifier bits that do not exist");
    FUZZ_REQUIRE(p.delivered <= 0x10FFFF, "a press delivering no Unicode character");
    const KeyValue v = lookupKey(p);
    switch (v.kind) {
        case KeyValue::Kind::Skip:
            break;
        case KeyValue::Kind::Code:
            FUZZ_REQUIRE(v.code >= 0 && v.code <= 255, "a key code outside 0 to 255");
            break;
        case KeyValue::Kind::TwoPart:
            FUZZ_REQUIRE(v.code >= 1 && v.code <= 255, "a second half outside 1 to 255");
            break;
        default:
            FUZZ_REQUIRE(false, "a key value of no known kind");
    }
}

}  // namespace basedrill::fuzz
