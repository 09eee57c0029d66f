// readNumber over input split into reads as the fuzz data says: numbers are read until the
// reader fails, then what is left of the input is read as lines. Every result is compared with
// the model in reader_harness.h; and the numbers read alone must be the same when every byte
// comes in a read of its own. The whole input is the script (format in reader_harness.h).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "reader_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using basedrill::fuzz::ReaderBench;
    const std::vector<basedrill::fuzz::SourceRead> script =
        basedrill::fuzz::parseScript(data, size);
    FUZZ_REQUIRE(basedrill::fuzz::numbersAlone(script, SIZE_MAX, size) ==
                     basedrill::fuzz::numbersAlone(script, 1, size),
                 "reading one byte at a time changed the numbers");
    ReaderBench bench(script);
    // Each read that does not fail takes at least one character, so this ends well before the
    // bound; the bound only keeps a faulty reader from running forever.
    for (std::size_t i = 0; i <= size + 1 && !bench.numbersFailed(); ++i)
        bench.readNumber();
    FUZZ_REQUIRE(bench.numbersFailed(), "more numbers read than the input has characters");
    bench.finish();
    return 0;
}
