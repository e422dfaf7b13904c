// What a reader of outside files is handed: FIFOs without a writer, devices,
// directories, links out of a folder, huge files. Each is refused without
// blocking; and a file is replaced, never written through a link.
#include "platform/regularfile.h"
#include "record/atomicwrite.h"
#include "record/safefile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

void put(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

class TestSafeFile : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_folder; // the confining folder, with one file and links in it

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_folder = m_dir.filePath(QStringLiteral("backup"));
        QVERIFY(QDir().mkpath(m_folder + QStringLiteral("/sub")));
        put(m_folder + QStringLiteral("/file.wav"), "inside");
        put(m_dir.filePath(QStringLiteral("secret")), "outside");
        QVERIFY(::mkfifo(QFile::encodeName(m_folder + QStringLiteral("/fifo.wav")).constData(), 0600) == 0);
        QVERIFY(
            QFile::link(m_folder + QStringLiteral("/file.wav"), m_folder + QStringLiteral("/sibling.wav")));
        QVERIFY(QFile::link(QStringLiteral("../file.wav"), m_folder + QStringLiteral("/sub/up.wav")));
        QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("secret")), m_folder + QStringLiteral("/out.wav")));
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), m_folder + QStringLiteral("/null.wav")));
        QVERIFY(
            QFile::link(m_folder + QStringLiteral("/fifo.wav"), m_folder + QStringLiteral("/tofifo.wav")));
        QVERIFY(QFile::link(m_folder + QStringLiteral("/gone"), m_folder + QStringLiteral("/dangling.wav")));
    }

    void read_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("confined");
        QTest::addColumn<qint64>("maxSize");
        QTest::addColumn<QString>("refusal"); // empty: read, "inside" or "outside"
        QTest::addColumn<QByteArray>("bytes");

        const qint64 any = 1 << 20;
        QTest::newRow("regular") << "file.wav" << true << any << QString() << QByteArray("inside");
        QTest::newRow("link to a sibling")
            << "sibling.wav" << true << any << QString() << QByteArray("inside");
        QTest::newRow("relative link up, still inside")
            << "sub/up.wav" << true << any << QString() << QByteArray("inside");
        QTest::newRow("link out, confined")
            << "out.wav" << true << any << "a link to a file outside its folder" << QByteArray();
        QTest::newRow("link out, not confined")
            << "out.wav" << false << any << QString() << QByteArray("outside");
        QTest::newRow("dot-dot out, confined")
            << "../secret" << true << any << "a link to a file outside its folder" << QByteArray();
        QTest::newRow("FIFO without a writer")
            << "fifo.wav" << false << any << "not a regular file (a FIFO)" << QByteArray();
        QTest::newRow("link to a FIFO")
            << "tofifo.wav" << true << any << "not a regular file (a FIFO)" << QByteArray();
        QTest::newRow("device") << "null.wav" << false << any << "not a regular file (a device)"
                                << QByteArray();
        QTest::newRow("directory") << "sub" << false << any << "not a regular file (a directory)"
                                   << QByteArray();
        QTest::newRow("missing") << "none.wav" << false << any << "no such file" << QByteArray();
        QTest::newRow("dangling link") << "dangling.wav" << true << any << "no such file" << QByteArray();
        QTest::newRow("over the limit") << "file.wav" << false << qint64(5) << "too large" << QByteArray();
        QTest::newRow("at the limit")
            << "file.wav" << false << qint64(6) << QString() << QByteArray("inside");
    }

    // A FIFO with no writer would block open() for ever: the test would
    // hang instead of failing, which ctest's timeout turns into a failure.
    void read()
    {
        QFETCH(QString, name);
        QFETCH(bool, confined);
        QFETCH(qint64, maxSize);
        QFETCH(QString, refusal);
        QFETCH(QByteArray, bytes);
        const QString path = m_folder + QLatin1Char('/') + name;
        const PedalResult<QByteArray> read = SafeFile::read(path, maxSize, confined ? m_folder : QString());
        if (refusal.isEmpty()) {
            QVERIFY2(read, qPrintable(read.error().userText()));
            QCOMPARE(*read, bytes);
        } else {
            QVERIFY(!read);
            QCOMPARE(read.error().userText(), path + QStringLiteral(": ") + refusal);
            QCOMPARE(read.error().path(), path);
            QCOMPARE(read.error().kind(), PedalError::Kind::FileRefused);
        }
    }

    void readsParts()
    {
        RegularFile file;
        QVERIFY(file.open(SafeFile::systemPath(m_folder + QStringLiteral("/file.wav"))));
        QCOMPARE(file.size(), std::uint64_t(6));
        char part[3] = {};
        QVERIFY(file.readAt(2, part, 3));
        QCOMPARE(QByteArray(part, 3), QByteArray("sid"));
        QVERIFY(!file.readAt(4, part, 3)); // past the end
        QCOMPARE(file.problem(), RegularFile::Problem::ReadFailed);
    }

    // A link where the file goes is replaced by the file; what it pointed to
    // keeps its bytes.
    void replacesLinkInsteadOfWritingThrough()
    {
        const QString target = m_dir.filePath(QStringLiteral("victim"));
        put(target, "precious");
        const QString link = m_folder + QStringLiteral("/manifest.json");
        QVERIFY(QFile::link(target, link));
        PedalResult<> written = writeFileAtomically(link, "new");
        QVERIFY2(written, qPrintable(written.error().userText()));
        QCOMPARE(contents(target), QByteArray("precious"));
        QVERIFY(!QFileInfo(link).isSymLink());
        QCOMPARE(contents(link), QByteArray("new"));
        // The same with a step before the rename.
        QVERIFY(QFile::remove(link));
        QVERIFY(QFile::link(target, link));
        written = writeFileAtomically(link, "newer", [] { return PedalResult<>(); });
        QVERIFY2(written, qPrintable(written.error().userText()));
        QCOMPARE(contents(target), QByteArray("precious"));
        QCOMPARE(contents(link), QByteArray("newer"));
    }
};

QTEST_GUILESS_MAIN(TestSafeFile)
#include "tst_safefile.moc"
