#include "record/atomicwrite.h"

#include "platform/durablefile.h"
#include "platform/filereplace.h"
#include "platform/nativepath.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <filesystem>

namespace {

// A new file beside path, under a name of its own, removed again unless it
// is moved into place. Not QTemporaryFile: that keeps its file open until it
// is destroyed, and Windows moves no file that is open without sharing.
class AsideFile {
public:
    bool create(const QString& path, DurableFile& out, std::string* why)
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QString name = path
                + QStringLiteral(".%1").arg(
                    QRandomGenerator::global()->generate() & 0xFFFFFF, 6, 16, QLatin1Char('0'));
            bool exists = false;
            if (out.create(name.toStdString(), why, &exists)) {
                m_name = name;
                return true;
            }
            if (!exists)
                return false;
        }
        return false;
    }
    const QString& name() const { return m_name; }
    void keep() { m_name.clear(); }
    ~AsideFile()
    {
        if (!m_name.isEmpty()) {
            std::error_code ignored;
            std::filesystem::remove(NativePath::of(m_name.toStdString()), ignored);
        }
    }

private:
    QString m_name;
};

} // namespace

PedalResult<> writeFileAtomically(
    const QString& path, const QByteArray& bytes, const std::function<PedalResult<>()>& beforeRename)
{
    // The new file is made beside the path and renamed over the path itself:
    // a link found there is replaced, never written through, so a folder
    // cannot send the bytes to a file elsewhere (QSaveFile would follow it).
    std::string why;
    AsideFile aside; // after out is closed, removed unless moved into place
    DurableFile out;
    if (!aside.create(path, out, &why) || !out.write(bytes.constData(), std::size_t(bytes.size()), &why)
        || !out.sync(&why) || !out.close(&why))
        return PedalError::onFile(
            path, QString::fromStdString(why.empty() ? std::string("no free name beside it") : why));
    // As QSaveFile does: the file keeps its permissions (a new one, or one
    // that replaces a link, gets the usual ones).
    const QFileInfo old(path);
    QFile::setPermissions(aside.name(),
        old.exists() && !old.isSymLink()
            ? old.permissions()
            : QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    if (beforeRename)
        if (PedalResult<> before = beforeRename(); !before)
            return before;
    // Onto an existing file too, which a plain rename refuses on Windows.
    if (!FileReplace::replace(aside.name().toStdString(), path.toStdString(), &why))
        return PedalError::onFile(path, QString::fromStdString(why));
    aside.keep();
    return {};
}
