// POSIX's own kinds of file (FIFOs) for the tests that hand one to a reader,
// and a full disk made with a file-size limit. Windows has neither: a case
// that needs one skips there with its reason.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

namespace posixfiles {

constexpr const char* NoFifos = "Windows has no FIFOs";
constexpr const char* NoFileSizeLimit
    = "a full disk is made with a file-size limit, which Windows does not have";

#ifdef Q_OS_UNIX
// Files may not grow past `bytes` while it lives, as on a disk that is full.
struct FileSizeLimit {
    rlimit old {};
    explicit FileSizeLimit(rlim_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit limit = old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
};
#endif

// A FIFO at path (one left there counts); false where there are none.
inline bool makeFifo(const QByteArray& path)
{
#ifdef Q_OS_UNIX
    return ::mkfifo(path.constData(), 0600) == 0 || errno == EEXIST;
#else
    Q_UNUSED(path);
    return false;
#endif
}

inline bool haveFifos()
{
#ifdef Q_OS_UNIX
    return true;
#else
    return false;
#endif
}

} // namespace posixfiles
