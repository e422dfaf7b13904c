#include "actions/irreading.h"

#include "inspect/irinspector.h"
#include "usb/datainfo.h"
#include "usb/irname.h"

#include "record/safefile.h"

#include <QFileInfo>

#include <filesystem>
#include <optional>

namespace {

// What changes when a file's bytes do: its size and the time of its last change.
struct FileStamp {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type changed;
    bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stamp(const QString& path)
{
    std::error_code error;
    const std::filesystem::path file = SafeFile::systemPath(path);
    FileStamp s;
    s.size = std::filesystem::file_size(file, error);
    if (error)
        return std::nullopt;
    s.changed = std::filesystem::last_write_time(file, error);
    if (error)
        return std::nullopt;
    return s;
}

} // namespace

QString IrReading::pedalName(const QString& name)
{
    // The pedal ends a name at its first NUL.
    const qsizetype nul = name.indexOf(QChar(0));
    return QString::fromUtf8(irNameBytes(nul < 0 ? name : name.left(nul), DataInfo::IrNameSize));
}

QString IrReading::pedalNameOfFile(const QString& path)
{
    return pedalName(irNameFromPath(path));
}

IrReading IrReading::read(const QString& path, const QString& action, const IrPrepOptions& options)
{
    IrReading r;
    // The readers take a path, so the file's size and time of change are
    // taken before its bytes are hashed and again after it was read: a file
    // that changed meanwhile gives no words whose hash the record would get
    // wrong. (A second hash would say the same and costs as much as the
    // first: seconds for a file of gigabytes, of which the reader takes the start.)
    const std::optional<FileStamp> before = stamp(path);
    const QString sha256 = SlotRecord::fileSha256(path);
    r.inspection = IrInspector::inspect(path, options);
    if (!r.inspection.accepted) {
        r.error = PedalError(PedalError::Kind::FileRefused, r.inspection.refusal);
        return r;
    }
    if (!before || sha256.isEmpty() || stamp(path) != before) {
        r.error
            = PedalError(PedalError::Kind::FileRefused, QStringLiteral("the file changed while it was read"));
        r.inspection.accepted = false;
        r.inspection.refusal = r.error.userText();
        return r;
    }
    r.load.action = action;
    r.load.source = QFileInfo(path).absoluteFilePath();
    r.load.sourceSha256 = sha256;
    r.load.options = QString::fromStdString(options.toString());
    r.load.name = pedalNameOfFile(path);
    r.load.words = r.inspection.words;
    r.load.words.resize(SlotRecord::Words, 0);
    return r;
}
