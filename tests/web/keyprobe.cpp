// A test page's program, not part of the drill: reads key codes the way the drill does, through
// the page's platform, and writes each on a line of its own to the terminal, numbered: "n: code",
// or "n: 0 second" for a two-part code. The browser key tests read these lines.
#include <string>

#include "console/console_out.h"
#include "console/platform.h"
#include "console/terminal.h"

int main() {
    using namespace basedrill;
    Platform& platform = openPlatform();
    KeyReader keys(platform.keyboard());
    ByteSink& out = platform.standardOutput();
    out.write("ready\n");
    for (int n = 1;; ++n) {
        const int code = keys.readKey();
        std::string line = std::to_string(n) + ": " + std::to_string(code);
        if (code == 0) line += " " + std::to_string(keys.readKey());
        out.write(line + "\n");
    }
}
