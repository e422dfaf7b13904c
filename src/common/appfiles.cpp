#include "common/appfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString AppFiles::programDir()
{
    return QCoreApplication::applicationDirPath();
}

QString AppFiles::settingsFile(const QString& programDir)
{
    const QString local = programDir + '/' + SettingsFileName;
    const QFileInfo file(local);
    const bool localUsable = file.exists() ? file.isWritable() : QFileInfo(programDir).isWritable();
    if (localUsable)
        return local;
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // Without a home there is no user folder either: keep the old place, where
    // a write simply fails and the choice is not remembered.
    if (config.isEmpty())
        return local;
    return config + '/' + UserFolderName + '/' + SettingsFileName;
}

QString AppFiles::settingsFile()
{
    return settingsFile(programDir());
}

QStringList AppFiles::firmwareContainerPlaces(const QString& programDir)
{
    const QString tail = QString(FirmwareFolderName) + '/' + FirmwareFileName;
    QStringList places { programDir + '/' + tail };
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!data.isEmpty())
        places << data + '/' + UserFolderName + '/' + tail;
    return places;
}

QStringList AppFiles::firmwareContainerPlaces()
{
    return firmwareContainerPlaces(programDir());
}

QString AppFiles::firmwareContainer(const QString& programDir)
{
    for (const QString& place : firmwareContainerPlaces(programDir)) {
        if (QFileInfo(place).isFile())
            return place;
    }
    return {};
}

QString AppFiles::firmwareContainer()
{
    return firmwareContainer(programDir());
}
