#include "qzkfilecombine.h"

// Windows reads a narrow path in the local code page, so a folder or file
// name with a letter outside it would open nothing: the path is opened by its
// wide form. A path that does not fit the wide buffer is refused rather than
// cut.
std::FILE* QZKFileCombine::openContainer(const char* path)
{
    wchar_t wide[MaxWidePath];
    if (!UTF8ToUnicode(path, wide))
        return nullptr;
    return _wfopen(wide, L"rb");
}
