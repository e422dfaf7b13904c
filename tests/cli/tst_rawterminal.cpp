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

// The records waiting in the console's input, for a failed check to show.
QByteArray waiting()
{
    INPUT_RECORD records[64];
    DWORD count = 0;
    if (!PeekConsoleInputW(GetStdHandle(STD_INPUT_HANDLE), records, 64, &count))
        return "(cannot peek)";
    QByteArray text;
    for (DWORD i = 0; i < count; ++i) {
        const INPUT_RECORD& r = records[i];
        if (r.EventType == KEY_EVENT)
            text += QByteArray("key ") + (r.Event.KeyEvent.bKeyDown ? "down" : "up") + " vk "
                + QByteArray::number(r.Event.KeyEvent.wVirtualKeyCode) + " char "
                + QByteArray::number(int(r.Event.KeyEvent.uChar.UnicodeChar)) + "; ";
        else
            text += "event " + QByteArray::number(r.EventType) + "; ";
    }
    return text;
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
        const QByteArray records = waiting();
        QVERIFY2(terminal.keyWaiting(), records.constData());
        // Ctrl-C comes as q.
        const QList<RawTerminal::Key> expected { RawTerminal::Right, RawTerminal::Left, RawTerminal::Enter,
            RawTerminal::Other, RawTerminal::Escape, RawTerminal::Quit, RawTerminal::Quit };
        QList<RawTerminal::Key> read;
        for (qsizetype i = 0; i < expected.size(); ++i)
            read.append(terminal.readKey());
        QByteArray keys;
        for (RawTerminal::Key k : read)
            keys += QByteArray::number(int(k)) + ' ';
        QVERIFY2(read == expected, (records + "read: " + keys).constData());
    }
    DWORD after = 0;
    QVERIFY(GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &after));
    QCOMPARE(after, before);
#endif
}

QTEST_GUILESS_MAIN(TestRawTerminal)
#include "tst_rawterminal.moc"
