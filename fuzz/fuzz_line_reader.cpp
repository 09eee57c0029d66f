// readLine, alone and interleaved with readNumber over the same text-mode input, compared with
// the model in reader_harness.h. Two checks need no model: the lines read alone must be the
// same when every byte of the script comes in a read of its own, and they must be the script's
// text cut at its line feeds.
//
// Input: the calls, one byte each up to the first line feed ('N' or 'n' is readNumber, any other
// byte readLine), then the script of standard input (format in reader_harness.h). After the
// calls, the rest of the input is read to its end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "reader_harness.h"

namespace {

using basedrill::fuzz::SourceRead;

// The lines read alone (as linesAlone() notes them) must be the text cut at its line feeds,
// and what is left after the last line feed a line of its own where the input ends there. Where
// the text stops before the input ends (a read brought nothing or failed), only its complete
// lines are compared.
void checkAgainstCutText(const std::vector<SourceRead>& script, const std::string& lines) {
    using basedrill::Reply;
    bool more = false;
    const std::string text = basedrill::fuzz::plainText(script, more);
    std::string want;
    const auto add = [&want](std::string_view line) {
        basedrill::fuzz::appendLine(want, line.substr(0, Reply::kRoom), line.size() > Reply::kRoom);
    };
    std::size_t at = 0;
    for (std::size_t lf; (lf = text.find('\n', at)) != std::string::npos; at = lf + 1)
        add(std::string_view(text).substr(at, lf - at));
    if (more) {
        FUZZ_REQUIRE(lines.compare(0, want.size(), want) == 0,
                     "the lines read are not the text cut at its line feeds");
        return;
    }
    if (at < text.size()) add(std::string_view(text).substr(at));
    want += "ended";
    FUZZ_REQUIRE(lines == want, "the lines read are not the text cut at its line feeds");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const void* lf = std::memchr(data, '\n', size);
    const std::size_t calls =
        lf != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - data)
                      : size;
    const std::size_t scriptAt = lf != nullptr ? calls + 1 : size;
    const std::vector<SourceRead> script =
        basedrill::fuzz::parseScript(data + scriptAt, size - scriptAt);
    const std::string lines = basedrill::fuzz::linesAlone(script, SIZE_MAX, size);
    FUZZ_REQUIRE(lines == basedrill::fuzz::linesAlone(script, 1, size),
                 "reading one byte at a time changed the lines");
    checkAgainstCutText(script, lines);
    basedrill::fuzz::ReaderBench bench(script);
    for (std::size_t i = 0; i < calls; ++i) {
        if (data[i] == 'N' || data[i] == 'n')
            bench.readNumber();
        else
            bench.readLine();
    }
    bench.finish();
    return 0;
}
