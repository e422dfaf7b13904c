#include "cli/interruptwatch.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int pipeEnds[2] = { -1, -1 };
constexpr int Signals[] = { SIGINT, SIGTERM };
struct sigaction previous[2];

extern "C" void onSignal(int sig)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    // A full pipe drops the byte: enough signals are pending to act on.
    [[maybe_unused]] const ssize_t written = write(pipeEnds[1], &byte, 1);
    errno = saved;
}

} // namespace

InterruptWatch& InterruptWatch::instance()
{
    static InterruptWatch watch;
    return watch;
}

InterruptWatch::InterruptWatch()
{
    if (pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &InterruptWatch::readPipe);
}

void InterruptWatch::hold()
{
    if (!m_notifier || m_held)
        return;
    // A signal left over from an earlier hold is not this run's.
    unsigned char bytes[16];
    while (read(pipeEnds[0], bytes, sizeof bytes) > 0) { }
    m_count = 0;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Restarted calls: a signal must not make a transfer or a write fail.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 2; ++i)
        sigaction(Signals[i], &action, &previous[i]);
    m_held = true;
}

void InterruptWatch::release()
{
    if (!m_held)
        return;
    // Whatever handled the signals before (the default action, or the
    // terminal's restoring handler of an interactive command) takes over again.
    for (int i = 0; i < 2; ++i)
        sigaction(Signals[i], &previous[i], nullptr);
    m_held = false;
}

void InterruptWatch::readPipe()
{
    unsigned char bytes[16];
    ssize_t n;
    int got = 0;
    while ((n = read(pipeEnds[0], bytes, sizeof bytes)) > 0)
        got += int(n);
    for (int i = 0; i < got; ++i)
        emit interrupted(++m_count);
}
