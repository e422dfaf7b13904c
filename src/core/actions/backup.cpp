#include "actions/backup.h"

#include "record/atomicwrite.h"
#include "record/safefile.h"
#include "record/wavwriter.h"
#include "usb/datainfo.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

QString Backup::safeFileName(const QString& name)
{
    QString safe;
    for (QChar c : name) {
        if (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('.')
            || c == QLatin1Char('(') || c == QLatin1Char(')'))
            safe += c;
        else if (!safe.endsWith(QLatin1Char('_')))
            safe += QLatin1Char('_');
    }
    // No hidden files, no "..", never empty.
    while (safe.startsWith(QLatin1Char('.')))
        safe.remove(0, 1);
    safe = safe.left(80);
    return safe.isEmpty() ? QStringLiteral("IR") : safe;
}

Backup::Result Backup::write(const QString& folder, const SlotRecord& record, const QStringList& pedalNames)
{
    Result result;
    if (PedalResult<> made = SafeFile::makeFolder(folder); !made) {
        result.error = made.error();
        return result;
    }
    QJsonArray slotList;
    for (int slot = 1; slot <= SlotRecord::UserSlots; ++slot) {
        Slot s;
        s.slot = slot;
        s.name = pedalNames.value(slot - 1);
        const SlotRecord::SlotView view = record.view(slot, s.name, DataInfo::getDefautIRName(slot - 1));
        QJsonObject o { { QStringLiteral("slot"), slot }, { QStringLiteral("name"), s.name } };
        if (view.kind == SlotRecord::SlotView::Kind::Known && view.held->isLoad()) {
            const SlotRecordEntry& e = *view.held;
            const PedalResult<std::vector<unsigned int>> words = record.words(e);
            if (!words) {
                result.error
                    = words.error().withContext(QStringLiteral("slot %1 (%2)").arg(slot).arg(s.name));
                return result;
            }
            s.file = QStringLiteral("slot%1-%2.wav").arg(slot).arg(safeFileName(s.name));
            if (const PedalResult<> written
                = WavWriter::writeMono24(QDir(folder).filePath(s.file), *words, SlotRecord::SampleRate);
                !written) {
                result.error = written.error().withContext(QStringLiteral("cannot write"));
                return result;
            }
            s.state = Slot::State::Kept;
            o[QStringLiteral("state")] = QStringLiteral("kept");
            o[QStringLiteral("file")] = s.file;
            o[QStringLiteral("wordsSha256")] = e.wordsSha256;
            o[QStringLiteral("source")] = e.source;
            o[QStringLiteral("sourceSha256")] = e.sourceSha256;
            o[QStringLiteral("options")] = e.options;
            o[QStringLiteral("time")] = e.time.toString(Qt::ISODateWithMs);
        } else if (view.known()) {
            s.state = Slot::State::Factory;
            o[QStringLiteral("state")] = QStringLiteral("factory");
        } else {
            s.state = Slot::State::Unknown;
            o[QStringLiteral("state")] = QStringLiteral("unknown");
        }
        result.done.push_back(s);
        slotList.append(o);
    }
    result.skipped = record.problems();
    const QJsonObject manifest { { QStringLiteral("version"), ManifestVersion },
        { QStringLiteral("slots"), slotList } };
    if (const PedalResult<> written = writeFileAtomically(
            QDir(folder).filePath(QLatin1String(ManifestName)), QJsonDocument(manifest).toJson());
        !written)
        result.error = written.error().withContext(QStringLiteral("cannot write"));
    return result;
}
