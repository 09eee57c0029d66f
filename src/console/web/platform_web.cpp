// The browser platform: the program compiled to WebAssembly, in a page that shows a terminal
// (basedrill.html, put together from page/ by the build).
//
// The drill is a blocking script; a page must never block. The program is built with Asyncify:
// where it waits (a key, a line, the pause between bells, the end) it calls one of the async
// imports below, its stack is saved, control goes back to the browser, and the stack is rewound
// when the page's promise settles. The page stays responsive throughout, and no thread or
// SharedArrayBuffer is needed, so it runs from a file opened from disk. Each import hands over
// to `Module.host`, the page's object for this run (page/host.js), which owns the terminal and
// the one input queue.
//
// Standard output is the terminal, written at once (text-mode line ends and the terminal's UTF-8,
// see forTerminal); standard input is the same terminal in a console's cooked mode
// (page_input.h); the clock is the page's calendar clock, Date.now().
#include <emscripten.h>

#include <cmath>
#include <cstdint>
#include <string_view>

#include "console/console_out.h"
#include "console/platform.h"
#include "console/web/browser_keys.h"
#include "console/web/page_input.h"

// clang-format off
EM_JS(void, basedrill_show, (const char* bytes, std::size_t length), {
    Module.host.show(HEAPU8.slice(bytes, bytes + length));
});
EM_JS(void, basedrill_clear, (), {
    Module.host.clear();
});
EM_ASYNC_JS(void, basedrill_next_key, (int line, std::int32_t* fields), {
    const key = await Module.host.nextKey(line ? "line" : "key");
    HEAP32.set(key, fields >> 2);
});
EM_ASYNC_JS(void, basedrill_sleep, (double milliseconds), {
    await Module.host.sleep(milliseconds);
});
EM_JS(double, basedrill_now, (), {
    return Date.now();
});
EM_JS(void, basedrill_ended, (int interrupted, int status), {
    Module.host.ended(interrupted ? "interrupted" : "exited", status);
});
EM_ASYNC_JS(void, basedrill_halt, (), {
    await new Promise(() => {});
});
// clang-format on

namespace basedrill {

namespace web {
namespace {

[[noreturn]] void halt() {
    // The program's stack stays saved and is never resumed; the page lets it go with the run.
    for (;;)
        basedrill_halt();
}

void show(std::string_view piece) {
    if (!piece.empty()) basedrill_show(piece.data(), piece.size());
}

class TerminalSink final : public ByteSink {
  public:
    bool write(std::string_view bytes) override {
        forTerminal(bytes, show);
        return true;
    }
};

class EchoSink final : public ByteSink {
  public:
    bool write(std::string_view bytes) override {
        echoForTerminal(bytes, show);
        return true;
    }
};

class HostPage final : public Page {
  public:
    BrowserKey nextKey(Wait wait) override {
        std::int32_t fields[BrowserKey::kFields] = {};
        basedrill_next_key(wait == Wait::Line ? 1 : 0, fields);
        return BrowserKey::fromFields(fields);
    }
    [[noreturn]] void interrupt() override {
        basedrill_ended(1, 0);
        halt();
    }
};

class TerminalScreen final : public ScreenDevice {
  public:
    void clear() override { basedrill_clear(); }
};

class PageClock final : public Clock {
  public:
    std::int64_t secondsSinceEpoch() override {
        return static_cast<std::int64_t>(std::floor(basedrill_now() / 1000.0));
    }
    void sleepFor(std::chrono::milliseconds duration) override {
        basedrill_sleep(static_cast<double>(duration.count()));
    }
};

class PageProcess final : public ProcessExit {
  public:
    [[noreturn]] void exit(int status) override {
        basedrill_ended(0, status);
        halt();
    }
    // The page ends the run when Ctrl+C comes.
    [[noreturn]] void awaitInterrupt() override { halt(); }
};

class WebPlatform final : public Platform {
  public:
    ByteSink& standardOutput() override { return out_; }
    bool standardOutputIsTerminal() const override { return true; }
    ByteSource& standardInput() override { return in_; }
    KeyboardDevice& keyboard() override { return keyboard_; }
    ScreenDevice& screen() override { return screen_; }
    Clock& clock() override { return clock_; }
    ProcessExit& process() override { return process_; }

  private:
    HostPage page_;
    TerminalSink out_;
    EchoSink echo_;
    CookedInput in_{page_, echo_};
    PageKeyboard keyboard_{page_};
    TerminalScreen screen_;
    PageClock clock_;
    PageProcess process_;
};

}  // namespace
}  // namespace web

Platform& openPlatform() {
    static web::WebPlatform platform;
    return platform;
}

}  // namespace basedrill
