#pragma once

// The terminal of standard input in raw mode (no echo, no line editing, keys
// as they come, Ctrl-C as a key) for as long as the object lives. The mode is
// restored on every way out: the destructor, and the signals that end the
// program (the handler restores it and lets the signal do what it does).
class RawTerminal {
public:
    enum Key { None, Left, Right, Enter, Quit, Escape, Other };

    RawTerminal();
    ~RawTerminal();
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

    static bool available(); // standard input is a terminal
    bool active() const { return m_active; }

    // Waits for the next key; None at the end of input or on an error.
    Key readKey();
    // A key (or the end of input) is there to read now.
    bool keyWaiting() const;

private:
    bool m_active = false;
};
