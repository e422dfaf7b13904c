#include "platform/filereplace.h"
#include "platform/wintext.h"

#include <windows.h>

bool FileReplace::replace(const std::string& from, const std::string& to, std::string* error)
{
    bool fromOk = false, toOk = false;
    const std::wstring wideFrom = WinText::wideFromUtf8(from, &fromOk);
    const std::wstring wideTo = WinText::wideFromUtf8(to, &toOk);
    if (!fromOk || !toOk) {
        if (error)
            *error = "not a valid file name";
        return false;
    }
    if (MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    if (error)
        *error = WinText::errorText(GetLastError());
    return false;
}
