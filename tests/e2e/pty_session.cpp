#include "pty_session.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Helper descriptors live at or above this number, so that the child's 0, 1 and 2 are never
// taken by one of them by accident.
constexpr int kFirstHelperFd = 10;
// Past this many captured bytes on a channel the session stops reading it (the endless bell
// must not eat the memory); the child then blocks in write.
constexpr std::size_t kCaptureLimit = std::size_t{64} << 20;
// How many identical samples, and how far apart, make a blocked state stable.
constexpr int kStableSamples = 3;
// With three samples this far apart, a blocked state must hold across at least two gaps, about 6
// ms plus the time the probes take, before it counts.
constexpr auto kSampleGap = std::chrono::milliseconds(3);

// Resets the descriptor to -1 so that a second call does nothing; the destructor and the failure
// path of spawn both rely on this.
void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Duplicates the descriptor onto the lowest free number at or above kFirstHelperFd, close-on-exec,
// and closes the original. A negative input comes back unchanged, so an open() result can be
// passed straight in; if fcntl fails the original is still closed and -1 comes back.
int moveHigh(int fd) {
    if (fd < 0) return fd;
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, kFirstHelperFd);
    ::close(fd);
    return high;
}

// Both ends are close-on-exec from the start and then moved high; false if the pipe could not be
// made or either move failed.
bool makePipe(int (&fds)[2]) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    fds[0] = moveHigh(fds[0]);
    fds[1] = moveHigh(fds[1]);
    return fds[0] >= 0 && fds[1] >= 0;
}

// The job and the terminal, for the stand-in shell's `fg` and `bg`.
volatile sig_atomic_t gJob = 0;
// Stays -1 until runAsJob opens the terminal; the handlers use it only after that.
volatile sig_atomic_t gJobTerminal = -1;

// SIGUSR1 to the stand-in shell is `fg`: the job becomes the terminal's foreground, continued.
extern "C" void onForegroundRequest(int) {
    ::tcsetpgrp(gJobTerminal, gJob);
    ::kill(-gJob, SIGCONT);
}

// SIGUSR2 is `bg`: the shell takes the terminal's foreground back, and the job is continued.
extern "C" void onBackgroundRequest(int) {
    ::tcsetpgrp(gJobTerminal, ::getpgrp());
    ::kill(-gJob, SIGCONT);
}

// In the child, as a shell with job control runs a job: the program is forked into a process
// group of its own and made the terminal's foreground (unless `background`); this process stays
// its parent, tells its pid on `pidOut`, and ends as the program ends (by the same signal, or with
// the same status). Returns in the program's process, which goes on to exec. Async-signal-safe
// calls only.
void runAsJob(int pidOut, int execStatus, bool background) {
    // SIGTTOU is ignored while this process calls tcsetpgrp: a process outside the terminal's
    // foreground group that calls tcsetpgrp would otherwise be stopped. The old action is kept for
    // the program.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ::sigaction(SIGTTOU, &ignore, &previous);
    // The terminal itself, whatever the standard streams are.
    gJobTerminal = moveHigh(::open("/dev/tty", O_RDWR | O_CLOEXEC));
    const pid_t program = ::fork();
    // The program: own process group, foreground unless in the background, the terminal descriptor
    // and pid pipe closed and SIGTTOU restored. execStatus stays open so the exec closes it or the
    // failure is written to it.
    if (program == 0) {
        ::setpgid(0, 0);
        if (!background) ::tcsetpgrp(gJobTerminal, ::getpid());
        ::close(gJobTerminal);
        ::sigaction(SIGTTOU, &previous, nullptr);
        ::close(pidOut);
        // Returns to spawn, which finishes the setup and execs in this process.
        return;
    }
    ::setpgid(program, program);
    // Set before the handlers are installed, so a SIGUSR1 or SIGUSR2 always targets the program's
    // group.
    gJob = program;
    struct sigaction fg {};
    fg.sa_handler = onForegroundRequest;
    // Interrupted calls are restarted; the waitpid loop below still retries on EINTR.
    fg.sa_flags = SA_RESTART;
    ::sigaction(SIGUSR1, &fg, nullptr);
    // Copies the flags of the SIGUSR1 action, only the handler differs.
    struct sigaction bg = fg;
    bg.sa_handler = onBackgroundRequest;
    ::sigaction(SIGUSR2, &bg, nullptr);
    ::tcsetpgrp(gJobTerminal, background ? ::getpgrp() : program);
    (void)!::write(pidOut, &program, sizeof program);
    ::close(pidOut);
    ::close(execStatus);
    for (int fd = 0; fd < 3; ++fd)
        ::close(fd);
    int status = 0;
    while (::waitpid(program, &status, 0) < 0) {
        if (errno != EINTR) ::_exit(127);
    }
    // The signal is re-raised with its default action so the parent's wait status shows the same
    // signal the program died of.
    if (WIFSIGNALED(status)) {
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        ::sigaction(WTERMSIG(status), &byDefault, nullptr);
        ::kill(::getpid(), WTERMSIG(status));
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

// Loops over short writes and retries on EINTR. Returns false on an error or a zero-byte write;
// with SIGPIPE ignored a closed pipe gives EPIPE here instead of killing the test.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// An unreadable or missing file gives an empty string.
std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// readlink does not add a terminating NUL, so the returned length is used; a failure gives an
// empty string.
std::string linkTarget(const std::string& path) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

// Must be called before anything else can change errno.
std::string errnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// The input system calls of this architecture, with where their descriptors are.
enum class FdsAt { Arg0, PollArray, SelectSet, Unknown };

// Returns nullopt for a system call that is not a wait for input; epoll gets Unknown because its
// descriptors are not among the arguments. The #ifdef cases cover architectures that only have
// ppoll and pselect6.
std::optional<FdsAt> inputSyscall(long number) {
    switch (number) {
        case SYS_read:
        case SYS_readv:
        case SYS_pread64:
            return FdsAt::Arg0;
#ifdef SYS_poll
        case SYS_poll:
#endif
        case SYS_ppoll:
            return FdsAt::PollArray;
#ifdef SYS_select
        case SYS_select:
#endif
        case SYS_pselect6:
            return FdsAt::SelectSet;
#ifdef SYS_epoll_wait
        case SYS_epoll_wait:
#endif
        case SYS_epoll_pwait:
            return FdsAt::Unknown;
        default:
            return std::nullopt;
    }
}

// Names for diagnostics only; any other number shows as "?".
const char* syscallName(long number) {
    switch (number) {
        case SYS_read:
            return "read";
        case SYS_readv:
            return "readv";
        case SYS_pread64:
            return "pread64";
#ifdef SYS_poll
        case SYS_poll:
            return "poll";
#endif
        case SYS_ppoll:
            return "ppoll";
#ifdef SYS_select
        case SYS_select:
            return "select";
#endif
        case SYS_pselect6:
            return "pselect6";
        case SYS_write:
            return "write";
        case SYS_nanosleep:
            return "nanosleep";
        case SYS_wait4:
            return "wait4";
        default:
            return "?";
    }
}

// With lineBreaks a real newline follows each "\n", so long dumps read line by line. Printable
// ASCII stays as is and other bytes become hex, for example 0x7F becomes "\x7F"; hex has room for
// four characters and the NUL.
void appendEscaped(std::string& out, char c, bool lineBreaks) {
    const auto byte = static_cast<unsigned char>(c);
    switch (byte) {
        case '\n':
            out += lineBreaks ? "\\n\n" : "\\n";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\a':
            out += "\\a";
            return;
        case 0x1b:
            out += "\\e";
            return;
        case '\\':
            out += "\\\\";
            return;
        default:
            break;
    }
    if (byte >= 0x20 && byte < 0x7f) {
        out += c;
    } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", byte);
        out += hex;
    }
}

// Walks the pieces depth first; a choice tries its alternatives in turn, bound per slot.
struct Matcher {
    // A piece with slot < 0 is literal text; otherwise alternatives points into the BytePattern's
    // pieces, which must outlive the match.
    struct Piece {
        std::string_view text;
        int slot;
        const std::vector<std::string>* alternatives;
    };
    std::vector<Piece> pieces;
    std::string_view actual;
    bool whole = false;
    // One entry per slot: -1 while unbound, else the index of the alternative chosen the first
    // time that slot was met.
    std::vector<int> binding;
    // Set when some path ran out of actual bytes while still matching, so more output could still
    // complete the match.
    bool incomplete = false;
    // The furthest position any path reached, with what was expected there, for the failure
    // message.
    std::size_t reached = 0;
    std::string wanted;

    // The >= lets a later attempt at the same furthest position replace the expected text; it is
    // cut to 60 bytes.
    void note(std::size_t at, std::string_view what) {
        if (at >= reached) {
            reached = at;
            wanted = std::string(what.substr(0, 60));
        }
    }

    // Returns the end position of a full match of pieces i onward from pos. With whole, the match
    // must also use up all of actual.
    std::optional<std::size_t> run(std::size_t i, std::size_t pos) {
        if (i == pieces.size()) {
            if (!whole || pos == actual.size()) return pos;
            note(pos, "<end of output>");
            return std::nullopt;
        }
        const Piece& piece = pieces[i];
        if (piece.slot < 0) return literal(i, pos, piece.text);
        const std::vector<std::string>& alternatives = *piece.alternatives;
        int& bound = binding[static_cast<std::size_t>(piece.slot)];
        // A slot bound by an earlier choice forces the same alternative here, so repeated slots
        // match the same bytes.
        if (bound >= 0) return literal(i, pos, alternatives[static_cast<std::size_t>(bound)]);
        // The binding is set before recursing so later pieces with the same slot see it. Example:
        // alternatives "a" and "ab" followed by "c" against "abc": "a" fails at "b", then "ab"
        // matches and the end is 3.
        for (std::size_t a = 0; a < alternatives.size(); ++a) {
            bound = static_cast<int>(a);
            if (auto end = literal(i, pos, alternatives[a])) return end;
        }
        // Unbinding on failure lets an earlier choice retry its own alternatives with this slot
        // free.
        bound = -1;
        return std::nullopt;
    }

    // Compares text with actual at pos and continues with the next piece on success.
    std::optional<std::size_t> literal(std::size_t i, std::size_t pos, std::string_view text) {
        const std::size_t available = actual.size() - pos;
        const std::size_t n = std::min(available, text.size());
        std::size_t k = 0;
        while (k < n && actual[pos + k] == text[k])
            ++k;
        // Example: text "hello" against remaining "hel" stops with k = 3 = available, which is
        // incomplete rather than a mismatch.
        if (k < text.size()) {
            if (k == available) incomplete = true;
            note(pos + k, text.substr(k));
            return std::nullopt;
        }
        return run(i + 1, pos + text.size());
    }
};

// Returns -1 when the process or the line is gone.
long voluntarySwitches(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        constexpr std::string_view key = "voluntary_ctxt_switches:";
        if (line.compare(0, key.size(), key) == 0) return std::stol(line.substr(key.size()));
    }
    return -1;
}

}  // namespace

// Reserves a quarter more than the input for the escapes.
std::string escapeBytes(std::string_view bytes, bool lineBreaks) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (char c : bytes) {
        appendEscaped(out, c, lineBreaks);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// BytePattern

BytePattern& BytePattern::text(std::string_view text) {
    // Empty text adds no piece.
    if (text.empty()) return *this;
    // Adjacent literals merge into one piece.
    if (!pieces_.empty() && pieces_.back().slot < 0) {
        pieces_.back().text += text;
    } else {
        pieces_.push_back(Piece{std::string(text), -1, {}});
    }
    return *this;
}

BytePattern& BytePattern::choice(int slot, std::vector<std::string> alternatives) {
    pieces_.push_back(Piece{{}, slot, std::move(alternatives)});
    // slots_ is the highest slot number plus one, the size match gives the binding vector.
    slots_ = std::max(slots_, slot + 1);
    return *this;
}

// Pieces are re-added through text and choice, so literals merge at the join and equal slot
// numbers in both patterns bind together.
BytePattern& BytePattern::append(const BytePattern& other) {
    for (const Piece& piece : other.pieces_) {
        if (piece.slot < 0) {
            text(piece.text);
        } else {
            choice(piece.slot, piece.alternatives);
        }
    }
    return *this;
}

// The Matcher's pieces point into pieces_, so this pattern must not change during the match.
BytePattern::Match BytePattern::match(std::string_view actual, bool whole) const {
    Matcher matcher;
    matcher.actual = actual;
    matcher.whole = whole;
    matcher.binding.assign(static_cast<std::size_t>(slots_), -1);
    for (const Piece& piece : pieces_) {
        matcher.pieces.push_back({piece.text, piece.slot, &piece.alternatives});
    }
    Match result;
    if (auto end = matcher.run(0, 0)) {
        result.outcome = Outcome::Complete;
        result.length = *end;
        result.reached = *end;
        return result;
    }
    // Incomplete wins whenever any path ran out of bytes, even if others mismatched, since more
    // output may still match; readUntil keeps waiting on it.
    result.outcome = matcher.incomplete ? Outcome::Incomplete : Outcome::Mismatch;
    result.reached = matcher.reached;
    result.wanted = matcher.wanted;
    return result;
}

// Literals are escaped with line breaks, choices shown as {#slot a|b}.
std::string BytePattern::describe() const {
    std::string out;
    for (const Piece& piece : pieces_) {
        if (piece.slot < 0) {
            out += escapeBytes(piece.text, true);
            continue;
        }
        out += "{#" + std::to_string(piece.slot) + " ";
        for (std::size_t a = 0; a < piece.alternatives.size(); ++a) {
            if (a > 0) out += "|";
            out += escapeBytes(piece.alternatives[a]);
        }
        out += "}";
    }
    return out;
}

// The message shows up to 40 bytes before the furthest point reached, up to 60 expected bytes and
// 60 actual bytes from there, then both sides in full.
std::string describeMismatch(const BytePattern& expected, std::string_view actual, bool whole) {
    const BytePattern::Match m = expected.match(actual, whole);
    std::ostringstream out;
    if (m.outcome == BytePattern::Outcome::Complete) {
        out << "the bytes match";
        return out.str();
    }
    const std::size_t from = m.reached > 40 ? m.reached - 40 : 0;
    out << (m.outcome == BytePattern::Outcome::Incomplete ? "the bytes stop short"
                                                          : "the bytes differ")
        << " at byte " << m.reached << " of " << actual.size() << "\n  after:    \""
        << escapeBytes(actual.substr(from, m.reached - from)) << "\"\n  expected: \""
        << escapeBytes(m.wanted) << "\"\n  got:      \""
        << escapeBytes(actual.substr(m.reached, 60)) << "\"\n"
        << "--- expected ---\n"
        << expected.describe() << "\n--- actual (" << actual.size() << " bytes) ---\n"
        << escapeBytes(actual, true) << "\n--- end ---";
    return out.str();
}

// ---------------------------------------------------------------------------------------------
// PtySession: start and end

struct PtySession::Probe {
    // Filled from /proc for the program; state is the letter from stat, switches the voluntary
    // context switch count.
    bool alive = false;
    char state = '?';
    // The raw /proc syscall line: "running", or a number followed by the arguments, stack and
    // program counter.
    std::string syscallLine;
    long number = -1;  // -1: running, or asleep outside a system call
    // The six arguments of the system call, parsed from the syscall line.
    unsigned long long args[6] = {};
    long switches = -1;
    bool input = false;  // an input system call
    bool timed = false;  // ... with a timeout: the program will go on by itself
    bool fdsKnown = false;
    // The descriptors the input call waits on, valid only when fdsKnown.
    std::vector<int> fds;

    // The arguments are part of syscallLine, so they are compared too; the derived fields are not.
    bool sameAs(const Probe& other) const {
        return alive == other.alive && state == other.state && syscallLine == other.syscallLine &&
               switches == other.switches;
    }
};

// spawn records any failure in startError_ instead of throwing; tests check started().
PtySession::PtySession(SessionOptions options) : options_(std::move(options)) {
    // A write to the stdin of a child that already ended must fail, not kill the test; the
    // child gets the default action back before it starts its program.
    ::signal(SIGPIPE, SIG_IGN);
    spawn();
}

PtySession::~PtySession() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        if (child_ != pid_) ::kill(child_, SIGKILL);
        int status = 0;
        while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }
    stopDrain();
    closeFd(slave_);
    closeFd(master_);
    closeFd(stdinWriter_);
    closeFd(wakeRead_);
    closeFd(wakeWrite_);
}

void PtySession::spawn() {
    // With no argv given, the program binary configured for the tests is run.
    if (options_.argv.empty()) options_.argv = {BASEDRILL_BINARY};
    const bool pty = options_.controllingTerminal;
    StdinMode in = options_.stdinMode;
    StdoutMode out = options_.stdoutMode;
    // Without a controlling terminal there is no pty, so terminal standard streams fall back to
    // pipes.
    if (!pty && in == StdinMode::Terminal) in = StdinMode::Pipe;
    if (!pty && out == StdoutMode::Terminal) out = StdoutMode::Pipe;

    // Everything the child needs is prepared here: between fork and exec it only calls
    // async-signal-safe functions.
    std::vector<char*> argv;
    // The pointers point into options_.argv, which must not change until the exec.
    for (std::string& arg : options_.argv) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    int go[2] = {-1, -1};      // the parent lets the child exec once it has read the mode
    int status[2] = {-1, -1};  // closed by a successful exec, else carries its errno
    int childStdin = -1, childStdout = -1, childStderr = -1;
    int stdoutReader = -1, stderrReader = -1;
    // Copies into locals so the child, after fork, reads only plain values.
    const bool closeStdin = in == StdinMode::Closed;
    const bool closeStdout = out == StdoutMode::Closed;
    const bool ignoreHangUp = options_.ignoreHangUp;
    const bool inBackground = options_.inBackground;
    const bool ignoreTerminalStops = options_.ignoreTerminalStops;
    const int inheritedDescriptors = options_.inheritedDescriptors;
    // Records the reason and closes every descriptor prepared so far that is listed here.
    auto fail = [&](const std::string& why) {
        startError_ = why;
        for (int* fd : {&go[0], &go[1], &status[0], &status[1], &childStdin, &childStdout,
                        &childStderr, &stdoutReader, &stderrReader}) {
            closeFd(*fd);
        }
    };
    auto pipeOrFail = [&](int(&fds)[2]) {
        if (makePipe(fds)) return true;
        fail(errnoText("pipe"));
        return false;
    };

    // The wake pipe lets the session interrupt the drain thread's poll for a hang-up or for
    // closing.
    int wake[2] = {-1, -1};
    if (!pipeOrFail(wake)) return;
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    if (!pipeOrFail(go) || !pipeOrFail(status)) return;
    const bool asJob = options_.asJob && pty;
    int jobPid[2] = {-1, -1};  // the stand-in shell tells the program's pid
    if (asJob && !pipeOrFail(jobPid)) return;
    const rlim_t fileSizeLimit = options_.fileSizeLimit;

    if (in == StdinMode::Pipe) {
        int p[2] = {-1, -1};
        if (!pipeOrFail(p)) return;
        childStdin = p[0];
        stdinWriter_ = p[1];
    } else if (in == StdinMode::File) {
        // The file is unlinked at once so it disappears with its last descriptor; it is rewound so
        // the child reads from the start.
        char path[] = "/tmp/basedrill-e2e-stdin-XXXXXX";
        const int fd = ::mkostemp(path, O_CLOEXEC);
        if (fd < 0) return fail(errnoText("mkostemp"));
        ::unlink(path);
        const bool written = writeAll(fd, options_.stdinContent);
        ::lseek(fd, 0, SEEK_SET);
        childStdin = moveHigh(fd);
        if (!written || childStdin < 0) return fail(errnoText("stdin file"));
    }

    // For BrokenPipe the read end is closed here, so the child's writes fail with EPIPE and, with
    // default actions restored, raise SIGPIPE.
    if (out == StdoutMode::Pipe || out == StdoutMode::BrokenPipe) {
        int p[2] = {-1, -1};
        if (!pipeOrFail(p)) return;
        childStdout = p[1];
        if (out == StdoutMode::BrokenPipe) {
            ::close(p[0]);
        } else {
            stdoutReader = p[0];
        }
    } else if (out == StdoutMode::File || out == StdoutMode::DevFull) {
        // Writes to /dev/full fail with ENOSPC.
        const char* path = out == StdoutMode::File ? options_.stdoutPath.c_str() : "/dev/full";
        childStdout = moveHigh(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (childStdout < 0) return fail(errnoText(path));
    }

    // Only a pipe session captures stderr separately; on a pty it goes to the slave with the rest.
    if (!pty) {
        int p[2] = {-1, -1};
        if (!pipeOrFail(p)) return;
        childStderr = p[1];
        stderrReader = p[0];
    }

    pid_t pid = -1;
    if (pty) {
        winsize size{};
        size.ws_row = options_.rows;
        size.ws_col = options_.columns;
        int master = -1;
        pid = ::forkpty(&master, nullptr, nullptr, &size);
        // Only the parent keeps the master, moved high.
        if (pid > 0) master_ = moveHigh(master);
    } else {
        pid = ::fork();
    }

    if (pid == 0) {
        // The child. forkpty has made the slave its controlling terminal and its 0, 1 and 2.
        if (!pty) ::setsid();
        // dup2 gives the new standard descriptor without close-on-exec, so only these survive the
        // exec.
        if (childStdin >= 0) ::dup2(childStdin, 0);
        if (childStdout >= 0) ::dup2(childStdout, 1);
        if (childStderr >= 0) ::dup2(childStderr, 2);
        if (closeStdin) ::close(0);
        if (closeStdout) ::close(1);
        // Every handler goes back to default; sigaction fails harmlessly for SIGKILL and SIGSTOP.
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; ++s) {
            ::sigaction(s, &defaults, nullptr);
        }
        if (ignoreHangUp) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            ::sigaction(SIGHUP, &ignore, nullptr);
        }
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // No core dumps from programs killed by signals in tests.
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        if (fileSizeLimit > 0) {
            const rlimit size{fileSizeLimit, fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &size);
        }
        if (asJob) runAsJob(jobPid[1], status[1], inBackground);
        if (inheritedDescriptors > 0) {
            // Descriptors 3 up to `top` open on /dev/null, with no gap that closing on exec
            // would leave: what the child still needs until then moves above them first.
            rlimit files{};
            ::getrlimit(RLIMIT_NOFILE, &files);
            // The soft limit is raised to the hard one so that descriptors up to top fit.
            files.rlim_cur = files.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &files);
            // Example: inheritedDescriptors 5 gives top 8, so descriptors 3 to 7 end up open on
            // /dev/null.
            const int top = STDERR_FILENO + 1 + inheritedDescriptors;
            // The two descriptors still needed move to top or above, so the dup2 loop below does
            // not overwrite them; they stay close-on-exec.
            go[0] = ::fcntl(go[0], F_DUPFD_CLOEXEC, top);
            status[1] = ::fcntl(status[1], F_DUPFD_CLOEXEC, top);
            const int null = ::open("/dev/null", O_RDONLY);
            for (int fd = STDERR_FILENO + 1; fd < top; ++fd) {
                // The /dev/null descriptor itself already holds one of the numbers and is left as
                // is.
                if (fd != null) ::dup2(null, fd);
            }
        }
        if (ignoreTerminalStops) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            ::sigaction(SIGTTIN, &ignore, nullptr);
            ::sigaction(SIGTTOU, &ignore, nullptr);
        }
        // The child waits until the parent has opened the slave, taken its mode and written the
        // typed-ahead bytes, so modeBefore_ is the mode before the program ran.
        char byte = 0;
        while (::read(go[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::execv(argv[0], argv.data());
        // Only reached when execv failed; its errno goes to the parent.
        const int error = errno;
        (void)!::write(status[1], &error, sizeof error);
        ::_exit(127);
    }

    // Nothing was forked, so nothing needs reaping.
    if (pid < 0) return fail(errnoText(pty ? "forkpty" : "fork"));
    // The parent drops the child's ends so that end of file arrives once the child closes its own.
    closeFd(childStdin);
    closeFd(childStdout);
    closeFd(childStderr);
    closeFd(go[0]);
    closeFd(status[1]);
    pid_ = pid;
    child_ = pid;
    if (asJob) {
        closeFd(jobPid[1]);
        pid_t program = -1;
        ssize_t n;
        while ((n = ::read(jobPid[0], &program, sizeof program)) < 0 && errno == EINTR) {
        }
        closeFd(jobPid[0]);
        if (n == static_cast<ssize_t>(sizeof program)) pid_ = program;
    }

    if (pty) {
        char name[128];
        // The parent opens the slave itself, without making it its controlling terminal, to read
        // and set modes and to count unread input.
        if (master_ < 0 || ::ptsname_r(master_, name, sizeof name) != 0) {
            startError_ = errnoText("ptsname");
        } else {
            slavePath_ = name;
            slave_ = moveHigh(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
            if (slave_ < 0 || ::tcgetattr(slave_, &modeBefore_) != 0) {
                startError_ = errnoText("open or tcgetattr on the pty slave");
            }
        }
    }

    // A nonzero start value gets a 0 entry beneath it, so a pop goes back to no flags.
    keyboardFlags_ = options_.initialKeyboardFlags;
    if (keyboardFlags_ != 0) flagStack_.push_back(0);
    // Written before the go byte, so the bytes are queued when the program starts.
    if (master_ >= 0 && !options_.typedAhead.empty()) writeAll(master_, options_.typedAhead);

    (void)!::write(go[1], "g", 1);
    closeFd(go[1]);
    int error = 0;
    ssize_t n;
    // A read of zero bytes means the exec closed the pipe; a full read carries the exec's errno.
    while ((n = ::read(status[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    closeFd(status[0]);
    if (n > 0) startError_ = std::string("exec ") + argv[0] + ": " + std::strerror(error);

    // Sources are listed before the drain thread starts, and only under the mutex afterwards.
    if (master_ >= 0) sources_.push_back(Source{master_, Channel::Terminal});
    if (stdoutReader >= 0) sources_.push_back(Source{stdoutReader, Channel::Stdout});
    if (stderrReader >= 0) sources_.push_back(Source{stderrReader, Channel::Stderr});
    drain_ = std::thread([this] { drainLoop(); });
}

::testing::AssertionResult PtySession::started() const {
    if (startError_.empty() && pid_ > 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the program did not start: " << startError_;
}

// Reads every source as soon as it has bytes, so the child never blocks on a full pty or pipe.
void PtySession::drainLoop() {
    // drainBusy_ is false while the thread waits in poll and true while it handles what poll
    // reported; outputTaken reports nothing settled while it is true.
    char chunk[4096];
    for (;;) {
        drainBusy_ = false;
        // The wake pipe is always entry 0, and which maps entry k to source which[k - 1].
        std::vector<pollfd> fds{{wakeRead_, POLLIN, 0}};
        std::vector<std::size_t> which;
        {
            std::lock_guard lock(mutex_);
            for (std::size_t i = 0; i < sources_.size(); ++i) {
                // Finished and paused sources are not polled; a paused one is not read again.
                if (sources_[i].done || sources_[i].paused) continue;
                fds.push_back({sources_[i].fd, POLLIN, 0});
                which.push_back(i);
            }
            // The loop ends only when every source is done; with only paused ones left it waits on
            // the wake pipe alone.
            if (which.empty() && std::all_of(sources_.begin(), sources_.end(),
                                             [](const Source& s) { return s.done; })) {
                drainDone_ = true;
                changed_.notify_all();
                return;
            }
        }
        // Any poll error other than EINTR ends the loop.
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        drainBusy_ = true;
        // The wake pipe is handled before any source, so a closing session stops without reading
        // further.
        if (fds[0].revents != 0) {
            if (takeWake()) continue;  // a hang-up was done
            break;                     // the session is closing
        }
        for (std::size_t k = 1; k < fds.size(); ++k) {
            if (fds[k].revents == 0) continue;
            // The read happens outside the lock so tests are not held up by it.
            const ssize_t n = ::read(fds[k].fd, chunk, sizeof chunk);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            std::lock_guard lock(mutex_);
            Source& source = sources_[which[k - 1]];
            if (n <= 0) {
                source.done = true;  // end of file, or EIO once the pty slave is closed
                if (source.channel == Channel::Terminal) showOnTerminal({}, true);
            } else {
                // Terminal bytes are stored unfiltered in terminalRaw_ and then filtered into
                // terminal_ by showOnTerminal.
                std::string& into =
                    source.channel == Channel::Terminal ? terminalRaw_ : buffer(source.channel);
                into.append(chunk, static_cast<std::size_t>(n));
                if (source.channel == Channel::Terminal) {
                    showOnTerminal({chunk, static_cast<std::size_t>(n)}, false);
                }
                // For the terminal the limit applies to the raw buffer.
                if (into.size() > kCaptureLimit) source.paused = true;
            }
            changed_.notify_all();
        }
    }
    // Reached on a poll error or when the session is closing.
    std::lock_guard lock(mutex_);
    drainDone_ = true;
    changed_.notify_all();
}

namespace {
// A request the terminal answers rather than shows: device attributes (final c, no private
// marker or > or =) and the keyboard protocol (final u with ?, >, < or =). A plain CSI u is the
// cursor restore, which is shown.
bool isTerminalRequest(std::string_view sequence) {
    // The sequence starts with ESC and '['. Examples: ESC [ c and ESC [ > c are requests, ESC [ ?
    // u is a request, ESC [ u is not, and ESC [ ? 1 c is not. Every byte between the marker and
    // the final byte must be a digit or ';'.
    if (sequence.size() < 3) return false;
    const char final = sequence.back();
    const char marker = sequence[2];
    const bool hasMarker = marker == '?' || marker == '>' || marker == '<' || marker == '=';
    for (std::size_t i = hasMarker ? 3 : 2; i + 1 < sequence.size(); ++i) {
        if ((sequence[i] < '0' || sequence[i] > '9') && sequence[i] != ';') return false;
    }
    if (final == 'c') return !hasMarker || marker == '>' || marker == '=';
    if (final == 'u') return hasMarker;
    return false;
}
}  // namespace

// Adds pty output to what the terminal shows, leaving out requests; a sequence cut by the end of
// a read is held back until its end arrives (or the output ends).
void PtySession::showOnTerminal(std::string_view bytes, bool ended) {
    // pendingSequence_ keeps a partial escape sequence across reads.
    constexpr char kEsc = 0x1b;
    for (char c : bytes) {
        if (pendingSequence_.empty()) {
            if (c == kEsc) {
                pendingSequence_ = c;
            } else {
                terminal_ += c;
            }
            continue;
        }
        // A new ESC ends the pending sequence, which is shown unchanged.
        if (c == kEsc) {
            terminal_ += pendingSequence_;
            pendingSequence_ = c;
            continue;
        }
        pendingSequence_ += c;
        // An ESC not followed by '[' is no CSI and is shown as it is.
        if (pendingSequence_.size() == 2) {
            if (c != '[') {
                terminal_ += pendingSequence_;
                pendingSequence_.clear();
            }
            continue;
        }
        // Digits and ';' continue the sequence; a marker only counts as the third byte.
        const bool parameter =
            (c >= '0' && c <= '9') || c == ';' ||
            (pendingSequence_.size() == 3 && (c == '?' || c == '>' || c == '<' || c == '='));
        // At 32 bytes even a parameter byte ends the sequence. Example: ESC [ > 1 u collects up to
        // '1', then 'u' ends it and it is answered, not shown.
        if (parameter && pendingSequence_.size() < 32) continue;
        if (isTerminalRequest(pendingSequence_)) {
            answerRequest(pendingSequence_);
        } else {
            terminal_ += pendingSequence_;
        }
        pendingSequence_.clear();
    }
    // At end of output a held-back partial sequence is shown as it is.
    if (ended) {
        terminal_ += pendingSequence_;
        pendingSequence_.clear();
    }
}

// Any wake byte other than 'h' makes takeWake return false, which ends the drain loop.
void PtySession::stopDrain() {
    if (!drain_.joinable()) return;
    if (wakeWrite_ >= 0) (void)!::write(wakeWrite_, "x", 1);
    drain_.join();
}

void PtySession::finishAfterExit() {
    // The mode at exit is saved before the slave is switched to noncanonical, no-echo mode with
    // VMIN and VTIME 0, so each read returns at once with whatever is queued and 0 when nothing
    // is.
    if (slave_ >= 0) {
        termios mode{};
        if (::tcgetattr(slave_, &mode) == 0) modeAtExit_ = mode;
        // What the program left unread, as the next reader of the terminal would get it.
        termios raw = mode;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        if (::tcsetattr(slave_, TCSANOW, &raw) == 0) {
            char chunk[256];
            ssize_t n;
            while ((n = ::read(slave_, chunk, sizeof chunk)) > 0) {
                leftover_.append(chunk, static_cast<std::size_t>(n));
            }
        }
        // With the last slave descriptor gone, the master reads what is left, then EIO.
        closeFd(slave_);
    }
    // Closing the stdin writer here lets the pipe end for any process still holding its read end.
    closeFd(stdinWriter_);
    std::unique_lock lock(mutex_);
    // Waits up to two seconds for the drain thread to see every source end; it goes on either way.
    changed_.wait_for(lock, std::chrono::seconds(2), [this] { return drainDone_; });
}

// nullopt only if nothing was started; after reaping, later calls return the same stored status.
std::optional<int> PtySession::waitExit(Millis timeout) {
    if (pid_ <= 0) return std::nullopt;
    if (reaped_) return status_;
    const auto deadline = Clock::now() + timeout;
    int status = 0;
    for (;;) {
        // Polls with WNOHANG every millisecond until the child is reaped or the deadline passes.
        const pid_t r = ::waitpid(child_, &status, WNOHANG);
        if (r == child_) {
            status_ = status;
            break;
        }
        // A waitpid error other than EINTR stops waiting without a status.
        if (r < 0 && errno != EINTR) break;
        // On the timeout path the program is killed and the child reaped, but status_ is not
        // assigned here.
        if (Clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // finishAfterExit runs once, on the first waitExit.
    reaped_ = true;
    finishAfterExit();
    return status_;
}

// ---------------------------------------------------------------------------------------------
// PtySession: sending

void PtySession::markSend(bool stdinOnly) {
    // The switch count at each send lets the waits demand a sleep that began after the send.
    if (pid_ > 0 && !reaped_) switchesAtSend_ = voluntarySwitches(pid_);
    lastSendStdinOnly_ = stdinOnly;
}

void PtySession::sendToTerminal(std::string_view bytes) {
    // Bytes written to the master arrive as typed input on the slave.
    markSend();
    if (master_ >= 0) writeAll(master_, bytes);
}

void PtySession::sendToStdin(std::string_view bytes) {
    markSend(/*stdinOnly=*/true);
    if (stdinWriter_ >= 0) writeAll(stdinWriter_, bytes);
}

void PtySession::closeStdin() {
    markSend(/*stdinOnly=*/true);
    closeFd(stdinWriter_);
}

// The master is closed by the drain thread; this call asks for it through the wake pipe and waits
// up to five seconds for it to be done or for the drain thread to end.
void PtySession::hangUp() {
    markSend();
    std::unique_lock lock(mutex_);
    // After a hang-up, or without a pty, there is nothing to do.
    if (master_ < 0 || hungUp_) return;
    hangUpAsked_ = true;
    (void)!::write(wakeWrite_, "h", 1);
    changed_.wait_for(lock, std::chrono::seconds(5), [this] { return hungUp_ || drainDone_; });
}

// Called by the drain thread when the wake pipe is readable: true when it was a hang-up, which
// is then done, false when the session is closing. The master is closed here, where it is
// polled, so that no poll holds it open.
bool PtySession::takeWake() {
    char byte = 0;
    // Reads one byte; a failed read or any byte but 'h' means the session is closing.
    if (::read(wakeRead_, &byte, 1) != 1 || byte != 'h') return false;
    std::lock_guard lock(mutex_);
    // A second 'h' after the hang-up does nothing.
    if (hangUpAsked_ && !hungUp_) {
        for (Source& s : sources_) {
            if (s.channel == Channel::Terminal) s.done = true;
        }
        // Flushes a held-back partial sequence before the terminal output ends.
        showOnTerminal({}, true);
        closeFd(master_);
        hungUp_ = true;
        changed_.notify_all();
    }
    return true;
}

void PtySession::signal(int signalNumber) {
    markSend();
    if (pid_ > 0 && !reaped_) ::kill(pid_, signalNumber);
}

void PtySession::bringToForeground() {
    markSend();
    if (child_ > 0 && child_ != pid_ && !reaped_) ::kill(child_, SIGUSR1);
}

void PtySession::continueInBackground() {
    markSend();
    if (child_ > 0 && child_ != pid_ && !reaped_) ::kill(child_, SIGUSR2);
}

void PtySession::setMode(const termios& mode) {
    // Has no effect once the slave is closed after exit.
    if (slave_ >= 0) ::tcsetattr(slave_, TCSANOW, &mode);
}

// ---------------------------------------------------------------------------------------------
// PtySession: waiting for the program to read

PtySession::Probe PtySession::probe() const {
    // A default Probe, with alive false, is returned when there is no live unreaped program or
    // /proc cannot be read.
    Probe p;
    if (pid_ <= 0 || reaped_) return p;
    const std::string dir = "/proc/" + std::to_string(pid_);
    const std::string stat = readWhole(dir + "/stat");
    // The command name in parentheses may itself contain ')' or spaces, so the state is taken two
    // bytes after the last ')'.
    const std::size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size()) return p;
    p.alive = true;
    p.state = stat[paren + 2];
    p.switches = voluntarySwitches(pid_);
    p.syscallLine = readWhole(dir + "/syscall");
    if (!p.syscallLine.empty() && p.syscallLine.back() == '\n') p.syscallLine.pop_back();
    std::istringstream fields(p.syscallLine);
    std::string first;
    fields >> first;
    // "running" or an empty line leaves number at -1; a line starting with -1 means asleep outside
    // a system call.
    if (first.empty() || first == "running") return p;
    p.number = std::strtol(first.c_str(), nullptr, 10);
    // Base 0 reads the 0x-prefixed hexadecimal arguments.
    for (auto& arg : p.args) {
        std::string field;
        fields >> field;
        arg = std::strtoull(field.c_str(), nullptr, 0);
    }
    const std::optional<FdsAt> at = inputSyscall(p.number);
    p.input = at.has_value();
    if (!at) return p;

    // /proc mem gives the program's memory at the addresses in the arguments: timeouts, poll
    // arrays and select sets.
    const int mem = ::open((dir + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    // A wait with a timeout is no wait for the user: the program only gives straggling bytes or a
    // terminal's reply some time, and then goes on by itself. A timeout of an hour or more
    // counts as none.
    // Both struct timespec and struct timeval start with the seconds.
    auto longerThanAnHour = [&](unsigned long long address) {
        // Reads the first eight bytes at the address, the seconds field.
        long long seconds = 0;
        return mem >= 0 &&
               ::pread(mem, &seconds, sizeof seconds, static_cast<off_t>(address)) ==
                   static_cast<ssize_t>(sizeof seconds) &&
               seconds >= 3600;
    };
    switch (p.number) {
#ifdef SYS_poll
        case SYS_poll:
            // poll's timeout is milliseconds in argument 2: -1 waits without end, 500 is timed,
            // 3600000 and more counts as none.
            p.timed = static_cast<int>(p.args[2]) >= 0 && static_cast<int>(p.args[2]) < 3600000;
            break;
#endif
        case SYS_ppoll:
            // ppoll's argument 2 points to a timespec; a null pointer means no timeout.
            p.timed = p.args[2] != 0 && !longerThanAnHour(p.args[2]);
            break;
#ifdef SYS_select
        case SYS_select:
#endif
        case SYS_pselect6:
            // select and pselect6 have their timeout pointer in argument 4.
            p.timed = p.args[4] != 0 && !longerThanAnHour(p.args[4]);
            break;
#ifdef SYS_epoll_wait
        case SYS_epoll_wait:
#endif
        case SYS_epoll_pwait:
            // epoll's timeout is milliseconds in argument 3, with the same limits as poll.
            p.timed = static_cast<int>(p.args[3]) >= 0 && static_cast<int>(p.args[3]) < 3600000;
            break;
        default:
            break;
    }
    switch (*at) {
        case FdsAt::Arg0:
            // read, readv and pread64 take their descriptor as argument 0.
            p.fds.push_back(static_cast<int>(p.args[0]));
            p.fdsKnown = true;
            break;
        case FdsAt::PollArray: {
            // The pollfd array is at argument 0 and its count in argument 1, capped at 64 entries;
            // only entries waiting for POLLIN count.
            const std::size_t count = std::min<unsigned long long>(p.args[1], 64);
            std::vector<pollfd> entries(count);
            const std::size_t bytes = count * sizeof(pollfd);
            if (mem >= 0 && ::pread(mem, entries.data(), bytes, static_cast<off_t>(p.args[0])) ==
                                static_cast<ssize_t>(bytes)) {
                for (const pollfd& e : entries) {
                    if (e.fd >= 0 && (e.events & POLLIN) != 0) p.fds.push_back(e.fd);
                }
                p.fdsKnown = true;
            }
            break;
        }
        case FdsAt::SelectSet: {
            // nfds is argument 0, capped at 1024, and the read set is at argument 1. The bytes
            // read are rounded up to whole 64-bit words: nfds 5 reads 8 bytes, nfds 65 reads 16.
            const int count = static_cast<int>(std::min<unsigned long long>(p.args[0], 1024));
            fd_set set;
            FD_ZERO(&set);
            const std::size_t bytes = static_cast<std::size_t>((count + 63) / 64 * 8);
            // No read set means no input descriptors: the list is known and empty.
            if (p.args[1] == 0) {
                p.fdsKnown = true;
            } else if (mem >= 0 && ::pread(mem, &set, bytes, static_cast<off_t>(p.args[1])) ==
                                       static_cast<ssize_t>(bytes)) {
                for (int fd = 0; fd < count; ++fd) {
                    if (FD_ISSET(fd, &set)) p.fds.push_back(fd);
                }
                p.fdsKnown = true;
            }
            break;
        }
        // epoll's descriptors stay unknown.
        case FdsAt::Unknown:
            break;
    }
    if (mem >= 0) ::close(mem);
    return p;
}

// Each input descriptor is shown with where its /proc fd link points.
std::string PtySession::describeProbe(const Probe& p) const {
    if (!p.alive) return "the program has ended";
    std::ostringstream out;
    out << "state " << p.state << ", ";
    if (p.syscallLine.empty()) {
        out << "unknown: /proc/" << pid_ << "/syscall cannot be read";
    } else if (p.number < 0) {
        out << "not in a system call (" << p.syscallLine << ")";
    } else {
        out << "system call " << p.number << " (" << syscallName(p.number) << ")";
        if (p.timed) out << " with a timeout";
        if (p.input) {
            if (!p.fdsKnown) out << " on unknown descriptors";
            for (int fd : p.fds) {
                out << " fd " << fd << " -> "
                    << linkTarget("/proc/" + std::to_string(pid_) + "/fd/" + std::to_string(fd));
            }
        }
    }
    out << ", voluntary switches " << p.switches << " (at the last send " << switchesAtSend_ << ")";
    return out.str();
}

bool PtySession::outputTaken(bool inputTaken) const {
    // Returns false while the drain thread handles a read, since output may be half taken.
    if (drainBusy_) return false;
    // Nothing the program wrote is left unread here, and (with `inputTaken`) nothing sent to it,
    // answers included, is left unread by the program.
    int unread = 0;
    int unreadByProgram = 0;
    std::lock_guard lock(mutex_);
    // Without a master there is nothing left to read, so it counts as taken.
    if (master_ < 0 || hungUp_) return true;
    // FIONREAD on the master counts bytes the program wrote that the drain thread has not read.
    if (::ioctl(master_, FIONREAD, &unread) != 0 || unread != 0) return false;
    // FIONREAD on the slave counts bytes sent, answers included, that the program has not read.
    return !inputTaken || slave_ < 0 ||
           (::ioctl(slave_, FIONREAD, &unreadByProgram) == 0 && unreadByProgram == 0);
}

// Succeeds when the program is asleep in an untimed input call, accepted by accept, with all
// output taken, for kStableSamples identical samples in a row.
template <class Accept>
::testing::AssertionResult PtySession::waitForBlocked(const char* what, Accept accept,
                                                      Millis timeout) {
    if (!started()) return started();
    const auto deadline = Clock::now() + timeout;
    Probe last;
    int stable = 0;
    for (;;) {
        Probe now = probe();
        // A zombie counts as ended, as does a process whose /proc entry is gone.
        if (!now.alive || now.state == 'Z') {
            return ::testing::AssertionFailure()
                   << "the program ended while the test waited for it to be " << what
                   << "\n  terminal tail: \"" << escapeBytes(captured(Channel::Terminal)) << "\"";
        }
        // It must have gone to sleep again since the test last sent something, or the sample
        // could still show the read that the sent bytes are about to end.
        // And everything it wrote has been read here, requests answered: a terminal answers
        // long before a person types the next key.
        // Standard input, or its end, cannot wake a program asleep elsewhere: such a sleep
        // counts even if it began before the send.
        const bool stdinCannotWake = lastSendStdinOnly_ && now.fdsKnown &&
                                     std::find(now.fds.begin(), now.fds.end(), 0) == now.fds.end();
        const bool ok =
            now.state == 'S' && now.input && !now.timed &&
            (switchesAtSend_ < 0 || now.switches > switchesAtSend_ || stdinCannotWake) &&
            accept(now) && outputTaken(true);
        // Example: three good samples that are sameAs each other give 1, 2, 3 and success; a good
        // sample that differs restarts at 1, and a bad one at 0.
        stable = ok ? (stable > 0 && now.sameAs(last) ? stable + 1 : 1) : 0;
        if (stable >= kStableSamples) return ::testing::AssertionSuccess();
        last = now;
        if (Clock::now() >= deadline) {
            // The lock is held while the tails of terminal_ and stdout_ are read.
            std::lock_guard lock(mutex_);
            return ::testing::AssertionFailure()
                   << "timed out after " << timeout.count() << " ms waiting for the program to be "
                   << what << "; it is in " << describeProbe(now) << "\n  terminal tail: \""
                   << escapeBytes(std::string_view(terminal_).substr(
                          terminal_.size() > 300 ? terminal_.size() - 300 : 0))
                   << "\"\n  stdout tail: \""
                   << escapeBytes(std::string_view(stdout_).substr(
                          stdout_.size() > 300 ? stdout_.size() - 300 : 0))
                   << "\"";
        }
        std::this_thread::sleep_for(kSampleGap);
    }
}

// Like probe, returns nothing once the program is reaped or its stat cannot be read.
std::optional<PtySession::ProcessSample> PtySession::sample() const {
    if (pid_ <= 0 || reaped_) return std::nullopt;
    const std::string dir = "/proc/" + std::to_string(pid_);
    const std::string stat = readWhole(dir + "/stat");
    const std::size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size()) return std::nullopt;
    ProcessSample s;
    // After the name: the state (field 3) ... utime (field 14), stime (field 15).
    std::istringstream fields(stat.substr(paren + 2));
    std::vector<std::string> values;
    // After the name: index 0 is the state (field 3), indexes 11 and 12 are utime and stime
    // (fields 14 and 15).
    for (std::string field; values.size() < 13 && fields >> field;) {
        values.push_back(field);
    }
    if (values.size() < 13) return std::nullopt;
    s.state = values[0][0];
    // cpuTicks is user plus system time, in clock ticks.
    s.cpuTicks = std::stol(values[11]) + std::stol(values[12]);
    s.syscall = readWhole(dir + "/syscall");
    if (!s.syscall.empty() && s.syscall.back() == '\n') s.syscall.pop_back();
    std::ifstream status(dir + "/status");
    for (std::string line; std::getline(status, line);) {
        constexpr std::string_view switches = "voluntary_ctxt_switches:";
        constexpr std::string_view peak = "VmHWM:";
        if (line.compare(0, switches.size(), switches) == 0) {
            s.voluntarySwitches = std::stol(line.substr(switches.size()));
        } else if (line.compare(0, peak.size(), peak) == 0) {
            // VmHWM is the peak resident set size, in kilobytes.
            s.peakResidentKb = std::stol(line.substr(peak.size()));
        }
    }
    return s;
}

::testing::AssertionResult PtySession::waitForIdle(Millis timeout) {
    if (!started()) return started();
    const auto deadline = Clock::now() + timeout;
    Probe last;
    int stable = 0;
    for (;;) {
        Probe now = probe();
        if (!now.alive || now.state == 'Z') {
            return ::testing::AssertionFailure()
                   << "the program ended while the test waited for it to be idle";
        }
        // Idle means asleep in a system call that is neither an input call nor a write, such as
        // wait4 or nanosleep.
        const bool output = now.number == SYS_write || now.number == SYS_writev;
        // Unlike waitForBlocked there is no stdin exemption: a sleep must always have begun after
        // the last send.
        const bool ok = now.state == 'S' && now.number >= 0 && !now.input && !output &&
                        (switchesAtSend_ < 0 || now.switches > switchesAtSend_) &&
                        outputTaken(false);
        stable = ok ? (stable > 0 && now.sameAs(last) ? stable + 1 : 1) : 0;
        if (stable >= kStableSamples) return ::testing::AssertionSuccess();
        last = now;
        if (Clock::now() >= deadline) {
            return ::testing::AssertionFailure()
                   << "timed out after " << timeout.count()
                   << " ms waiting for the program to be idle; it is in " << describeProbe(now);
        }
        std::this_thread::sleep_for(kSampleGap);
    }
}

::testing::AssertionResult PtySession::waitForSleeps(int times, Millis timeout) {
    if (!started()) return started();
    const auto deadline = Clock::now() + timeout;
    // A sleep is counted by a new switch count while in nanosleep: a long sleep sampled many times
    // counts once, and two sleeps between samples count as one. Example with times 2: counts 10
    // then 12 seen in nanosleep succeed.
    long lastSwitches = -1;
    int seen = 0;
    for (;;) {
        const Probe now = probe();
        if (!now.alive || now.state == 'Z') {
            return ::testing::AssertionFailure()
                   << "the program ended while the test waited for it to sleep";
        }
        const bool sleeping = now.state == 'S' && (now.number == SYS_clock_nanosleep
#ifdef SYS_nanosleep
                                                   || now.number == SYS_nanosleep
#endif
                                                  );
        if (sleeping && now.switches != lastSwitches) {
            lastSwitches = now.switches;
            if (++seen >= times) return ::testing::AssertionSuccess();
        }
        if (Clock::now() >= deadline) {
            return ::testing::AssertionFailure()
                   << "timed out after " << timeout.count()
                   << " ms waiting for the program to sleep; it is in " << describeProbe(now);
        }
        std::this_thread::sleep_for(kSampleGap);
    }
}

::testing::AssertionResult PtySession::waitForInput(Millis timeout) {
    // Any untimed input wait counts, on whatever descriptors.
    return waitForBlocked(
        "waiting for input", [](const Probe&) { return true; }, timeout);
}

::testing::AssertionResult PtySession::waitForStdinRead(Millis timeout) {
    return waitForBlocked(
        "reading its standard input",
        [](const Probe& p) {
            // Unknown descriptors are accepted, since standard input may be among them.
            return !p.fdsKnown || std::find(p.fds.begin(), p.fds.end(), 0) != p.fds.end();
        },
        timeout);
}

::testing::AssertionResult PtySession::waitForTerminalRead(Millis timeout) {
    // With standard input closed, a newly opened terminal can take descriptor 0, as open returns
    // the lowest free number, so fd 0 then counts too.
    const bool stdinClosed = options_.stdinMode == StdinMode::Closed;
    return waitForBlocked(
        "waiting for a key on its terminal",
        [&](const Probe& p) {
            if (!p.fdsKnown) return true;
            for (int fd : p.fds) {
                // Otherwise fd 0 is skipped: a terminal reached through standard input does not
                // count, only one opened on its own.
                if (fd == 0 && !stdinClosed) continue;
                const std::string target =
                    linkTarget("/proc/" + std::to_string(pid_) + "/fd/" + std::to_string(fd));
                if (target == "/dev/tty" || (!slavePath_.empty() && target == slavePath_)) {
                    return true;
                }
            }
            return false;
        },
        timeout);
}

// ---------------------------------------------------------------------------------------------
// PtySession: reading what the program wrote

std::string& PtySession::buffer(Channel channel) {
    // Stderr, and any value not listed, map to stderr_.
    switch (channel) {
        case Channel::Terminal:
            return terminal_;
        case Channel::TerminalRaw:
            return terminalRaw_;
        case Channel::Stdout:
            return stdout_;
        case Channel::Stderr:
            break;
    }
    return stderr_;
}

const std::string& PtySession::buffer(Channel channel) const {
    // The const overload shares the non-const one's mapping and changes nothing.
    return const_cast<PtySession*>(this)->buffer(channel);
}

bool PtySession::channelEnded(Channel channel) const {
    // Callers hold the mutex. Once the drain thread has ended, every channel has ended.
    if (drainDone_) return true;
    // The raw terminal channel comes from the same source as the terminal.
    if (channel == Channel::TerminalRaw) channel = Channel::Terminal;
    for (const Source& s : sources_) {
        if (s.channel == channel) return s.done;
    }
    return true;  // nothing is captured on this channel
}

namespace {
const char* channelName(Channel channel) {
    switch (channel) {
        case Channel::Terminal:
            return "terminal";
        case Channel::TerminalRaw:
            return "raw terminal";
        case Channel::Stdout:
            return "stdout";
        case Channel::Stderr:
            break;
    }
    return "stderr";
}
}  // namespace

::testing::AssertionResult PtySession::readUntil(Channel channel, const BytePattern& expected,
                                                 Millis timeout) {
    // The cursor moves only on a full match; the pattern must match from the cursor on, at the
    // start of the unread bytes.
    std::size_t& cursor = cursors_[static_cast<int>(channel)];
    const auto deadline = Clock::now() + timeout;
    std::unique_lock lock(mutex_);
    for (;;) {
        const std::string_view rest = std::string_view(buffer(channel)).substr(cursor);
        const BytePattern::Match m = expected.match(rest, false);
        if (m.outcome == BytePattern::Outcome::Complete) {
            cursor += m.length;
            return ::testing::AssertionSuccess();
        }
        const bool ended = channelEnded(channel);
        const bool late = Clock::now() >= deadline;
        // A mismatch fails at once, without waiting; an incomplete match waits for more output
        // until the channel ends or the deadline passes. A failure leaves the cursor where it was.
        if (m.outcome == BytePattern::Outcome::Mismatch || ended || late) {
            return ::testing::AssertionFailure()
                   << channelName(channel) << " output from byte " << cursor << ": "
                   << (m.outcome == BytePattern::Outcome::Mismatch ? "wrong bytes"
                       : ended                                     ? "the output ended"
                               : "timed out after " + std::to_string(timeout.count()) + " ms")
                   << "; " << describeMismatch(expected, rest, false);
        }
        // The loop checks again after every wake, spurious or not.
        changed_.wait_until(lock, deadline);
    }
}

::testing::AssertionResult PtySession::readStdoutUntil(std::string_view expected, Millis timeout) {
    return readUntil(Channel::Stdout, BytePattern(expected), timeout);
}

::testing::AssertionResult PtySession::readTerminalUntil(std::string_view expected,
                                                         Millis timeout) {
    return readUntil(Channel::Terminal, BytePattern(expected), timeout);
}

::testing::AssertionResult PtySession::readBytes(Channel channel, std::size_t n, std::string& bytes,
                                                 Millis timeout) {
    std::size_t& cursor = cursors_[static_cast<int>(channel)];
    const auto deadline = Clock::now() + timeout;
    std::unique_lock lock(mutex_);
    for (;;) {
        const std::string& all = buffer(channel);
        // On failure bytes gets whatever is there, but the cursor stays put.
        if (all.size() - cursor >= n) {
            bytes = all.substr(cursor, n);
            cursor += n;
            return ::testing::AssertionSuccess();
        }
        if (channelEnded(channel) || Clock::now() >= deadline) {
            bytes = all.substr(cursor);
            return ::testing::AssertionFailure()
                   << "wanted " << n << " more bytes of " << channelName(channel) << " output, got "
                   << bytes.size() << ": \"" << escapeBytes(bytes) << "\"";
        }
        changed_.wait_until(lock, deadline);
    }
}

// Returns a copy taken under the lock.
std::string PtySession::captured(Channel channel) const {
    std::lock_guard lock(mutex_);
    return buffer(channel);
}

::testing::AssertionResult PtySession::capturedEquals(Channel channel,
                                                      const BytePattern& expected) const {
    // The whole buffer is matched, whatever the cursor, and must be used up completely.
    const std::string all = captured(channel);
    if (expected.match(all, true).outcome == BytePattern::Outcome::Complete) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << channelName(channel) << " output: " << describeMismatch(expected, all, true);
}

std::optional<termios> PtySession::modeNow() const {
    termios mode{};
    // nullopt once the slave is closed, as after finishAfterExit.
    if (slave_ < 0 || ::tcgetattr(slave_, &mode) != 0) return std::nullopt;
    return mode;
}

// ---------------------------------------------------------------------------------------------
// PtySession: answering like a terminal

std::vector<TerminalRequest> PtySession::terminalRequests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

int PtySession::keyboardFlags() const {
    std::lock_guard lock(mutex_);
    return keyboardFlags_;
}

// Called by the drain thread, with the lock held, for each request as it completes. The mode
// is read through the master, which shows the slave's mode, since the slave descriptor may be
// closed by now.
void PtySession::answerRequest(const std::string& sequence) {
    using Kind = TerminalRequest::Kind;
    TerminalRequest request;
    request.bytes = sequence;
    termios mode{};
    // rawMode is true only when both ICANON and ECHO are off at the time of the request.
    request.rawMode =
        master_ >= 0 && ::tcgetattr(master_, &mode) == 0 && (mode.c_lflag & (ICANON | ECHO)) == 0;

    const char marker = sequence[2];
    const bool hasMarker = marker == '?' || marker == '>' || marker == '<' || marker == '=';
    // The numbers between the marker and the final byte; an empty one is -1.
    std::vector<int> numbers;
    // The body lies between the marker or '[' and the final byte. Examples: ESC [ > 5 u gives "5",
    // ESC [ = 3 ; 2 u gives "3;2", ESC [ c gives "" and so one number, -1.
    const std::string body =
        sequence.substr(hasMarker ? 3 : 2, sequence.size() - (hasMarker ? 4 : 3));
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = body.find(';', start);
        const std::string field = body.substr(start, end - start);
        numbers.push_back(field.empty() ? -1 : std::atoi(field.c_str()));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // Missing or empty numbers give the fallback.
    auto number = [&](std::size_t i, int fallback) {
        return i < numbers.size() && numbers[i] >= 0 ? numbers[i] : fallback;
    };

    const bool kitty = options_.answers == TerminalAnswers::KittyTerminal;
    // Only a primary device attributes request is answered, unless answers are None; one with a
    // marker is recorded unanswered.
    if (sequence.back() == 'c') {
        request.kind = hasMarker ? Kind::OtherDeviceAttributes : Kind::DeviceAttributes;
        if (!hasMarker && options_.answers != TerminalAnswers::None) request.answer = "\x1b[?62;c";
    } else if (marker == '?') {
        request.kind = Kind::QueryFlags;
        // Only a kitty terminal answers the flag query, with the current flags.
        if (kitty) request.answer = "\x1b[?" + std::to_string(keyboardFlags_) + "u";
    } else if (marker == '>') {
        request.kind = Kind::PushFlags;
        if (kitty) {
            // Push saves the current flags and sets the first number, default 0.
            flagStack_.push_back(keyboardFlags_);
            keyboardFlags_ = number(0, 0);
        }
    } else if (marker == '<') {
        request.kind = Kind::PopFlags;
        if (kitty) {
            // Popping the last entry resets every flag.
            for (int n = number(0, 1); n > 0; --n) {
                keyboardFlags_ = flagStack_.empty() ? 0 : flagStack_.back();
                if (!flagStack_.empty()) flagStack_.pop_back();
            }
        }
    } else {
        request.kind = Kind::SetFlags;
        if (kitty) {
            const int flags = number(0, 0);
            // The second number picks the mode, default 1: 1 replaces, 2 sets bits, 3 clears bits.
            // Example: flags 5 with mode 3 on 7 gives 2.
            switch (number(1, 1)) {
                case 1:
                    keyboardFlags_ = flags;
                    break;
                case 2:
                    keyboardFlags_ |= flags;
                    break;
                case 3:
                    keyboardFlags_ &= ~flags;
                    break;
                default:
                    break;
            }
        }
    }
    // The flags after this request, recorded with it.
    request.flagsAfter = keyboardFlags_;

    const bool first = requests_.empty();
    requests_.push_back(request);
    // After a hang-up the request is still recorded but nothing is written.
    if (master_ < 0) return;
    // These bytes go ahead of the first answer, so the program reads them before the reply.
    if (first && !options_.typedAtFirstRequest.empty()) {
        writeAll(master_, options_.typedAtFirstRequest);
    }
    if (!request.answer.empty()) writeAll(master_, request.answer);
}

// ---------------------------------------------------------------------------------------------
// Free helpers

std::string describeMode(const termios& mode) {
    std::ostringstream out;
    out << std::hex << "iflag 0x" << mode.c_iflag << ", oflag 0x" << mode.c_oflag << ", cflag 0x"
        << mode.c_cflag << ", lflag 0x" << mode.c_lflag << std::dec << ", cc {";
    for (std::size_t i = 0; i < NCCS; ++i) {
        out << (i ? " " : "") << static_cast<int>(mode.c_cc[i]);
    }
    out << "}, speed " << ::cfgetispeed(&mode) << "/" << ::cfgetospeed(&mode);
    return out.str();
}

::testing::AssertionResult sameMode(const termios& expected, const termios& actual) {
    // Equal only if all four flag words, every control character and both speeds match.
    const bool same =
        expected.c_iflag == actual.c_iflag && expected.c_oflag == actual.c_oflag &&
        expected.c_cflag == actual.c_cflag && expected.c_lflag == actual.c_lflag &&
        std::equal(std::begin(expected.c_cc), std::end(expected.c_cc), std::begin(actual.c_cc)) &&
        ::cfgetispeed(&expected) == ::cfgetispeed(&actual) &&
        ::cfgetospeed(&expected) == ::cfgetospeed(&actual);
    if (same) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "terminal modes differ\n  expected: " << describeMode(expected)
           << "\n  actual:   " << describeMode(actual);
}

// nullopt stands for a program that was killed at the deadline.
std::string describeStatus(std::optional<int> status) {
    if (!status) return "did not end within the time limit (killed)";
    std::ostringstream out;
    if (WIFEXITED(*status)) {
        out << "exited with status " << WEXITSTATUS(*status);
    } else if (WIFSIGNALED(*status)) {
        out << "killed by signal " << WTERMSIG(*status) << " (" << ::strsignal(WTERMSIG(*status))
            << ")";
    } else {
        out << "raw wait status 0x" << std::hex << *status;
    }
    return out.str();
}

::testing::AssertionResult exitedWith(std::optional<int> status, int code) {
    // Fails for a missing status, a death by signal or another exit code.
    if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == code) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "expected exit status " << code << "; the program " << describeStatus(status);
}

::testing::AssertionResult killedBy(std::optional<int> status, int signalNumber) {
    // Fails for a missing status, a normal exit or another signal.
    if (status && WIFSIGNALED(*status) && WTERMSIG(*status) == signalNumber) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "expected death by signal " << signalNumber << " (" << ::strsignal(signalNumber)
           << "); the program " << describeStatus(status);
}

}  // namespace e2e
