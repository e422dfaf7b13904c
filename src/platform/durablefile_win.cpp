#include "platform/durablefile.h"
#include "platform/wintext.h"

#include <windows.h>

#include <algorithm>

namespace {

bool fail(std::string* error, DWORD code)
{
    if (error)
        *error = WinText::errorText(code);
    return false;
}

HANDLE handleOf(std::intptr_t h)
{
    return reinterpret_cast<HANDLE>(h);
}

} // namespace

DurableFile::~DurableFile()
{
    close();
}

bool DurableFile::open(const std::string& path, std::string* error)
{
    close();
    bool ok = false;
    const std::wstring wide = WinText::wideFromUtf8(path, &ok);
    if (!ok || wide.empty())
        return fail(error, ERROR_INVALID_NAME);
    return openAs(wide, TRUNCATE_EXISTING, error, nullptr);
}

bool DurableFile::create(const std::string& path, std::string* error, bool* exists)
{
    close();
    if (exists)
        *exists = false;
    bool ok = false;
    const std::wstring wide = WinText::wideFromUtf8(path, &ok);
    if (!ok || wide.empty())
        return fail(error, ERROR_INVALID_NAME);
    return openAs(wide, CREATE_NEW, error, exists);
}

bool DurableFile::openAs(
    const std::wstring& path, unsigned long disposition, std::string* error, bool* exists)
{
    // Shared for reading and deleting, as a file opened by the C library is,
    // so that the finished file can be moved over its target while open.
    HANDLE h
        = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (exists)
            *exists = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
        return fail(error, code);
    }
    m_handle = reinterpret_cast<std::intptr_t>(h);
    return true;
}

bool DurableFile::write(const void* data, std::size_t size, std::string* error)
{
    if (!isOpen())
        return fail(error, ERROR_INVALID_HANDLE);
    const char* bytes = static_cast<const char*>(data);
    for (std::size_t done = 0; done < size;) {
        const DWORD chunk = DWORD(std::min<std::size_t>(size - done, 1u << 30));
        DWORD n = 0;
        if (!WriteFile(handleOf(m_handle), bytes + done, chunk, &n, nullptr))
            return fail(error, GetLastError());
        if (n == 0)
            return fail(error, ERROR_DISK_FULL);
        done += n;
    }
    return true;
}

bool DurableFile::sync(std::string* error)
{
    if (!isOpen())
        return fail(error, ERROR_INVALID_HANDLE);
    if (!FlushFileBuffers(handleOf(m_handle)))
        return fail(error, GetLastError());
    return true;
}

bool DurableFile::close(std::string* error)
{
    if (!isOpen())
        return true;
    const HANDLE h = handleOf(m_handle);
    m_handle = NoHandle;
    if (!CloseHandle(h))
        return fail(error, GetLastError());
    return true;
}
