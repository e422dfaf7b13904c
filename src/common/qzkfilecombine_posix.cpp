#include "qzkfilecombine.h"

// File names are bytes here: the UTF-8 path opens as it is.
std::FILE* QZKFileCombine::openContainer(const char* path)
{
    return std::fopen(path, "rb");
}
