#include "qzkfilecombine.h"

#include "platform/regularfile.h"

// File names are bytes here: the UTF-8 path opens as it is. A regular file
// only: opening a FIFO without a writer would wait for ever.
std::FILE* QZKFileCombine::openContainer(const char* path)
{
    RegularFile file;
    if (!file.open(path))
        return nullptr;
    return file.releaseToStdio();
}
