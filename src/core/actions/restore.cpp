#include "actions/restore.h"

#include "actions/backup.h"
#include "actions/irreading.h"
#include "record/safefile.h"
#include "record/wavwriter.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <set>

namespace {

// Far above a manifest or a kept WAV (2048 words: 6 KiB).
constexpr qint64 MaxBackupFileSize = 1 << 20;

} // namespace

Restore::Plan Restore::check(const QString& folderPath)
{
    Plan plan;
    auto refuseWith = [&](const PedalError& error) {
        plan.error = error;
        plan.loads.clear();
        plan.notes.clear();
        return plan;
    };
    auto refuse
        = [&](const QString& text) { return refuseWith(PedalError(PedalError::Kind::FileRefused, text)); };
    const QDir folder(folderPath);
    // A backup folder is outside input: every file is read from the folder
    // itself (a link out of it is refused) and only if it is a regular file
    // (a FIFO would block the read for ever).
    const QString manifestPath = folder.filePath(QLatin1String(Backup::ManifestName));
    const PedalResult<QByteArray> manifestBytes
        = SafeFile::read(manifestPath, MaxBackupFileSize, folder.path());
    if (!manifestBytes)
        return refuseWith(manifestBytes.error());
    const QJsonObject manifest = QJsonDocument::fromJson(*manifestBytes).object();
    if (manifest.value(QLatin1String("version")).toInt() != Backup::ManifestVersion)
        return refuse(QStringLiteral("%1: not a backup's manifest").arg(manifestPath));

    std::set<int> listed;
    for (const QJsonValue& value : manifest.value(QLatin1String("slots")).toArray()) {
        const QJsonObject o = value.toObject();
        const int slot = o.value(QLatin1String("slot")).toInt();
        const QString state = o.value(QLatin1String("state")).toString();
        const QString name = o.value(QLatin1String("name")).toString();
        if (slot < 1 || slot > SlotRecord::UserSlots)
            return refuse(QStringLiteral("%1: a slot that is not 1 to 3").arg(manifestPath));
        // Which of two entries is the backup's is not known: neither is loaded.
        if (!listed.insert(slot).second)
            return refuse(QStringLiteral("%1: slot %2 is listed twice").arg(manifestPath).arg(slot));
        // A slot that held its factory IR or an unknown one has no WAV: it
        // stays as it is now, which may be an IR worth more than a clear.
        if (state != QLatin1String("kept")) {
            plan.notes.append(
                QStringLiteral("slot %1: no IR in the backup (%2); left as it is").arg(slot).arg(name));
            continue;
        }
        // The name as the pedal will store it, so that the record agrees
        // with the pedal after the restore.
        const QString stored = IrReading::pedalName(name);
        if (stored.isEmpty())
            return refuse(QStringLiteral("%1: slot %2 has no name").arg(manifestPath).arg(slot));
        // The manifest names a file in its own folder, nothing else.
        const QString wav = Backup::safeFileName(o.value(QLatin1String("file")).toString());
        const QString wavPath = folder.filePath(wav);
        SlotRecord::Load load { QStringLiteral("restore"), o.value(QLatin1String("source")).toString(),
            o.value(QLatin1String("sourceSha256")).toString(), o.value(QLatin1String("options")).toString(),
            stored, {} };
        const PedalResult<QByteArray> wavBytes = SafeFile::read(wavPath, MaxBackupFileSize, folder.path());
        if (!wavBytes)
            return refuseWith(PedalError(wavBytes.error()).embed({}, QStringLiteral("; nothing restored")));
        if (!WavWriter::readMono24(*wavBytes, SlotRecord::SampleRate, load.words)
            || load.words.size() != std::size_t(SlotRecord::Words)
            || SlotRecord::wordsSha256(load.words) != o.value(QLatin1String("wordsSha256")).toString())
            return refuse(QStringLiteral("%1: not the words the backup kept for slot %2; nothing restored")
                              .arg(wavPath)
                              .arg(slot));
        plan.loads.push_back(SlotChange::loadRequest(slot, load));
    }
    return plan;
}
