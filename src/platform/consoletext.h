#pragma once

#include <cstdio>
#include <string>
#include <vector>

// A command-line program's text as UTF-8, the same bytes on every platform.
// Windows' C library writes "\r\n" for "\n" to a stream in text mode, hands
// main() its arguments in the local code page (a letter outside it becomes
// "?"), and a console shows bytes in its own code page: these undo all three.
class ConsoleText {
public:
    // Once at start: "\n" stays "\n" on standard output and error, and a
    // console window follows the terminal sequences (erase to the line end)
    // a progress line writes.
    static void prepare();
    // The arguments main() was given, as UTF-8.
    static std::vector<std::string> arguments(int argc, char** argv);
    // Writes UTF-8 text and flushes: a console is given the text itself,
    // anything else (a file, a pipe) its bytes. False when not all of it
    // went out (errno tells why: EPIPE for a reader that went away).
    static bool write(std::FILE* stream, const std::string& utf8);
};
