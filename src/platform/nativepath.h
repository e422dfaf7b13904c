#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

// File paths travel through the program as UTF-8 text. POSIX names files by
// those bytes. Windows names them in UTF-16, and its narrow calls (fopen, a
// std::string path, rename) read the bytes in the local code page, so a name
// with a letter outside it opens nothing: such paths are opened by their
// wide form there.
class NativePath {
public:
    // The path in the form the platform opens by; empty when the text is not
    // a valid path (broken UTF-8 on Windows).
    static std::filesystem::path of(const std::string& utf8Path);
    // std::fopen by that form; null when the file cannot be opened.
    static std::FILE* open(const std::string& utf8Path, const char* mode);
};
