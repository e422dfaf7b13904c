#include "record/atomicwrite.h"

#include "platform/durablefile.h"
#include "platform/filereplace.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

namespace {

bool fail(QString* error, const QString& path, const QString& why)
{
    if (error)
        *error = QStringLiteral("%1: %2").arg(path, why);
    return false;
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
    // The temporary file makes the unique name and removes a file left
    // unfinished; the bytes go through a file of our own that reaches the disk.
    const std::string aside = file.fileName().toStdString();
    file.close();
    std::string why;
    DurableFile out;
    if (!out.open(aside, &why) || !out.write(bytes.constData(), std::size_t(bytes.size()), &why)
        || !out.sync(&why) || !out.close(&why))
        return fail(error, path, QString::fromStdString(why));
    // As QSaveFile does: the file keeps its permissions (a new one, or one
    // that replaces a link, gets the usual ones).
    const QFileInfo old(path);
    file.setPermissions(old.exists() && !old.isSymLink()
            ? old.permissions()
            : QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    if (beforeRename && !beforeRename(error))
        return false;
    // Onto an existing file too, which a plain rename refuses on Windows.
    if (!FileReplace::replace(aside, path.toStdString(), &why))
        return fail(error, path, QString::fromStdString(why));
    file.setAutoRemove(false);
    return true;
}
