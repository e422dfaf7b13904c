#pragma once

#include <QString>
#include <QStringList>

// Where the program keeps its one setting and looks for its firmware
// container. A portable copy (or a build folder) keeps both next to the
// program, as it always has; an installed copy, whose folder the user may not
// write, keeps the setting in the user's config folder and also looks for the
// container in the user's data folder. The editor's windows and the command
// line use these same answers.
class AppFiles {
public:
    static constexpr const char* SettingsFileName = "setting.ini";
    static constexpr const char* LastFilePathKey = "LastFilePath";
    // Folder under the user's config and data folders.
    static constexpr const char* UserFolderName = "lp07-editor";
    static constexpr const char* FirmwareFolderName = "Fireware";
    static constexpr const char* FirmwareFileName = "LP07.mr";

    // The settings file: "setting.ini" next to the program when it is there
    // and writable, or when it is not there yet and the program's folder is
    // writable; otherwise …/lp07-editor/setting.ini in the user's config folder.
    static QString settingsFile(const QString& programDir);
    static QString settingsFile();

    // The places the firmware container is looked for, in order: next to the
    // program, then in the user's data folder.
    static QStringList firmwareContainerPlaces(const QString& programDir);
    static QStringList firmwareContainerPlaces();

    // The first of those places that holds a file; empty when none does.
    static QString firmwareContainer(const QString& programDir);
    static QString firmwareContainer();

private:
    static QString programDir();
};
