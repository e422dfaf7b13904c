#include "platform/nativepath.h"
#include "platform/wintext.h"

std::filesystem::path NativePath::of(const std::string& utf8Path)
{
    bool ok = false;
    std::wstring wide = WinText::wideFromUtf8(utf8Path, &ok);
    return ok ? std::filesystem::path(std::move(wide)) : std::filesystem::path();
}

std::FILE* NativePath::open(const std::string& utf8Path, const char* mode)
{
    bool ok = false;
    const std::wstring wide = WinText::wideFromUtf8(utf8Path, &ok);
    const std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
    if (!ok || wide.empty())
        return nullptr;
    return _wfopen(wide.c_str(), wideMode.c_str());
}
