// What the console layer needs from the operating system, behind one narrow interface. Each
// platform implements it in a directory of its own (posix/, windows/), chosen by the build; nothing
// outside that directory touches descriptors, terminal modes or signals.
#pragma once

#include <chrono>
#include <cstdint>

namespace basedrill {

class ByteSink;
class ByteSource;
class KeyboardDevice;
class ScreenDevice;

// The calendar clock, and waiting.
class Clock {
  public:
    virtual ~Clock() = default;
    // Whole seconds since 1970-01-01 00:00:00 UTC, whatever the time zone.
    virtual std::int64_t secondsSinceEpoch() = 0;
    // Lets `duration` pass without reading anything; an interrupt from outside acts during it as
    // at any other moment.
    virtual void sleepFor(std::chrono::milliseconds duration) = 0;
};

// Ending the process.
class ProcessExit {
  public:
    virtual ~ProcessExit() = default;
    // Closes the terminal connection and ends the process with `status`.
    [[noreturn]] virtual void exit(int status) = 0;
    // Does nothing until a signal from outside ends the process.
    [[noreturn]] virtual void awaitInterrupt() = 0;
};

class Platform {
  public:
    virtual ~Platform() = default;
    virtual ByteSink& standardOutput() = 0;
    // Tested once, when the platform is made ready.
    virtual bool standardOutputIsTerminal() const = 0;
    virtual ByteSource& standardInput() = 0;
    virtual KeyboardDevice& keyboard() = 0;
    virtual ScreenDevice& screen() = 0;
    virtual Clock& clock() = 0;
    virtual ProcessExit& process() = 0;
};

// The process's one platform, made ready at the first call: the terminal connection opened and
// the standard streams ready, with nothing changed on the screen or in the terminal's mode. It
// lives until the process ends.
Platform& openPlatform();

}  // namespace basedrill
