#include "common/appfiles.h"

#include <QDir>
#include <QFileInfo>

bool AppFiles::inSystemPrefix(const QString& programDir)
{
    static const char* const prefixes[]
        = { "/usr", "/opt", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32" };
    // The folder as given and as resolved: a link into /usr counts, and so
    // does /usr reached through a link.
    QStringList forms { QDir::cleanPath(programDir) };
    const QString canonical = QFileInfo(programDir).canonicalFilePath();
    if (!canonical.isEmpty())
        forms << canonical;
    for (const QString& form : forms) {
        for (const char* prefix : prefixes) {
            const QString p = QString::fromLatin1(prefix);
            if (form == p || form.startsWith(p + '/'))
                return true;
        }
    }
    return false;
}

QStringList AppFiles::defaultUdevRuleFolders()
{
    return { "/usr/lib/udev/rules.d", "/lib/udev/rules.d", "/etc/udev/rules.d" };
}

QString AppFiles::accessAdvice(AdviceForm form)
{
    const QString rule = installedUdevRule();
    if (form == AdviceForm::Sentences)
        return rule.isEmpty()
            ? QString("Install the udev rule from %1 (see the README), "
                      "then unplug the pedal and plug it in again.")
                  .arg(UdevRuleSource)
            : QString("The udev rule is installed (%1): unplug the pedal and plug it in again.").arg(rule);
    return rule.isEmpty()
        ? QStringLiteral("install the udev rule (README, \"With a real pedal\"), "
                         "then unplug the pedal and plug it in again")
        : QStringLiteral("the udev rule is installed (%1); unplug the pedal and plug it in again").arg(rule);
}
