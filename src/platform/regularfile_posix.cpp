#include "platform/regularfile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return {};
}

// The path with every link resolved; empty (errno set) when it cannot be.
std::string resolved(const std::filesystem::path& path)
{
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return {};
    std::string result(real);
    std::free(real);
    return result;
}

bool inside(const std::string& file, const std::string& folder)
{
    if (folder == "/")
        return file.size() > 1 && file[0] == '/';
    return file.size() > folder.size() + 1 && file.compare(0, folder.size(), folder) == 0
        && file[folder.size()] == '/';
}

} // namespace

void RegularFile::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_size = 0;
}

bool RegularFile::open(const std::filesystem::path& path, const Options& options)
{
    startOver();

    std::string target = path.native();
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (!options.confineTo.empty()) {
        const std::string folder = resolved(options.confineTo);
        if (folder.empty())
            return refuse(problemOf(errno), errno);
        target = resolved(path);
        if (target.empty())
            return refuse(problemOf(errno), errno);
        if (!inside(target, folder))
            return refuse(Problem::LinkOutside);
        // Resolved: a link put in its place from now on is not followed.
        flags |= O_NOFOLLOW;
    }

    // Judged before the open: opening a FIFO without a writer waits, and
    // opening a device may already do something.
    struct stat before { };
    if (::stat(target.c_str(), &before) != 0)
        return refuse(problemOf(errno), errno);
    if (!S_ISREG(before.st_mode))
        return refuse(Problem::NotRegular, 0, kindOf(before.st_mode));
    if (std::uint64_t(before.st_size) > options.maxSize)
        return refuse(Problem::TooLarge);

    int fd;
    do
        fd = ::open(target.c_str(), flags);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return refuse(errno == ELOOP ? Problem::LinkOutside : problemOf(errno), errno == ELOOP ? 0 : errno);
    m_fd = fd;
    // O_NONBLOCK made the open safe against a file swapped in since stat();
    // what was opened is checked to be what was judged.
    struct stat opened { };
    if (::fstat(fd, &opened) != 0)
        return refuse(Problem::ReadFailed, errno);
    if (!S_ISREG(opened.st_mode))
        return refuse(Problem::NotRegular, 0, kindOf(opened.st_mode));
    if (opened.st_dev != before.st_dev || opened.st_ino != before.st_ino)
        return refuse(Problem::ReadFailed);
    if (std::uint64_t(opened.st_size) > options.maxSize)
        return refuse(Problem::TooLarge);
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0)
        ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    m_size = std::uint64_t(opened.st_size);
    return true;
}

bool RegularFile::readAt(std::uint64_t offset, void* dest, std::size_t count)
{
    if (m_fd < 0)
        return false;
    auto* out = static_cast<unsigned char*>(dest);
    while (count > 0) {
        const std::size_t chunk = count < std::size_t(SSIZE_MAX) ? count : std::size_t(SSIZE_MAX);
        const ssize_t n = ::pread(m_fd, out, chunk, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Kept open: a caller may still read other parts.
            m_problem = Problem::ReadFailed;
            m_systemError = n < 0 ? errno : 0;
            return false;
        }
        out += n;
        offset += std::uint64_t(n);
        count -= std::size_t(n);
    }
    return true;
}

std::FILE* RegularFile::stdioOf(int fd)
{
    return ::fdopen(fd, "rb");
}
