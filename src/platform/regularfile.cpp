#include "platform/regularfile.h"

#include <cerrno>
#include <cstring>
#include <utility>

RegularFile::~RegularFile()
{
    close();
}

RegularFile::RegularFile(RegularFile&& other) noexcept
{
    *this = std::move(other);
}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept
{
    if (this != &other) {
        close();
        m_fd = other.m_fd;
        m_size = other.m_size;
        m_problem = other.m_problem;
        m_systemError = other.m_systemError;
        m_kind = std::move(other.m_kind);
        other.m_fd = -1;
        other.m_size = 0;
    }
    return *this;
}

bool RegularFile::isOpen() const
{
    return m_fd >= 0;
}

std::string RegularFile::problemText(Problem problem, int systemError, const std::string& kind)
{
    switch (problem) {
    case Problem::None:
        return {};
    case Problem::NoSuchFile:
        return "no such file";
    case Problem::NotRegular:
        return "not a regular file" + (kind.empty() ? std::string() : " (" + kind + ")");
    case Problem::LinkOutside:
        return "a link to a file outside its folder";
    case Problem::TooLarge:
        return "too large";
    case Problem::NoPermission:
        return "permission denied";
    case Problem::ReadFailed:
        break;
    }
    if (systemError != 0)
        return std::string("cannot be read (") + std::strerror(systemError) + ")";
    return "cannot be read (it changed while it was read)";
}

std::string RegularFile::errorText() const
{
    return problemText(m_problem, m_systemError, m_kind);
}

RegularFile::Problem RegularFile::problemOf(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return Problem::NoSuchFile;
    case EACCES:
    case EPERM:
        return Problem::NoPermission;
    default:
        return Problem::ReadFailed;
    }
}

void RegularFile::startOver()
{
    close();
    m_problem = Problem::None;
    m_systemError = 0;
    m_kind.clear();
}

bool RegularFile::refuse(Problem problem, int systemError, std::string kind)
{
    close();
    m_problem = problem;
    m_systemError = systemError;
    m_kind = std::move(kind);
    return false;
}

bool RegularFile::readAll(std::vector<unsigned char>& out)
{
    out.clear();
    if (!isOpen())
        return false;
    out.resize(static_cast<std::size_t>(m_size));
    if (!readAt(0, out.data(), out.size())) {
        out.clear();
        return false;
    }
    return true;
}

std::FILE* RegularFile::releaseToStdio()
{
    if (m_fd < 0)
        return nullptr;
    std::FILE* file = stdioOf(m_fd);
    if (!file) {
        refuse(Problem::ReadFailed, errno);
        return nullptr;
    }
    m_fd = -1;
    m_size = 0;
    return file;
}

bool RegularFile::readFile(const std::filesystem::path& path, std::vector<unsigned char>& out,
    const Options& options, std::string* error)
{
    RegularFile file;
    if (file.open(path, options) && file.readAll(out))
        return true;
    if (error)
        *error = file.errorText();
    return false;
}
