#include "common/appfiles.h"

#include <QDir>
#include <QFileInfo>

// An installed copy lives under Program Files, which only an administrator
// writes (Qt may still call the folder writable: it looks at attributes, not
// at the folder's permissions); a portable copy anywhere else.
bool AppFiles::inSystemPrefix(const QString& programDir)
{
    QStringList forms { QDir::cleanPath(QDir::fromNativeSeparators(programDir)) };
    const QString canonical = QFileInfo(programDir).canonicalFilePath();
    if (!canonical.isEmpty())
        forms << canonical;
    for (const char* variable : { "ProgramFiles", "ProgramFiles(x86)", "ProgramW6432" }) {
        const QString prefix = QDir::cleanPath(QDir::fromNativeSeparators(qEnvironmentVariable(variable)));
        if (prefix.isEmpty() || prefix == QLatin1String("."))
            continue;
        for (const QString& form : forms) {
            if (form.compare(prefix, Qt::CaseInsensitive) == 0
                || form.startsWith(prefix + '/', Qt::CaseInsensitive))
                return true;
        }
    }
    return false;
}

// Windows has no udev: nothing is looked for.
QStringList AppFiles::defaultUdevRuleFolders()
{
    return {};
}

// Windows gives a pedal to one program at a time, and libusb reaches it
// through the HID driver Windows installs for it, or WinUSB.
QString AppFiles::accessAdvice(AdviceForm form)
{
    if (form == AdviceForm::Sentences)
        return QStringLiteral(
            "Close any other program that uses it. The pedal needs the HID driver that Windows "
            "installs for it (or WinUSB): if the Device Manager shows another driver for it, put "
            "that one back, then unplug the pedal and plug it in again.");
    return QStringLiteral(
        "close any other program that uses it; the pedal needs the HID driver Windows installs for "
        "it (or WinUSB), then unplug the pedal and plug it in again");
}
