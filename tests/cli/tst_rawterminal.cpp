// browse's keys from the Windows console: arrows, Enter, q, Esc and Ctrl-C
// as console input records (no escape sequences there), key releases,
// modifiers, mouse and focus records passed over, and the console's mode put
// back afterwards. The keys are written into the console's own input, as a
// keyboard would put them. The POSIX terminal is driven through tmux by
// tst_lp07ctlrecord.
#include "cli/rawterminal.h"

#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>

#include <vector>

namespace {

INPUT_RECORD key(WORD virtualKey, wchar_t character, bool down = true)
{
    INPUT_RECORD r {};
    r.EventType = KEY_EVENT;
    r.Event.KeyEvent.bKeyDown = down;
    r.Event.KeyEvent.wRepeatCount = 1;
    r.Event.KeyEvent.wVirtualKeyCode = virtualKey;
    r.Event.KeyEvent.uChar.UnicodeChar = character;
    return r;
}

INPUT_RECORD focus()
{
    INPUT_RECORD r {};
    r.EventType = FOCUS_EVENT;
    r.Event.FocusEvent.bSetFocus = TRUE;
    return r;
}

bool type(const std::vector<INPUT_RECORD>& records)
{
    DWORD written = 0;
    return WriteConsoleInputW(GetStdHandle(STD_INPUT_HANDLE), records.data(), DWORD(records.size()), &written)
        && written == records.size();
}

} // namespace
#endif

class TestRawTerminal : public QObject {
    Q_OBJECT
private slots:
    void consoleKeys();
};

void TestRawTerminal::consoleKeys()
{
#ifndef Q_OS_WIN
    QSKIP("the POSIX terminal is driven through tmux (tst_lp07ctlrecord)");
#else
    if (!RawTerminal::available())
        QSKIP("no console (under Wine only a program started in a terminal has one)");
    DWORD before = 0;
    QVERIFY(GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &before));
    {
        RawTerminal terminal;
        QVERIFY(terminal.active());
        DWORD raw = 0;
        QVERIFY(GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &raw));
        QCOMPARE(raw & DWORD(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT), DWORD(0));
        QVERIFY(!terminal.keyWaiting());

        // Releases, a modifier and a focus change are no keys.
        QVERIFY(type({ focus(), key(VK_SHIFT, 0), key(VK_RIGHT, 0), key(VK_RIGHT, 0, false), key(VK_LEFT, 0),
            key(VK_RETURN, L'\r'), key('X', L'x'), key(VK_ESCAPE, 0x1B), key('Q', L'q'), key('C', 3) }));
        QVERIFY(terminal.keyWaiting());
        QCOMPARE(terminal.readKey(), RawTerminal::Right);
        QCOMPARE(terminal.readKey(), RawTerminal::Left);
        QCOMPARE(terminal.readKey(), RawTerminal::Enter);
        QCOMPARE(terminal.readKey(), RawTerminal::Other);
        QCOMPARE(terminal.readKey(), RawTerminal::Escape);
        QCOMPARE(terminal.readKey(), RawTerminal::Quit);
        QCOMPARE(terminal.readKey(), RawTerminal::Quit); // Ctrl-C, as q
    }
    DWORD after = 0;
    QVERIFY(GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &after));
    QCOMPARE(after, before);
#endif
}

QTEST_GUILESS_MAIN(TestRawTerminal)
#include "tst_rawterminal.moc"
