#include "actions/irreading.h"

#include "inspect/irinspector.h"
#include "usb/datainfo.h"
#include "usb/irname.h"

#include <QFileInfo>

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
    // The readers take a path, so the bytes are hashed on either side of
    // the reading: a file that changed meanwhile gives no words whose hash
    // the record would get wrong.
    const QString before = SlotRecord::fileSha256(path);
    r.inspection = IrInspector::inspect(path, options);
    if (!r.inspection.accepted) {
        r.error = PedalError(PedalError::Kind::FileRefused, r.inspection.refusal);
        return r;
    }
    const QString after = SlotRecord::fileSha256(path);
    if (before.isEmpty() || before != after) {
        r.error
            = PedalError(PedalError::Kind::FileRefused, QStringLiteral("the file changed while it was read"));
        r.inspection.accepted = false;
        r.inspection.refusal = r.error.userText();
        return r;
    }
    r.load.action = action;
    r.load.source = QFileInfo(path).absoluteFilePath();
    r.load.sourceSha256 = after;
    r.load.options = QString::fromStdString(options.toString());
    r.load.name = pedalNameOfFile(path);
    r.load.words = r.inspection.words;
    r.load.words.resize(SlotRecord::Words, 0);
    return r;
}
