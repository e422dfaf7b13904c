// Cross-check against sox: WAV files written by sox in the layouts it uses
// (plain, extensible, float, 8-bit unsigned, with a comment chunk) must give
// exactly the left-channel samples that sox itself decodes, cut to 24 bits.
#include "irfile/cwavfile.h"
#include "processwait.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

class TestWavSox : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_sox;

    bool sox(const QStringList& args)
    {
        QProcess p;
        p.start(m_sox, args);
        if (!processwait::finished(p, 30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            qWarning() << "sox" << args << "failed:" << p.readAllStandardError();
            return false;
        }
        return true;
    }

private slots:
    void initTestCase();
    void decodedLikeSox_data();
    void decodedLikeSox();
};

void TestWavSox::initTestCase()
{
    m_sox = QStandardPaths::findExecutable("sox");
    // A failure here stops the run before any row is tried.
    QVERIFY2(!m_sox.isEmpty(), "sox is needed (scripts/setup installs it)");
    QVERIFY(m_dir.isValid());
}

void TestWavSox::decodedLikeSox_data()
{
    QTest::addColumn<QStringList>("format");
    QTest::addColumn<QString>("length");
    QTest::addColumn<bool>("viaFloat");

    const QStringList mono { "-c", "1" };
    const QStringList stereo { "-c", "2" };
    // At 44100 Hz, 0.1 s is 4410 frames, more than the 2048 words compared; the 0.02 s of the next
    // row is 882 and so also tests the zeros after the end.
    QTest::newRow("16-bit mono") << (QStringList { "-b", "16" } + mono) << "0.1" << false;
    QTest::newRow("16-bit stereo, short") << (QStringList { "-b", "16" } + stereo) << "0.02" << false;
    QTest::newRow("8-bit stereo") << (QStringList { "-b", "8" } + stereo) << "0.1" << false;
    QTest::newRow("24-bit mono, extensible") << (QStringList { "-b", "24" } + mono) << "0.1" << false;
    QTest::newRow("24-bit stereo, plain")
        << (QStringList { "-t", "wavpcm", "-b", "24" } + stereo) << "0.1" << false;
    QTest::newRow("32-bit int stereo, extensible")
        << (QStringList { "-b", "32", "-e", "signed-integer" } + stereo) << "0.1" << false;
    QTest::newRow("32-bit float stereo") << (QStringList { "-b", "24" } + stereo) << "0.1" << true;
    QTest::newRow("16-bit mono with comment")
        << (QStringList { "--comment", "data taken in a small room", "-b", "16" } + mono) << "0.03" << false;
}

void TestWavSox::decodedLikeSox()
{
    QFETCH(QStringList, format);
    QFETCH(QString, length);
    QFETCH(bool, viaFloat);

    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_').replace(',', '_');
    QString wav = m_dir.filePath(tag + ".wav");
    // Noise on the left, a sweep on the right: the channels never agree.
    QVERIFY(sox(QStringList { "-D", "-n", "-r", "44100" } + format
        + QStringList { wav, "synth", length, "whitenoise", "sine", "200-4000", "vol", "0.8" }));
    if (viaFloat) {
        // Floats made from 24-bit samples decode to whole 24-bit values.
        const QString floatWav = m_dir.filePath(tag + "-float.wav");
        QVERIFY(sox({ "-D", wav, "-e", "floating-point", "-b", "32", floatWav }));
        wav = floatWav;
    }
    const QString raw = m_dir.filePath(tag + ".raw");
    // -D turns dither off, since added noise would break the exact comparison; remix 1 keeps the
    // left channel, leaving 4 bytes per frame.
    QVERIFY(sox({ "-D", wav, "-t", "raw", "-e", "signed-integer", "-b", "32", "-L", raw, "remix", "1" }));

    QFile rawFile(raw);
    QVERIFY(rawFile.open(QIODevice::ReadOnly));
    const QByteArray decoded = rawFile.readAll();
    const int frames = decoded.size() / 4;
    QVERIFY(frames > 0);

    std::vector<unsigned int> expected(2048, 0);
    for (int i = 0; i < frames && i < 2048; ++i) {
        quint32 s;
        std::memcpy(&s, decoded.constData() + 4 * i, 4);
        // The unsigned shift keeps the top 24 bits and leaves the upper byte zero: 0xFF123456
        // becomes 0x00FF1234. The lowest integer, 0x80000000, becomes 0x800000 and stays so for
        // integer files.
        expected[i] = s >> 8;
        // A float of exactly -1.0 meets the pedal's limit rule.
        if (viaFloat && expected[i] == 0x800000u)
            expected[i] = 0x800009u;
    }

    CWavFile file;
    QVERIFY(file.OpenIRFile(wav.toStdString()));
    // The count covers the whole file, 4410 frames in the 0.1 s rows, not the 2048 converted.
    QCOMPARE(file.frameCount(), quint32(frames));
    // Prefilled with ones so that the zeros after a short file must be written by GetIRData and
    // cannot be left over.
    std::vector<unsigned int> words(2048, 0xFFFFFFFFu);
    QVERIFY(file.GetIRData(words.data(), 4));
    for (int i = 0; i < 2048; ++i) {
        if (words[i] != expected[i])
            QFAIL(qPrintable(
                QString("frame %1: %2, sox %3").arg(i).arg(words[i], 6, 16).arg(expected[i], 6, 16)));
    }
}

QTEST_GUILESS_MAIN(TestWavSox)
#include "tst_wavsox.moc"
