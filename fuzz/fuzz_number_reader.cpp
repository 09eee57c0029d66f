// readNumber over input split into reads as the fuzz data says: numbers are read until the
// reader fails, then what is left of the input is read as lines. Every result is compared with
// the model in reader_harness.h. Two checks need no model: the numbers read alone must be the
// same when every byte comes in a read of its own, and they must be those that the C library's
// strtoll (base 0, the same rules of white space, sign and base prefix) finds in the same text,
// taken modulo 2^32. The whole input is the script (format in reader_harness.h).
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "reader_harness.h"

namespace {

using basedrill::fuzz::SourceRead;

// The values must be those strtoll finds, one after the other, in the text that the reader
// sees: the reads up to the first that brings nothing or fails, carriage returns dropped, up
// to a byte 26. Where the text stops before the input ends, whatever comes after it decides
// the last number, so the comparison stops there. A NUL ends strtoll's string where it ends
// the reader's number: neither takes it as white space or a digit.
void checkAgainstStrtoll(const std::vector<SourceRead>& script,
                         const std::vector<std::int32_t>& values) {
    bool more = false;  // reads follow the text, and may go on with it
    const std::string text = basedrill::fuzz::plainText(script, more);
    const char* const end = text.c_str() + text.size();
    const char* p = text.c_str();
    for (std::size_t i = 0;; ++i) {
        errno = 0;
        char* after = nullptr;
        const long long v = std::strtoll(p, &after, 0);
        if (after == p) {
            // No number: the reader fails here, unless more input may yet bring one.
            const char* q = p;
            while (q < end && std::isspace(static_cast<unsigned char>(*q)))
                ++q;
            if (more && q == end) return;
            FUZZ_REQUIRE(i == values.size(), "readNumber gave a number where strtoll finds none");
            return;
        }
        if (more && after == end) return;
        // A lone 0 before an x: strtoll takes the 0, the reader takes the 0x as a prefix and
        // then fails for want of a hexadecimal digit.
        const char* digits = p;
        while (std::isspace(static_cast<unsigned char>(*digits)))
            ++digits;
        if (*digits == '+' || *digits == '-') ++digits;
        const bool bareZero = after == digits + 1 && *digits == '0';
        if (bareZero && (*after == 'x' || *after == 'X')) {
            FUZZ_REQUIRE(i == values.size(), "readNumber read 0x with no digit after it");
            return;
        }
        if (errno == ERANGE) return;  // past 64 bits strtoll no longer knows the low 32
        FUZZ_REQUIRE(i < values.size(), "readNumber failed where strtoll finds a number");
        FUZZ_REQUIRE(values[i] == static_cast<std::int32_t>(static_cast<std::uint32_t>(
                                      static_cast<unsigned long long>(v))),
                     "readNumber and strtoll read different values");
        p = after;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using basedrill::fuzz::ReaderBench;
    const std::vector<SourceRead> script = basedrill::fuzz::parseScript(data, size);
    const std::vector<std::int32_t> values = basedrill::fuzz::numbersAlone(script, SIZE_MAX, size);
    FUZZ_REQUIRE(values == basedrill::fuzz::numbersAlone(script, 1, size),
                 "reading one byte at a time changed the numbers");
    checkAgainstStrtoll(script, values);

    ReaderBench bench(script);
    // Each read that does not fail takes at least one character, so this ends well before the
    // bound; the bound only keeps a faulty reader from running forever.
    for (std::size_t i = 0; i <= size + 1 && !bench.numbersFailed(); ++i)
        bench.readNumber();
    FUZZ_REQUIRE(bench.numbersFailed(), "more numbers read than the input has characters");
    bench.finish();
    return 0;
}
