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
    static constexpr const char* SettingsDirVariable = "LP07_SETTINGS_DIR";
    // Folder under the user's config and data folders.
    static constexpr const char* UserFolderName = "lp07-editor";
    static constexpr const char* FirmwareFolderName = "Fireware";
    static constexpr const char* FirmwareFileName = "LP07.mr";
    static constexpr const char* DataDirVariable = "LP07_DATA_DIR";

    // The program's folder in the user's data folder (…/lp07-editor in
    // XDG_DATA_HOME or ~/.local/share; in AppData\Local on Windows): the slot
    // record and a firmware container of the user's. LP07_DATA_DIR, when set,
    // names it instead, as LP07_SETTINGS_DIR does the settings' folder: Qt
    // follows no XDG variable on Windows, so that is how each test run keeps a
    // folder of its own there. Empty without a data folder at all.
    static QString userDataFolder();

    // The settings file: "setting.ini" next to the program when it is there
    // and writable, or when it is not there yet and the program's folder is
    // writable; otherwise …/lp07-editor/setting.ini in the user's config folder.
    // A program in a system prefix never writes next to itself, even when it
    // could (run as root): it uses the config folder, or, without one, an empty
    // name (the choice is then not remembered).
    // LP07_SETTINGS_DIR, when set, names the folder that holds it instead: each
    // test run keeps a settings file of its own that way.
    static QString settingsFile(const QString& programDir);
    static QString settingsFile();

    // The places the firmware container is looked for, in order: next to the
    // program, then in the user's data folder.
    static QStringList firmwareContainerPlaces(const QString& programDir);
    static QStringList firmwareContainerPlaces();

    // The first of those places that holds a file; empty when none does.
    static QString firmwareContainer(const QString& programDir);
    static QString firmwareContainer();

    // The udev rule that lets a desktop user open the pedal, as the package
    // installs it and as the source tree carries it.
    static constexpr const char* UdevRuleFileName = "70-lp07-editor.rules";
    static constexpr const char* UdevRuleSource = "dist/70-lp07-editor.rules";

    // The folders udev reads rules from: the package's, the older package
    // place, the administrator's. A test points them elsewhere.
    static QStringList udevRuleFolders();
    static void setUdevRuleFolders(const QStringList& folders);

    // The installed rule's path, or empty when none of those folders holds it.
    // When it is there and the pedal still refuses this user, the pedal was
    // plugged in before the rule arrived: unplugging it and plugging it in
    // again applies the rule.
    static QString installedUdevRule();
    // The folders looked in until a test sets others; none on Windows.
    static QStringList defaultUdevRuleFolders();

    // What to do when a pedal is there but may not be opened: on Linux about
    // the udev rule (installed or not), on Windows about the driver the pedal
    // needs and another program holding it. Sentences for a window; a clause
    // to follow the session's error ("... may not open it: ") for the command line.
    enum class AdviceForm { Sentences, Clause };
    static QString accessAdvice(AdviceForm form);

    // Whether the folder lies in a prefix that the package manager or the
    // administrator owns (/usr with /usr/local, /opt, /bin, /sbin, /lib…; on
    // Windows, Program Files), where nothing a program writes at run time
    // belongs.
    static bool inSystemPrefix(const QString& programDir);

private:
    static QString programDir();
};
