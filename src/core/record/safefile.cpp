#include "record/safefile.h"

#include "common/localpath.h"
#include "platform/nativepath.h"

std::filesystem::path SafeFile::systemPath(const QString& path)
{
    return NativePath::of(LocalPath::bytes(path));
}

PedalResult<QByteArray> SafeFile::read(
    const QString& path, qint64 maxSize, const QString& confineTo, PedalError::Kind kind)
{
    RegularFile::Options options;
    options.maxSize = maxSize < 0 ? 0 : std::uint64_t(maxSize);
    if (!confineTo.isEmpty())
        options.confineTo = systemPath(confineTo);
    RegularFile file;
    if (file.open(systemPath(path), options)) {
        QByteArray bytes(qsizetype(file.size()), Qt::Uninitialized);
        if (file.readAt(0, bytes.data(), std::size_t(bytes.size())))
            return bytes;
    }
    return PedalError::onFile(path, QString::fromLocal8Bit(file.errorText()), kind);
}

PedalResult<> SafeFile::makeFolder(const QString& folder)
{
    // Not QDir::mkpath, which says only that it failed.
    std::error_code error;
    std::filesystem::create_directories(systemPath(folder), error);
    if (error)
        return PedalError::onFile(folder,
            QStringLiteral("cannot make the folder: %1")
                .arg(QString::fromLocal8Bit(error.message().c_str())));
    return {};
}
