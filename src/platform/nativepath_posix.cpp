#include "platform/nativepath.h"

std::filesystem::path NativePath::of(const std::string& utf8Path)
{
    return std::filesystem::path(utf8Path);
}

std::FILE* NativePath::open(const std::string& utf8Path, const char* mode)
{
    return std::fopen(utf8Path.c_str(), mode);
}
