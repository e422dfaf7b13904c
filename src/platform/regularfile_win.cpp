#include "platform/regularfile.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <system_error>

// Windows has no FIFOs in the file system; a device name (NUL, CON, COM1)
// or a directory is what a reader must not open, and _wstat64 tells it.
namespace {

std::string kindOf(unsigned short mode)
{
    if ((mode & _S_IFMT) == _S_IFDIR)
        return "a directory";
    if ((mode & _S_IFMT) == _S_IFCHR)
        return "a device";
    return {};
}

bool inside(const std::filesystem::path& file, const std::filesystem::path& folder)
{
    auto f = file.begin();
    for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
        if (d->empty())
            continue; // a trailing separator
        if (f == file.end() || *f != *d)
            return false;
    }
    return f != file.end();
}

} // namespace

void RegularFile::close()
{
    if (m_fd >= 0)
        ::_close(m_fd);
    m_fd = -1;
    m_size = 0;
}

bool RegularFile::open(const std::filesystem::path& path, const Options& options)
{
    startOver();

    std::filesystem::path target = path;
    if (!options.confineTo.empty()) {
        std::error_code error;
        const std::filesystem::path folder = std::filesystem::canonical(options.confineTo, error);
        if (error)
            return refuse(problemOf(error.value()), error.value());
        target = std::filesystem::canonical(path, error);
        if (error)
            return refuse(Problem::NoSuchFile);
        if (!inside(target, folder))
            return refuse(Problem::LinkOutside);
    }

    struct _stat64 before { };
    if (::_wstat64(target.c_str(), &before) != 0)
        return refuse(problemOf(errno), errno);
    if ((before.st_mode & _S_IFMT) != _S_IFREG)
        return refuse(Problem::NotRegular, 0, kindOf(before.st_mode));
    if (std::uint64_t(before.st_size) > options.maxSize)
        return refuse(Problem::TooLarge);

    const int fd = ::_wopen(target.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0)
        return refuse(problemOf(errno), errno);
    m_fd = fd;
    struct _stat64 opened { };
    if (::_fstat64(fd, &opened) != 0)
        return refuse(Problem::ReadFailed, errno);
    if ((opened.st_mode & _S_IFMT) != _S_IFREG)
        return refuse(Problem::NotRegular, 0, kindOf(opened.st_mode));
    if (std::uint64_t(opened.st_size) > options.maxSize)
        return refuse(Problem::TooLarge);
    m_size = std::uint64_t(opened.st_size);
    return true;
}

bool RegularFile::readAt(std::uint64_t offset, void* dest, std::size_t count)
{
    if (m_fd < 0)
        return false;
    if (::_lseeki64(m_fd, static_cast<__int64>(offset), SEEK_SET) < 0) {
        m_problem = Problem::ReadFailed;
        m_systemError = errno;
        return false;
    }
    auto* out = static_cast<unsigned char*>(dest);
    while (count > 0) {
        const unsigned int chunk = count < std::size_t(INT_MAX) ? unsigned(count) : unsigned(INT_MAX);
        const int n = ::_read(m_fd, out, chunk);
        if (n <= 0) {
            m_problem = Problem::ReadFailed;
            m_systemError = n < 0 ? errno : 0;
            return false;
        }
        out += n;
        count -= std::size_t(n);
    }
    return true;
}

std::FILE* RegularFile::stdioOf(int fd)
{
    return ::_fdopen(fd, "rb");
}
