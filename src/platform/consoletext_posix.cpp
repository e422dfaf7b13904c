#include "platform/consoletext.h"

void ConsoleText::prepare() { }

std::vector<std::string> ConsoleText::arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

bool ConsoleText::write(std::FILE* stream, const std::string& utf8)
{
    return std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size() && std::fflush(stream) == 0;
}
