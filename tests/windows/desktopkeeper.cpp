// desktop-keeper: holds Wine's desktop while a run of many Windows programs
// goes on. Wine closes a prefix's desktop a second after its last program
// ends, and a program that starts while it closes gets no window at all
// (Qt's event dispatcher then runs without its internal window, and waits
// that need it never end). This program starts the desktop alone, says
// "ready" once it can make a window, and keeps it until its standard input
// ends.
#include <windows.h>

#include <cstdio>

int main()
{
    if (!GetDesktopWindow()) {
        std::fprintf(stderr, "desktop-keeper: no desktop (error %lu)\n", GetLastError());
        return 1;
    }
    // A message-only window, as Qt's event dispatcher makes one.
    HWND window = CreateWindowExW(0, L"STATIC", L"desktop-keeper", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
        GetModuleHandleW(nullptr), nullptr);
    if (!window) {
        std::fprintf(stderr, "desktop-keeper: no window (error %lu)\n", GetLastError());
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    char buffer[256];
    DWORD got = 0;
    while (ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) { }
    DestroyWindow(window);
    return 0;
}
