#include "cli/rawterminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>

namespace {

// Read by the signal handler: set once before the handler is installed.
termios g_saved {};
volatile sig_atomic_t g_saved_valid = 0;

constexpr int EndingSignals[] = { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT };
// An escape sequence's bytes follow its ESC at once; a lone ESC is the key.
constexpr int EscapeGapMs = 50;

void restoreAndResignal(int signal)
{
    if (g_saved_valid)
        tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    std::signal(signal, SIG_DFL);
    raise(signal);
}

int readByte(int timeoutMs)
{
    pollfd fd { STDIN_FILENO, POLLIN, 0 };
    const int ready = poll(&fd, 1, timeoutMs);
    if (ready <= 0)
        return -1;
    unsigned char c = 0;
    return read(STDIN_FILENO, &c, 1) == 1 ? c : -1;
}

} // namespace

bool RawTerminal::available()
{
    return isatty(STDIN_FILENO) == 1;
}

RawTerminal::RawTerminal()
{
    if (!available() || tcgetattr(STDIN_FILENO, &g_saved) != 0)
        return;
    g_saved_valid = 1;
    for (int signal : EndingSignals)
        std::signal(signal, restoreAndResignal);
    termios raw = g_saved;
    // Output processing stays on, so that "\n" still starts a line.
    raw.c_lflag &= ~tcflag_t(ECHO | ICANON | ISIG | IEXTEN);
    raw.c_iflag &= ~tcflag_t(IXON | ICRNL | INLCR | ISTRIP);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    m_active = tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) == 0;
}

RawTerminal::~RawTerminal()
{
    if (g_saved_valid)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
    g_saved_valid = 0;
    for (int signal : EndingSignals)
        std::signal(signal, SIG_DFL);
}

bool RawTerminal::keyWaiting() const
{
    pollfd fd { STDIN_FILENO, POLLIN, 0 };
    return poll(&fd, 1, 0) > 0;
}

RawTerminal::Key RawTerminal::readKey()
{
    const int c = readByte(-1);
    switch (c) {
    case -1:
        return None;
    case '\r':
    case '\n':
        return Enter;
    case 'q':
    case 'Q':
    case 3: // Ctrl-C: as q, so the slot gets back what it held
        return Quit;
    case 27: {
        const int next = readByte(EscapeGapMs);
        if (next == -1)
            return Escape;
        if (next != '[' && next != 'O')
            return Other;
        const int code = readByte(EscapeGapMs);
        if (code == 'C')
            return Right;
        if (code == 'D')
            return Left;
        // Skip the rest of a longer sequence (ESC [ 1 ; 5 C and the like).
        for (int b = code; b != -1 && !(b >= 0x40 && b <= 0x7E); b = readByte(EscapeGapMs)) { }
        return Other;
    }
    default:
        return Other;
    }
}
