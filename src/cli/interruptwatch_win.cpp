#include "cli/interruptwatch.h"

#include <QMetaObject>

#include <windows.h>

#include <atomic>
#include <functional>

// The console's control handler runs on a thread the system starts for each
// event; it hands the event to the watch's event loop. Ctrl-C and Ctrl-Break
// stand for SIGINT, closing the console window (or logging off, shutting
// down) for SIGTERM. For the latter the system ends the process once the
// handler returns, so the handler waits (within the few seconds the system
// grants) for the run to release the pedal.
namespace {

std::function<void(unsigned)> g_post;
std::atomic<unsigned> g_generation { 0 };
std::atomic<bool> g_held { false };
constexpr int CloseGraceMs = 4000;

BOOL WINAPI onConsoleEvent(DWORD event)
{
    if (!g_held.load())
        return FALSE; // whatever handled it before: the default ends the program
    g_post(g_generation.load());
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        return TRUE;
    default:
        for (int waited = 0; g_held.load() && waited < CloseGraceMs; waited += 20)
            Sleep(20);
        return TRUE;
    }
}

} // namespace

InterruptWatch& InterruptWatch::instance()
{
    static InterruptWatch watch;
    return watch;
}

InterruptWatch::InterruptWatch()
{
    // Queued onto the watch's thread; an event of an earlier hold is dropped.
    g_post = [this](unsigned generation) {
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                if (m_held && generation == g_generation.load())
                    emit interrupted(++m_count);
            },
            Qt::QueuedConnection);
    };
}

void InterruptWatch::hold()
{
    if (m_held)
        return;
    ++g_generation;
    m_count = 0;
    m_held = true;
    g_held = true;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void InterruptWatch::release()
{
    if (!m_held)
        return;
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    m_held = false;
    g_held = false;
}
