// POSIX's own kinds of file (FIFOs) for the tests that hand one to a reader.
// Windows has none: a case that needs one skips there with this reason.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/stat.h>
#endif

namespace posixfiles {

constexpr const char* NoFifos = "Windows has no FIFOs";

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
