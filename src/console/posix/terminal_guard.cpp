// Terminal modes and the signal handlers that restore the start mode.
//
// Raw mode, for a key wait, clears:
//   ICANON  line editing: a read returns as soon as one byte has arrived (VMIN 1, VTIME 0)
//   ECHO    echo of typed characters
//   ISIG    signal keys: Ctrl+C arrives as the byte 3, Ctrl+\ as 28, Ctrl+Z as 26
//   IEXTEN  Ctrl+V and Ctrl+O arrive as bytes
//   IXON    flow control: Ctrl+S and Ctrl+Q arrive as bytes
//   ICRNL, INLCR, IGNCR   Enter arrives as 13, unchanged
//   ISTRIP  bytes from 128 up arrive whole
// Held mode clears ICANON, ECHO, ECHONL, IXON, ICRNL, INLCR, IGNCR and ISTRIP, and keeps the
// signal keys as they were (the interrupt must end the endless bell). Output processing is left
// alone in both. Every switch is made with TCSANOW, so keys typed before it are kept.
//
// Sequences sent to the terminal:
//   ESC [ > 31 u   report every key as an escape code (kitty keyboard protocol): press, repeat
//                  and release, the shifted and base-layout keys, and the text the key types
//   ESC [ < u      back to the terminal's own flags
//   ESC [ c        device attributes, which every terminal answers: sent after a question or
//                  after the pop as a fence, its answer ends everything the terminal sent before
#include "console/posix/terminal_guard.h"

#include <signal.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace basedrill::posix {

namespace {

constexpr char kPushFlags[] = "\x1b[>31u";
constexpr char kPopFlags[] = "\x1b[<u";
constexpr char kPopFlagsAndFence[] = "\x1b[<u\x1b[c";

// The signals whose default action ends the process.
constexpr int kEndingSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1,
    SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
};
// The signals whose default action stops the process and that can be caught.
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

#ifdef SIGRTMIN
int firstRealTimeSignal() {
    return SIGRTMIN;
}
int lastRealTimeSignal() {
    return SIGRTMAX;
}
#else
int firstRealTimeSignal() {
    return 1;
}
int lastRealTimeSignal() {
    return 0;
}
#endif

// Shared with the handlers. Written only with every handled signal blocked.
termios gStart;  // the mode found at start
termios gRaw;
termios gHeld;
volatile sig_atomic_t gFd = -1;      // the terminal while its mode is not the start mode
volatile sig_atomic_t gMode = 0;     // the TtyMode the program wants
volatile sig_atomic_t gApplied = 0;  // ... and that mode is in force (not while stopped)
volatile sig_atomic_t gFlagsPushed = 0;
volatile sig_atomic_t gAnswersDue = 0;
timespec gAnswerDeadline;

// Which signals have the program's handler. Only a signal at its default action gets one, so
// removing it is setting the default action back.
constexpr int kMaxSignal = 128;
bool gInstalled[kMaxSignal];

bool writeAll(int fd, const char* bytes, std::size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, bytes, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        bytes += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool writeAll(int fd, const char* bytes) {
    return writeAll(fd, bytes, std::strlen(bytes));
}

int setMode(int fd, const termios& mode) {
    int rc;
    do {
        rc = tcsetattr(fd, TCSANOW, &mode);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

timespec monotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

// Milliseconds from now until `deadline`, never below 0.
long millisUntil(const timespec& deadline) {
    const timespec now = monotonicNow();
    const long ms =
        (deadline.tv_sec - now.tv_sec) * 1000 + (deadline.tv_nsec - now.tv_nsec) / 1000000;
    return ms > 0 ? ms : 0;
}

// Reads from the terminal until every answer still due has come or its time is up, dropping
// everything else. An answer is ESC [ ? parameters c. Safe in a signal handler.
void drainAnswers(int fd) {
    enum { Text, Esc, Csi, Private } state = Text;
    while (gAnswersDue > 0) {
        const long ms = millisUntil(gAnswerDeadline);
        if (ms <= 0) break;
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(fd, &ready);
        timeval wait{ms / 1000, (ms % 1000) * 1000};
        const int n = select(fd + 1, &ready, nullptr, nullptr, &wait);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        unsigned char bytes[64];
        const ssize_t got = read(fd, bytes, sizeof bytes);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; ++i) {
            const unsigned char b = bytes[i];
            if (b == 0x1B) {
                state = Esc;
            } else if (state == Esc) {
                state = b == '[' ? Csi : Text;
            } else if (state == Csi) {
                state = b == '?' ? Private : Text;
            } else if (state == Private) {
                if ((b >= '0' && b <= '9') || b == ';') continue;
                if (b == 'c' && gAnswersDue > 0) gAnswersDue = gAnswersDue - 1;
                state = Text;
            }
        }
    }
    gAnswersDue = 0;
}

// Puts the terminal back as it was found: the flags popped, the answers still due read, the
// start mode restored. Safe in a signal handler.
void restoreStart() {
    const int fd = gFd;
    if (fd < 0 || !gApplied) return;
    if (gFlagsPushed) {
        writeAll(fd, kPopFlags);
        gFlagsPushed = 0;
    }
    drainAnswers(fd);
    setMode(fd, gStart);
    gApplied = 0;
}

bool inForeground(int fd) {
    return tcgetpgrp(fd) == getpgrp();
}

// Switches back to the mode the program wants, after a stop. Safe in a signal handler.
void reapply(bool pushFlags) {
    const int fd = gFd;
    if (fd < 0 || gApplied || !inForeground(fd)) return;
    const bool raw = gMode == static_cast<int>(TtyMode::Raw);
    if (setMode(fd, raw ? gRaw : gHeld) != 0) return;
    gApplied = 1;
    if (pushFlags && raw && writeAll(fd, kPushFlags)) gFlagsPushed = 1;
}

extern "C" void onEndingSignal(int sig) {
    restoreStart();
    // The handler was installed with SA_RESETHAND: the signal, raised again, takes its default
    // action and ends the process by that same signal.
    raise(sig);
}

extern "C" void onStopSignal(int sig) {
    const int savedErrno = errno;
    const bool pushed = gFlagsPushed;
    if (gFd >= 0 && inForeground(gFd)) restoreStart();

    // Stop for real: the default action, with the signal let through.
    struct sigaction ours {};
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(sig, &byDefault, &ours);
    sigset_t only, before;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, &before);
    raise(sig);
    // Continued.
    sigprocmask(SIG_SETMASK, &before, nullptr);
    sigaction(sig, &ours, nullptr);
    reapply(pushed);
    errno = savedErrno;
}

extern "C" void onContinue(int) {
    // After a stop that could not be caught (SIGSTOP) the mode may have been changed meanwhile.
    // After a caught stop this runs only once onStopSignal has returned (every handled signal is
    // blocked during a handler), and finds the mode applied already.
    const int savedErrno = errno;
    if (gFd >= 0 && !gApplied) reapply(false);
    errno = savedErrno;
}

template <typename Each>
void forEachHandledSignal(Each each) {
    for (int sig : kEndingSignals)
        each(sig, &onEndingSignal, SA_RESETHAND);
    for (int sig = firstRealTimeSignal(); sig <= lastRealTimeSignal(); ++sig)
        each(sig, &onEndingSignal, SA_RESETHAND);
    for (int sig : kStopSignals)
        each(sig, &onStopSignal, 0);
    each(SIGCONT, &onContinue, 0);
}

sigset_t handledSignals() {
    sigset_t set;
    sigemptyset(&set);
    forEachHandledSignal([&set](int sig, void (*)(int), int) { sigaddset(&set, sig); });
    return set;
}

// Only signals left at their default action get a handler: ignored ones stay ignored, and a
// handler someone else installed stays.
void installHandlers() {
    const sigset_t mask = handledSignals();
    forEachHandledSignal([&mask](int sig, void (*handler)(int), int flags) {
        if (sig <= 0 || sig >= kMaxSignal) return;
        struct sigaction previous {};
        if (sigaction(sig, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL) return;
        if ((previous.sa_flags & SA_SIGINFO) != 0) return;
        struct sigaction sa {};
        sa.sa_handler = handler;
        sa.sa_flags = flags | SA_RESTART;
        sa.sa_mask = mask;
        if (sigaction(sig, &sa, nullptr) == 0) gInstalled[sig] = true;
    });
}

void removeHandlers() {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (int sig = 1; sig < kMaxSignal; ++sig) {
        if (!gInstalled[sig]) continue;
        sigaction(sig, &byDefault, nullptr);
        gInstalled[sig] = false;
    }
}

// Blocks every handled signal for its lifetime.
class Blocked {
  public:
    Blocked() {
        const sigset_t set = handledSignals();
        sigprocmask(SIG_BLOCK, &set, &previous_);
    }
    ~Blocked() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    Blocked(const Blocked&) = delete;
    Blocked& operator=(const Blocked&) = delete;

  private:
    sigset_t previous_;
};

termios rawOf(termios mode) {
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    mode.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    return mode;
}

termios heldOf(termios mode) {
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
    mode.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    return mode;
}

}  // namespace

void ignoreOutputSignals() {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

TerminalGuard::TerminalGuard(int fd) : fd_(fd) {}

bool TerminalGuard::set(TtyMode mode) {
    if (fd_ < 0) return false;
    if (mode == mode_) return true;
    Blocked block;
    if (mode_ == TtyMode::Start) {
        termios found;
        if (tcgetattr(fd_, &found) != 0) return false;
        gStart = found;
        gRaw = rawOf(found);
        gHeld = heldOf(found);
        if (setMode(fd_, mode == TtyMode::Raw ? gRaw : gHeld) != 0) return false;
        start_ = found;
        installHandlers();
        gFd = fd_;
        gMode = static_cast<int>(mode);
        gApplied = 1;
        mode_ = mode;
        return true;
    }
    if (mode == TtyMode::Start) {
        const bool ok = setMode(fd_, gStart) == 0;
        gFd = -1;
        gApplied = 0;
        removeHandlers();
        mode_ = TtyMode::Start;
        return ok;
    }
    if (setMode(fd_, mode == TtyMode::Raw ? gRaw : gHeld) != 0) return false;
    gMode = static_cast<int>(mode);
    gApplied = 1;
    mode_ = mode;
    return true;
}

bool TerminalGuard::send(const char* bytes) {
    return fd_ >= 0 && writeAll(fd_, bytes);
}

bool TerminalGuard::pushFlags() {
    Blocked block;
    if (!send(kPushFlags)) return false;
    gFlagsPushed = 1;
    return true;
}

bool TerminalGuard::popFlags(bool fence) {
    Blocked block;
    gFlagsPushed = 0;
    if (fence && send(kPopFlagsAndFence)) {
        expectAnswer();
        return true;
    }
    send(kPopFlags);
    return false;
}

bool TerminalGuard::flagsPushed() const {
    return gFlagsPushed != 0;
}

void TerminalGuard::expectAnswer() {
    Blocked block;
    timespec deadline = monotonicNow();
    const auto bound = kAnswerBound.count();
    deadline.tv_sec += bound / 1000;
    deadline.tv_nsec += (bound % 1000) * 1000000;
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
    }
    gAnswerDeadline = deadline;
    gAnswersDue = gAnswersDue + 1;
}

void TerminalGuard::answerCame() {
    Blocked block;
    if (gAnswersDue > 0) gAnswersDue = gAnswersDue - 1;
}

int TerminalGuard::answersDue() const {
    return gAnswersDue;
}

void TerminalGuard::giveUpAnswers() {
    Blocked block;
    gAnswersDue = 0;
}

bool TerminalGuard::answerTimeIsUp() const {
    return millisUntil(gAnswerDeadline) <= 0;
}

void TerminalGuard::finish() {
    if (mode_ == TtyMode::Start) return;
    Blocked block;
    restoreStart();
    gFd = -1;
    removeHandlers();
    mode_ = TtyMode::Start;
}

}  // namespace basedrill::posix
