#include "record/atomicwrite.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

bool fail(QString* error, const QString& path, const QString& why)
{
    if (error)
        *error = QStringLiteral("%1: %2").arg(path, why);
    return false;
}

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error,
    const std::function<bool(QString*)>& beforeRename)
{
    // The new file is made beside the path and renamed over the path itself:
    // a link found there is replaced, never written through, so a folder
    // cannot send the bytes to a file elsewhere (QSaveFile would follow it).
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    if (!file.open())
        return fail(error, path, file.errorString());
    const int fd = file.handle();
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(error, path, systemText(n < 0 ? errno : ENOSPC));
        done += n;
    }
    if (::fdatasync(fd) != 0)
        return fail(error, path, systemText(errno));
    // As QSaveFile does: the file keeps its permissions (a new one, or one
    // that replaces a link, gets the usual ones).
    const QFileInfo old(path);
    file.setPermissions(old.exists() && !old.isSymLink()
            ? old.permissions()
            : QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    if (beforeRename && !beforeRename(error))
        return false;
    if (std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        return fail(error, path, systemText(errno));
    file.setAutoRemove(false);
    return true;
}
