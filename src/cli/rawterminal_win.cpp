#include "cli/rawterminal.h"

#include <windows.h>

#include <atomic>

// The Windows console in place of a terminal: line input, echo and Ctrl-C
// processing off while the object lives, keys read as console input records
// (arrows come as virtual keys there, not as escape sequences). The console
// keeps a mode after the program, so the mode is restored on every way out:
// the destructor, and the console events that end the program (closing the
// window, Ctrl-Break), whose handler restores it and lets the next handler act.
namespace {

std::atomic<DWORD> g_saved { 0 };
std::atomic<bool> g_savedValid { false };

HANDLE input()
{
    return GetStdHandle(STD_INPUT_HANDLE);
}

BOOL WINAPI restoreOnEvent(DWORD)
{
    if (g_savedValid.load())
        SetConsoleMode(input(), g_saved.load());
    return FALSE;
}

bool isModifier(WORD key)
{
    return key == VK_SHIFT || key == VK_CONTROL || key == VK_MENU || key == VK_LWIN || key == VK_RWIN
        || key == VK_CAPITAL || key == VK_NUMLOCK || key == VK_SCROLL;
}

// What a key press is to the browse; None for records that are not one.
RawTerminal::Key keyOf(const INPUT_RECORD& record)
{
    if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown)
        return RawTerminal::None;
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    switch (key.wVirtualKeyCode) {
    case VK_LEFT:
        return RawTerminal::Left;
    case VK_RIGHT:
        return RawTerminal::Right;
    case VK_RETURN:
        return RawTerminal::Enter;
    case VK_ESCAPE:
        return RawTerminal::Escape;
    default:
        break;
    }
    const wchar_t c = key.uChar.UnicodeChar;
    if (c == L'q' || c == L'Q' || c == 3) // Ctrl-C: as q, so the slot gets back what it held
        return RawTerminal::Quit;
    if (c == L'\r' || c == L'\n')
        return RawTerminal::Enter;
    if (isModifier(key.wVirtualKeyCode))
        return RawTerminal::None;
    return RawTerminal::Other;
}

} // namespace

bool RawTerminal::available()
{
    DWORD mode = 0;
    return GetConsoleMode(input(), &mode) != 0;
}

RawTerminal::RawTerminal()
{
    DWORD saved = 0;
    if (!GetConsoleMode(input(), &saved))
        return;
    g_saved = saved;
    g_savedValid = true;
    SetConsoleCtrlHandler(restoreOnEvent, TRUE);
    const DWORD raw = saved & ~DWORD(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
    m_active = SetConsoleMode(input(), raw) != 0;
    // Keys pressed before the browse began are not its own.
    if (m_active)
        FlushConsoleInputBuffer(input());
}

RawTerminal::~RawTerminal()
{
    if (g_savedValid.load())
        SetConsoleMode(input(), g_saved.load());
    g_savedValid = false;
    SetConsoleCtrlHandler(restoreOnEvent, FALSE);
}

bool RawTerminal::keyWaiting() const
{
    // Records that are no key press (releases, mouse, focus, size) are
    // taken away, so that only a key counts.
    while (true) {
        DWORD count = 0;
        INPUT_RECORD record;
        if (!PeekConsoleInputW(input(), &record, 1, &count))
            return true; // an error: readKey() reports it
        if (count == 0)
            return false;
        if (keyOf(record) != None)
            return true;
        if (!ReadConsoleInputW(input(), &record, 1, &count))
            return true;
    }
}

RawTerminal::Key RawTerminal::readKey()
{
    while (true) {
        INPUT_RECORD record;
        DWORD count = 0;
        if (!ReadConsoleInputW(input(), &record, 1, &count) || count == 0)
            return None;
        const Key key = keyOf(record);
        if (key != None)
            return key;
    }
}
