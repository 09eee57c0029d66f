/* The yardstick for tools/bench/startup.py: the least a C program can do to show basedrill's
 * opening and then take one key.
 *
 * It makes the same system calls as basedrill up to its first input wait: the terminal test of
 * standard output, /dev/tty opened on a descriptor of its own, the window size read, SIGPIPE
 * ignored and the three restoring signal handlers installed, then one write() per formatted write
 * while standard output is a terminal (512-byte blocks otherwise). It then reads one key from
 * /dev/tty in raw mode, telling a lone Esc from the start of a sequence by a 50 ms wait, writes
 * one line break pair and ends. Only the C library, linked dynamically, as basedrill links it. */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

enum { kBlockSize = 512, kEscTimeoutMs = 50 };

static int unitBuffered;
static char pending[kBlockSize];
static size_t pendingLen;

static struct termios savedMode;
static volatile sig_atomic_t rawFd = -1;

static void handOn(void) {
    size_t done = 0;
    while (done < pendingLen) {
        const ssize_t n = write(STDOUT_FILENO, pending + done, pendingLen - done);
        if (n <= 0) break;
        done += (size_t)n;
    }
    pendingLen = 0;
}

static void writeBytes(const char* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (pendingLen == kBlockSize) handOn();
        pending[pendingLen++] = bytes[i];
    }
    if (unitBuffered) handOn();
}

static void writeText(const char* text) {
    writeBytes(text, strlen(text));
}

static void writeInt(int value, unsigned base) {
    char digits[12];
    size_t start = sizeof digits;
    unsigned magnitude = (unsigned)value;
    do {
        digits[--start] = "0123456789abcdef"[magnitude % base];
        magnitude /= base;
    } while (magnitude != 0);
    writeBytes(digits + start, sizeof digits - start);
}

static void countingTable(const char* title, unsigned base) {
    writeText("\t\t");
    writeText("\t\t");
    writeText(title);
    writeText("\n\n");
    for (int i = 0; i <= 17; ++i) {
        writeInt(i, base);
        writeText("\t\t");
    }
}

static void restoreAndDie(int sig) {
    if (rawFd >= 0) tcsetattr(rawFd, TCSANOW, &savedMode);
    raise(sig);
}

static void installSignals(void) {
    static const int kSignals[] = {SIGTERM, SIGHUP, SIGQUIT};
    signal(SIGPIPE, SIG_IGN);
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        struct sigaction old;
        if (sigaction(kSignals[i], NULL, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = restoreAndDie;
        sa.sa_flags = SA_RESETHAND;
        sigemptyset(&sa.sa_mask);
        for (size_t j = 0; j < sizeof kSignals / sizeof kSignals[0]; ++j)
            sigaddset(&sa.sa_mask, kSignals[j]);
        sigaction(kSignals[i], &sa, NULL);
    }
}

/* One key: 1 for a lone Esc, 0 for any other byte or sequence, -1 when the terminal fails. */
static int readKey(int tty) {
    struct termios raw;
    if (tcgetattr(tty, &savedMode) != 0) return -1;
    raw = savedMode;
    raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~(tcflag_t)(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(tty, TCSANOW, &raw) != 0) return -1;
    rawFd = tty;

    int result = -1;
    struct pollfd pfd = {tty, POLLIN, 0};
    unsigned char byte;
    if (poll(&pfd, 1, -1) == 1 && read(tty, &byte, 1) == 1) {
        result = 0;
        /* Esc alone, or the start of a sequence whose rest follows within the timeout. */
        if (byte == 0x1b) result = poll(&pfd, 1, kEscTimeoutMs) == 0 ? 1 : 0;
    }
    rawFd = -1;
    tcsetattr(tty, TCSANOW, &savedMode);
    return result;
}

int main(void) {
    unitBuffered = isatty(STDOUT_FILENO);
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct winsize ws;
    if (tty >= 0) ioctl(tty, TIOCGWINSZ, &ws);
    installSignals();

    writeText("By Zembrolt");
    writeText("\n");
    countingTable("Numerazione Decimale", 10);
    writeText("\n\n");
    countingTable("Numerazione Esadecimale", 16);
    writeText("\n\n");
    countingTable("Numerazione Ottale", 8);
    writeText("\n\n");
    writeText("Desideri esercitarti,utilizzando la numerazione esadecimale? Edita -si-");
    writeText("\n\n");
    handOn();

    if (tty >= 0) readKey(tty);
    writeText("\n\n");
    handOn();
    if (tty >= 0) close(tty);
    return 0;
}
