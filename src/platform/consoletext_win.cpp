#include "platform/consoletext.h"
#include "platform/wintext.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

namespace {

// The console behind a stream, or null when it is a file or a pipe.
HANDLE consoleOf(std::FILE* stream)
{
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) ? h : nullptr;
}

} // namespace

void ConsoleText::prepare()
{
    for (std::FILE* stream : { stdout, stderr }) {
        std::fflush(stream);
        _setmode(_fileno(stream), _O_BINARY);
        if (const HANDLE console = consoleOf(stream)) {
            DWORD mode = 0;
            GetConsoleMode(console, &mode);
            SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
        }
    }
}

std::vector<std::string> ConsoleText::arguments(int argc, char** argv)
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide || count != argc) {
        if (wide)
            LocalFree(wide);
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> result;
    for (int i = 0; i < count; ++i)
        result.push_back(WinText::utf8FromWide(wide[i]));
    LocalFree(wide);
    return result;
}

bool ConsoleText::write(std::FILE* stream, const std::string& utf8)
{
    std::fflush(stream);
    if (const HANDLE console = consoleOf(stream)) {
        bool ok = false;
        const std::wstring wide = WinText::wideFromUtf8(utf8, &ok);
        if (ok) {
            DWORD written = 0;
            return WriteConsoleW(console, wide.data(), DWORD(wide.size()), &written, nullptr) != 0;
        }
    }
    return std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size() && std::fflush(stream) == 0;
}
