// Where the program keeps "setting.ini" and finds "Fireware/LP07.mr": next to
// itself when it can (a portable copy, a build folder), otherwise in the
// user's config and data folders.
#include "common/appfiles.h"

#include <QtTest>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// Creates the parent folders and a one-byte file, replacing earlier content. The result of
// mkpath() need not be checked, because opening the file fails if its folder is missing.
bool touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
}

// A setting written through QSettings at `path` is in that file afterwards
// (the write makes the folders on the way).
bool settingLandsIn(const QString& path)
{
    {
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue(AppFiles::LastFilePathKey, "/music/Room 57.wav");
    }
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll().contains("LastFilePath=/music/Room 57.wav");
}

} // namespace

class TestAppFiles : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void settingsFile_data();
    void settingsFile();
    void settingsFollowTheUsersConfigFolder();
    void settingsFolderFromTheEnvironment();
    void dataFolderFromTheEnvironment();
    void systemPrefix_data();
    void systemPrefix();
    void firmwareContainer_data();
    void firmwareContainer();
    void installedUdevRule_data();
    void installedUdevRule();

private:
    // Held by pointer so that each row can drop its folder and start with a new one.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_program;
    QString m_config;
    QString m_data;
};

void TestAppFiles::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_program = m_dir->filePath("bin");
    m_config = m_dir->filePath("config");
    m_data = m_dir->filePath("data");
    QVERIFY(QDir().mkpath(m_program));
    qputenv("XDG_CONFIG_HOME", m_config.toUtf8());
    qputenv("XDG_DATA_HOME", m_data.toUtf8());
#ifdef Q_OS_WIN
    // No XDG folders on Windows: the user's AppData is the place (under Wine
    // inside this build's own prefix); cleanup() takes the program's folder
    // out of it again.
    m_config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    m_data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    cleanup();
    m_dir = std::make_unique<QTemporaryDir>();
    m_program = m_dir->filePath("bin");
    QVERIFY(QDir().mkpath(m_program));
#endif
    // Each test run is given a settings folder of its own (and on Windows a
    // data folder); these cases choose without them.
    qunsetenv(AppFiles::SettingsDirVariable);
    qunsetenv(AppFiles::DataDirVariable);
}

void TestAppFiles::cleanup()
{
    QFile::setPermissions(m_program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_dir.reset();
#ifdef Q_OS_WIN
    for (const QString& user : { m_config, m_data })
        QDir(user + "/lp07-editor").removeRecursively();
#endif
}

void TestAppFiles::settingsFile_data()
{
    QTest::addColumn<bool>("folderWritable");
    QTest::addColumn<int>("existing"); // 0 none, 1 writable file, 2 read-only file
    QTest::addColumn<bool>("nextToProgram");
    QTest::addColumn<bool>("needsNonRoot");

    QTest::newRow("build folder, first choice") << true << 0 << true << false;
    QTest::newRow("portable copy with its setting") << true << 1 << true << false;
    // Root ignores permission bits, so the rows that depend on a refused write are marked to be
    // skipped for it.
    QTest::newRow("installed, folder not writable") << false << 0 << false << true;
    // Writing to an existing file needs no write permission on its folder, so this setting is
    // still used where it lies.
    QTest::newRow("setting placed writable in a locked folder") << false << 1 << true << true;
    QTest::newRow("read-only setting next to the program") << true << 2 << false << true;
}

void TestAppFiles::settingsFile()
{
    QFETCH(bool, folderWritable);
    QFETCH(int, existing);
    QFETCH(bool, nextToProgram);
    QFETCH(bool, needsNonRoot);
#ifdef Q_OS_UNIX
    if (needsNonRoot && geteuid() == 0)
        QSKIP("root may write anywhere; the install check runs this case as an unprivileged user");
#endif

#ifdef Q_OS_WIN
    if (!folderWritable)
        QSKIP("Windows writes into a folder whatever its read-only attribute; Program Files is the install "
              "check");
#endif
    const QString local = m_program + "/setting.ini";
    if (existing) {
        QVERIFY(touch(local));
        if (existing == 2)
            QVERIFY(QFile::setPermissions(local, QFile::ReadOwner));
    }
    if (!folderWritable)
        QVERIFY(QFile::setPermissions(m_program, QFile::ReadOwner | QFile::ExeOwner));

    const QString expected = nextToProgram ? local : m_config + "/lp07-editor/setting.ini";
    QCOMPARE(AppFiles::settingsFile(m_program), expected);
}

// A program folder that cannot be written (here one that does not exist, which
// holds for root too) sends the setting to the user's config folder, and a
// write through QSettings creates that folder.
void TestAppFiles::settingsFollowTheUsersConfigFolder()
{
    const QString program = m_dir->filePath("missing/bin");
    const QString path = AppFiles::settingsFile(program);
    QCOMPARE(path, m_config + "/lp07-editor/setting.ini");
    QVERIFY(settingLandsIn(path));

#ifndef Q_OS_WIN // the config folder follows HOME (AppData on Windows)
    qunsetenv("XDG_CONFIG_HOME");
    qputenv("HOME", m_dir->filePath("home").toUtf8());
    QCOMPARE(AppFiles::settingsFile(program), m_dir->filePath("home") + "/.config/lp07-editor/setting.ini");
#endif
}

// A folder named in the environment wins over both places, even over a setting
// next to the program; a write creates it. Set but empty, it names nothing.
void TestAppFiles::settingsFolderFromTheEnvironment()
{
    QVERIFY(touch(m_program + "/setting.ini"));
    const QString chosen = m_dir->filePath("chosen/run 1");
    qputenv(AppFiles::SettingsDirVariable, chosen.toUtf8());
    const QString path = AppFiles::settingsFile(m_program);
    QCOMPARE(path, chosen + "/setting.ini");
    QCOMPARE(AppFiles::settingsFile("/usr/bin"), path);
    QVERIFY(settingLandsIn(path));

    qputenv(AppFiles::SettingsDirVariable, "");
    QCOMPARE(AppFiles::settingsFile(m_program), m_program + "/setting.ini");
    qunsetenv(AppFiles::SettingsDirVariable);
}

// The data folder named in the environment holds the user's container in
// place of the data folder's; set but empty, it names nothing.
void TestAppFiles::dataFolderFromTheEnvironment()
{
    QCOMPARE(AppFiles::userDataFolder(), m_data + "/lp07-editor");
    const QString chosen = m_dir->filePath("chosen/run 1");
    qputenv(AppFiles::DataDirVariable, (chosen + "/").toUtf8());
    QCOMPARE(AppFiles::userDataFolder(), chosen);
    const QStringList places = AppFiles::firmwareContainerPlaces(m_program);
    QCOMPARE(places, QStringList({ m_program + "/Fireware/LP07.mr", chosen + "/Fireware/LP07.mr" }));
    QVERIFY(touch(places[1]));
    QCOMPARE(AppFiles::firmwareContainer(m_program), places[1]);

    qputenv(AppFiles::DataDirVariable, "");
    QCOMPARE(AppFiles::userDataFolder(), m_data + "/lp07-editor");
    qunsetenv(AppFiles::DataDirVariable);
}

void TestAppFiles::systemPrefix_data()
{
    QTest::addColumn<QString>("programDir");
    QTest::addColumn<bool>("system");

#ifdef Q_OS_WIN
    // Installed under Program Files (the test names where that is); a
    // portable copy anywhere else, the system's folders included.
    qputenv("ProgramFiles", "C:\\Program Files");
    qputenv("ProgramFiles(x86)", "C:\\Program Files (x86)");
    QTest::newRow("Program Files") << "C:/Program Files/LP07 Editor" << true;
    QTest::newRow("Program Files, other case and separators") << "c:\\PROGRAM FILES\\LP07 Editor" << true;
    QTest::newRow("Program Files (x86)") << "C:/Program Files (x86)/LP07 Editor" << true;
    QTest::newRow("a look-alike") << "C:/Program Files2/LP07 Editor" << false;
    QTest::newRow("a portable copy") << "D:/Tools/LP07 Editor" << false;
    QTest::newRow("/usr means nothing here") << "C:/usr/bin" << false;
    return;
#endif
    QTest::newRow("/usr/bin") << "/usr/bin" << true;
    QTest::newRow("/usr/local/bin") << "/usr/local/bin" << true;
    QTest::newRow("/opt") << "/opt/lp07-editor/bin" << true;
    QTest::newRow("/bin") << "/bin" << true;
    QTest::newRow("/usr/lib") << "/usr/lib/lp07-editor" << true;
    QTest::newRow("a look-alike") << "/usr2/bin" << false;
    QTest::newRow("opt inside a home") << "/home/u/opt/bin" << false;
    QTest::newRow("leaving /usr by ..") << "/usr/../home/u/bin" << false;
    QTest::newRow("a link into /usr/bin") << "link" << true;
}

// An installed program never writes next to itself, even when it could (run as
// root): the setting goes to the user's config folder.
void TestAppFiles::systemPrefix()
{
    QFETCH(QString, programDir);
    QFETCH(bool, system);
    // "link" is only a marker, because the data function runs before init() has made the temporary
    // folder. The real link is made here, and its target decides the result.
    if (programDir == "link") {
        programDir = m_dir->filePath("link");
        QVERIFY(QFile::link("/usr/bin", programDir));
    }
    const QString local = programDir + "/setting.ini";
    const QString path = AppFiles::settingsFile(programDir);
    // Outside the system prefixes the answer depends on whether the folder exists and is writable
    // on this machine, so either place is accepted.
    if (system)
        QCOMPARE(path, m_config + "/lp07-editor/setting.ini");
    else
        QVERIFY(path == local || path == m_config + "/lp07-editor/setting.ini");
}

void TestAppFiles::firmwareContainer_data()
{
    QTest::addColumn<bool>("nextToProgram");
    QTest::addColumn<bool>("inDataFolder");
    QTest::addColumn<int>("found"); // index into the places, -1 none

    QTest::newRow("next to the program") << true << false << 0;
    QTest::newRow("in the user's data folder") << false << true << 1;
    QTest::newRow("both: the program's own wins") << true << true << 0;
    QTest::newRow("nowhere") << false << false << -1;
}

void TestAppFiles::firmwareContainer()
{
    QFETCH(bool, nextToProgram);
    QFETCH(bool, inDataFolder);
    QFETCH(int, found);

    const QStringList places = AppFiles::firmwareContainerPlaces(m_program);
    QCOMPARE(
        places, QStringList({ m_program + "/Fireware/LP07.mr", m_data + "/lp07-editor/Fireware/LP07.mr" }));
    if (nextToProgram)
        QVERIFY(touch(places[0]));
    if (inDataFolder)
        QVERIFY(touch(places[1]));
    // A folder of that name is not a container.
    if (!nextToProgram)
        QVERIFY(QDir().mkpath(places[0]));

    QCOMPARE(AppFiles::firmwareContainer(m_program), found < 0 ? QString() : places[found]);
}

void TestAppFiles::installedUdevRule_data()
{
    QTest::addColumn<QStringList>("files"); // under the three folders a, b, c
    QTest::addColumn<QString>("found");

    QTest::newRow("none") << QStringList() << QString();
    QTest::newRow("the package's folder")
        << QStringList { "a/70-lp07-editor.rules" } << "a/70-lp07-editor.rules";
    QTest::newRow("the administrator's copy")
        << QStringList { "c/70-lp07-editor.rules" } << "c/70-lp07-editor.rules";
    QTest::newRow("another rule") << QStringList { "a/69-other.rules", "b/70-lp07-editor.rules.bak" }
                                  << QString();
    QTest::newRow("a folder of that name") << QStringList { "b/70-lp07-editor.rules/x" } << QString();
}

void TestAppFiles::installedUdevRule()
{
    QFETCH(QStringList, files);
    QFETCH(QString, found);
    const QStringList saved = AppFiles::udevRuleFolders();
#ifdef Q_OS_WIN
    QVERIFY(saved.isEmpty()); // no udev
#else
    QCOMPARE(saved, QStringList({ "/usr/lib/udev/rules.d", "/lib/udev/rules.d", "/etc/udev/rules.d" }));
#endif
    const QString root = m_dir->filePath("rules");
    AppFiles::setUdevRuleFolders({ root + "/a", root + "/b", root + "/c" });
    for (const QString& file : files)
        QVERIFY(touch(root + '/' + file));
    const QString rule = AppFiles::installedUdevRule();
    AppFiles::setUdevRuleFolders(saved);
    QCOMPARE(rule, found.isEmpty() ? QString() : root + '/' + found);
}

QTEST_GUILESS_MAIN(TestAppFiles)
#include "tst_appfiles.moc"
