// File names outside ASCII, replacing a file that exists and writing one to
// the disk: what the platform layer promises on every platform (Windows opens
// narrow names in its local code page and refuses to rename onto a file).
#include "irfile/irfileloader.h"
#include "platform/durablefile.h"
#include "platform/filereplace.h"
#include "platform/nativepath.h"
#include "record/atomicwrite.h"

#include "irfixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <filesystem>
#include <fstream>

class TestPlatformFiles : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString at(const QString& name) const { return m_dir.filePath(name); }
    static QByteArray contents(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void nativePaths_data();
    void nativePaths();
    void irFilesAtWidePaths_data();
    void irFilesAtWidePaths();
    void replaceOverExisting();
    void replaceRefused();
    void durableWrite();
};

void TestPlatformFiles::nativePaths_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("ascii") << QStringLiteral("plain.bin");
    QTest::newRow("latin letters") << QStringLiteral("Fïrmwäre ß.bin");
    QTest::newRow("outside any code page") << QStringLiteral("ИК € 音.bin");
    QTest::newRow("four-byte letter") << QStringLiteral("cab \U0001D11E.bin");
}

void TestPlatformFiles::nativePaths()
{
    QFETCH(QString, name);
    const QString path = at(name);
    QVERIFY(irfixtures::writeFile(path, "wide name"));
    const std::string utf8 = path.toStdString();

    std::FILE* f = NativePath::open(utf8, "rb");
    QVERIFY(f);
    char buffer[16] = {};
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, f);
    std::fclose(f);
    QCOMPARE(QByteArray(buffer, int(n)), QByteArray("wide name"));

    const std::filesystem::path native = NativePath::of(utf8);
    QVERIFY(std::filesystem::is_regular_file(native));
    std::ifstream in(native, std::ios::binary);
    std::string word;
    QVERIFY(in >> word);
    QCOMPARE(word, std::string("wide"));

    QVERIFY(!NativePath::open(at(name + ".missing").toStdString(), "rb"));
}

void TestPlatformFiles::irFilesAtWidePaths_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("gir");
    QTest::newRow("WAV") << QStringLiteral("Kabinett ü €.wav") << false;
    QTest::newRow(".Gir") << QStringLiteral("Шкаф 音.Gir") << true;
}

// Both readers, as an import and lp07ctl reach them, from a folder whose name
// is not ASCII either.
void TestPlatformFiles::irFilesAtWidePaths()
{
    QFETCH(QString, name);
    QFETCH(bool, gir);
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("Impulsantwörter")));
    const QString path = at(QStringLiteral("Impulsantwörter/") + name);
    QVERIFY(gir ? irfixtures::writeGir(path, { 0.5f, -0.25f, 0.125f }) : irfixtures::writeWav(path, 3));

    std::vector<unsigned int> words(IrFileLoader::BufferWords);
    std::string refusal;
    const IrFileLoader::Result result = IrFileLoader::load(path.toStdString(), words.data(), &refusal);
    QVERIFY2(IrFileLoader::accepted(result), refusal.c_str());
    QVERIFY(std::any_of(words.begin(), words.end(), [](unsigned w) { return w != 0; }));

    QVERIFY(!IrFileLoader::accepted(IrFileLoader::load(path.toStdString() + "x", words.data(), &refusal)));
    QCOMPARE(refusal, std::string("no such file"));
}

void TestPlatformFiles::replaceOverExisting()
{
    const QString from = at(QStringLiteral("new ü.tmp")), to = at(QStringLiteral("record ü.json"));
    QVERIFY(irfixtures::writeFile(to, "old"));
    QVERIFY(irfixtures::writeFile(from, "new"));
    std::string error;
    QVERIFY2(FileReplace::replace(from.toStdString(), to.toStdString(), &error), error.c_str());
    QCOMPARE(contents(to), QByteArray("new"));
    QVERIFY(!QFile::exists(from));

    // The record's own write goes the same way, with a step before the replace.
    bool stepRan = false;
    const PedalResult<> written = writeFileAtomically(to, "newer", [&] {
        stepRan = true;
        return PedalResult<>();
    });
    QVERIFY2(written, qPrintable(written.error().userText()));
    QVERIFY(stepRan);
    QCOMPARE(contents(to), QByteArray("newer"));
    QCOMPARE(QDir(m_dir.path()).entryList({ QStringLiteral("record*") }, QDir::Files).size(), 1);
}

void TestPlatformFiles::replaceRefused()
{
    const QString to = at(QStringLiteral("kept.json"));
    QVERIFY(irfixtures::writeFile(to, "kept"));
    std::string error;
    QVERIFY(!FileReplace::replace(at(QStringLiteral("absent")).toStdString(), to.toStdString(), &error));
    QVERIFY(!error.empty());
    QCOMPARE(contents(to), QByteArray("kept"));

    // A step that says no leaves the old file and no stray temporary one,
    // and its error is the write's.
    const PedalResult<> lost = writeFileAtomically(to, "lost",
        [] { return PedalResult<>(PedalError::onFile(QStringLiteral("other"), QStringLiteral("full"))); });
    QVERIFY(!lost);
    QCOMPARE(lost.error().userText(), QStringLiteral("other: full"));
    QCOMPARE(contents(to), QByteArray("kept"));
    QCOMPARE(QDir(m_dir.path()).entryList({ QStringLiteral("kept*") }, QDir::Files).size(), 1);
}

void TestPlatformFiles::durableWrite()
{
    const QString path = at(QStringLiteral("durable ß.bin"));
    QVERIFY(irfixtures::writeFile(path, "a longer old content"));
    const QByteArray bytes(300000, 'x');
    std::string error;
    DurableFile file;
    QVERIFY2(file.open(path.toStdString(), &error), error.c_str());
    QVERIFY2(file.write(bytes.constData(), std::size_t(bytes.size()), &error), error.c_str());
    QVERIFY2(file.sync(&error), error.c_str());
    QVERIFY2(file.close(&error), error.c_str());
    QVERIFY(!file.isOpen());
    QCOMPARE(contents(path), bytes);

    // Only an existing file is opened, and a closed one takes nothing.
    QVERIFY(!file.open(at(QStringLiteral("absent.bin")).toStdString(), &error));
    QVERIFY(!error.empty());
    QVERIFY(!file.write("x", 1, &error));
    QVERIFY(!file.sync(&error));
}

QTEST_GUILESS_MAIN(TestPlatformFiles)
#include "tst_platformfiles.moc"
