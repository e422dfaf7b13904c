#include "common/appfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

QStringList& ruleFolders()
{
    static QStringList folders = AppFiles::defaultUdevRuleFolders();
    return folders;
}

} // namespace

QString AppFiles::programDir()
{
    // Qt knows this path only once a QCoreApplication exists.
    return QCoreApplication::applicationDirPath();
}

QString AppFiles::settingsFile(const QString& programDir)
{
    const QString chosen = qEnvironmentVariable(SettingsDirVariable);
    if (!chosen.isEmpty())
        return QDir(chosen).filePath(SettingsFileName);
    const QString local = programDir + '/' + SettingsFileName;
    const bool system = inSystemPrefix(programDir);
    if (!system) {
        const QFileInfo file(local);
        const bool localUsable = file.exists() ? file.isWritable() : QFileInfo(programDir).isWritable();
        if (localUsable)
            return local;
    }
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // Without a home there is no user folder either: a portable copy keeps the
    // old place, where a write simply fails; an installed one keeps nothing.
    if (config.isEmpty())
        return system ? QString() : local;
    return config + '/' + UserFolderName + '/' + SettingsFileName;
}

QString AppFiles::settingsFile()
{
    return settingsFile(programDir());
}

QString AppFiles::userDataFolder()
{
    const QString chosen = qEnvironmentVariable(DataDirVariable);
    if (!chosen.isEmpty())
        return QDir::cleanPath(chosen);
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        return {};
    return data + '/' + UserFolderName;
}

QStringList AppFiles::firmwareContainerPlaces(const QString& programDir)
{
    const QString tail = QString(FirmwareFolderName) + '/' + FirmwareFileName;
    QStringList places { programDir + '/' + tail };
    const QString data = userDataFolder();
    if (!data.isEmpty())
        places << data + '/' + tail;
    return places;
}

QStringList AppFiles::firmwareContainerPlaces()
{
    return firmwareContainerPlaces(programDir());
}

QString AppFiles::firmwareContainer(const QString& programDir)
{
    for (const QString& place : firmwareContainerPlaces(programDir)) {
        // A folder that happens to bear the container's name is passed over.
        if (QFileInfo(place).isFile())
            return place;
    }
    return {};
}

QString AppFiles::firmwareContainer()
{
    return firmwareContainer(programDir());
}

QStringList AppFiles::udevRuleFolders()
{
    return ruleFolders();
}

void AppFiles::setUdevRuleFolders(const QStringList& folders)
{
    ruleFolders() = folders;
}

QString AppFiles::installedUdevRule()
{
    for (const QString& folder : ruleFolders()) {
        const QString rule = folder + '/' + UdevRuleFileName;
        if (QFileInfo(rule).isFile())
            return rule;
    }
    return {};
}
