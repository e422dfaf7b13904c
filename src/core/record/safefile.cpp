#include "record/safefile.h"

#include "common/localpath.h"
#include "platform/nativepath.h"

std::filesystem::path SafeFile::systemPath(const QString& path)
{
    return NativePath::of(LocalPath::bytes(path));
}

bool SafeFile::read(
    const QString& path, QByteArray& bytes, QString* error, qint64 maxSize, const QString& confineTo)
{
    RegularFile::Options options;
    options.maxSize = maxSize < 0 ? 0 : std::uint64_t(maxSize);
    if (!confineTo.isEmpty())
        options.confineTo = systemPath(confineTo);
    RegularFile file;
    if (file.open(systemPath(path), options)) {
        bytes.resize(qsizetype(file.size()));
        if (file.readAt(0, bytes.data(), std::size_t(bytes.size())))
            return true;
    }
    bytes.clear();
    if (error)
        *error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(file.errorText()));
    return false;
}
