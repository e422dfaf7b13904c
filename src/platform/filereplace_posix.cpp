#include "platform/filereplace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

bool FileReplace::replace(const std::string& from, const std::string& to, std::string* error)
{
    if (std::rename(from.c_str(), to.c_str()) == 0)
        return true;
    if (error)
        *error = std::strerror(errno);
    return false;
}
