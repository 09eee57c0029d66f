#include "console/posix/terminal_mode.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "console/posix/descriptors.h"

namespace basedrill::posix {

namespace {

// The kitty keyboard protocol's flags for a key wait, pushed on the terminal's stack of flags
// and popped after it: 1 disambiguate, 4 report the base-layout key, 8 report every key as an
// escape code (Shift and the lock states included), 16 report the text a key types. No 2: no
// release or repeat events, so that nothing is left on its way to the terminal's next reader
// once the key is taken. A terminal that does not speak the protocol ignores both sequences.
constexpr char kPushFlags[] = "\x1b[>29u";
constexpr char kPopFlags[] = "\x1b[<u";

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

// Everything the signal handlers need. The program writes it only with the handled signals
// blocked (see Blocked); apply() keeps `flagsPushed` true to what the terminal was sent.
struct SharedState {
    int fd = -1;                            // the terminal
    termios start{};                        // the mode found when the key wait began
    termios keyWait{};                      // rawModeOf(start)
    volatile sig_atomic_t inKeyWait = 0;    // a key wait is going on: its mode is wanted
    volatile sig_atomic_t flagsPushed = 0;  // the key wait's protocol flags are pushed
};
SharedState gState;

// Which signals have the program's handler. Only a signal at its default action gets one, so
// removing it is setting the default action back.
constexpr int kMaxSignal = 128;
bool gInstalled[kMaxSignal];

bool inForeground(int fd) {
    return tcgetpgrp(fd) == getpgrp();
}

// Makes the terminal what `keyWait` says: the key wait's mode with the protocol's flags pushed,
// or the start mode with them popped. The one place that changes either; safe in a signal
// handler. False when the mode could not be set. Every switch is made with TCSANOW, so that
// keys typed before it are kept.
bool apply(bool keyWait) {
    const int fd = gState.fd;
    if (!keyWait && gState.flagsPushed) {
        gState.flagsPushed = 0;
        writeAll(fd, kPopFlags);
    }
    int rc;
    do {
        rc = tcsetattr(fd, TCSANOW, keyWait ? &gState.keyWait : &gState.start);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0 && keyWait && !gState.flagsPushed) {
        gState.flagsPushed = 1;
        writeAll(fd, kPushFlags);
    }
    return rc == 0;
}

extern "C" void onEndingSignal(int sig) {
    if (gState.inKeyWait && inForeground(gState.fd)) apply(false);
    // Installed with SA_RESETHAND: raised again, the signal takes its default action and ends
    // the process by that same signal.
    raise(sig);
}

extern "C" void onStopSignal(int sig) {
    const int savedErrno = errno;
    // In the background the terminal belongs to the shell: only a stop from the foreground has a
    // mode to put back.
    if (gState.inKeyWait && inForeground(gState.fd)) apply(false);
    // Stop for real: the default action, with the signal let through; then this handler again,
    // for the next stop.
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
    // Continued: onContinue runs once this returns.
    sigprocmask(SIG_SETMASK, &before, nullptr);
    sigaction(sig, &ours, nullptr);
    errno = savedErrno;
}

extern "C" void onContinue(int) {
    // After any stop, SIGSTOP included, whose mode a shell may have changed meanwhile.
    const int savedErrno = errno;
    if (gState.inKeyWait && inForeground(gState.fd)) apply(true);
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

// Blocks the handled signals for its lifetime, SIGTTIN and SIGTTOU excepted: with those blocked,
// the terminal driver would let a background job change the mode instead of stopping it.
class Blocked {
  public:
    Blocked() {
        sigset_t set = handledSignals();
        sigdelset(&set, SIGTTIN);
        sigdelset(&set, SIGTTOU);
        sigprocmask(SIG_BLOCK, &set, &previous_);
    }
    ~Blocked() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    Blocked(const Blocked&) = delete;
    Blocked& operator=(const Blocked&) = delete;

  private:
    sigset_t previous_;
};

// Whether SIGTTOU stops this process: it is neither ignored nor blocked, and the process group
// is not orphaned (the kernel discards stop signals sent to an orphaned group). The group is not
// orphaned while the parent sits in the same session in another group, as a job-control shell
// does.
bool stopsOnSigttou() {
    struct sigaction action {};
    sigset_t blocked;
    if (sigaction(SIGTTOU, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) return false;
    if (sigprocmask(SIG_BLOCK, nullptr, &blocked) != 0 || sigismember(&blocked, SIGTTOU) == 1)
        return false;
    const pid_t parent = getppid();
    return getsid(parent) == getsid(0) && getpgid(parent) != getpgrp();
}

}  // namespace

termios rawModeOf(termios mode) {
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    mode.c_iflag &= ~static_cast<tcflag_t>(IXON | INLCR | IGNCR | ISTRIP);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    return mode;
}

void ignoreOutputSignals() {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

TerminalMode::TerminalMode(int fd) : fd_(fd) {}

bool awaitForeground(int fd) {
    if (fd < 0) return false;
    for (;;) {
        const pid_t foreground = tcgetpgrp(fd);
        if (foreground == getpgrp()) return true;
        if (foreground < 0 || !stopsOnSigttou()) return false;
        // The whole job stops, as the terminal driver would stop it; this returns once the job
        // is continued, in the foreground or (`bg`) not.
        kill(0, SIGTTOU);
    }
}

bool TerminalMode::enterKeyWait() {
    if (!awaitForeground(fd_)) return false;
    termios found;
    if (tcgetattr(fd_, &found) != 0) return false;
    Blocked block;
    gState.fd = fd_;
    gState.start = found;
    gState.keyWait = rawModeOf(found);
    installHandlers();
    gState.inKeyWait = 1;
    if (apply(true)) return true;
    gState.inKeyWait = 0;
    removeHandlers();
    return false;
}

bool TerminalMode::leaveKeyWait() {
    if (!gState.inKeyWait) return true;
    Blocked block;
    gState.inKeyWait = 0;
    const bool restored = apply(false);
    removeHandlers();
    return restored;
}

const termios& TerminalMode::startMode() const {
    return gState.start;
}

}  // namespace basedrill::posix
