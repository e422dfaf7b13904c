#include "platform/durablefile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool fail(std::string* error, int code)
{
    if (error)
        *error = std::strerror(code);
    return false;
}

} // namespace

DurableFile::~DurableFile()
{
    close();
}

bool DurableFile::open(const std::string& path, std::string* error)
{
    close();
    int fd;
    do
        fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return fail(error, errno);
    m_handle = fd;
    return true;
}

bool DurableFile::create(const std::string& path, std::string* error, bool* exists)
{
    close();
    int fd;
    do
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    if (exists)
        *exists = fd < 0 && errno == EEXIST;
    if (fd < 0)
        return fail(error, errno);
    m_handle = fd;
    return true;
}

bool DurableFile::write(const void* data, std::size_t size, std::string* error)
{
    if (!isOpen())
        return fail(error, EBADF);
    const char* bytes = static_cast<const char*>(data);
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(int(m_handle), bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(error, n < 0 ? errno : ENOSPC);
        done += std::size_t(n);
    }
    return true;
}

bool DurableFile::sync(std::string* error)
{
    if (!isOpen())
        return fail(error, EBADF);
    if (::fdatasync(int(m_handle)) != 0)
        return fail(error, errno);
    return true;
}

bool DurableFile::close(std::string* error)
{
    if (!isOpen())
        return true;
    const int fd = int(m_handle);
    m_handle = NoHandle;
    // The descriptor is gone whatever close() says; EINTR is not retried.
    if (::close(fd) != 0 && errno != EINTR)
        return fail(error, errno);
    return true;
}
