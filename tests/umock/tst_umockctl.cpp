// lp07ctl through the real libusb-1.0 and an emulated usbfs node
// (vpedal-umockdev): status and an import, as on a real pedal.
#include "ctlrun.h"
#include "irfixtures.h"
#include "processwait.h"
#include "vpedal.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Starts lp07ctl through a shell. umockdev stands in for the kernel's uevent
// socket with one named after its descriptor's number, so two programs that
// run at once must not open it on the same number: with moreDescriptors the
// program starts with 16 more open, and the two never bind the same name.
void startCtl(QProcess& program, const QStringList& arguments, bool moreDescriptors)
{
    QString script = QStringLiteral("exec \"$0\" \"$@\"");
    for (int fd = 3; moreDescriptors && fd <= 18; ++fd)
        script += QStringLiteral(" %1</dev/null").arg(fd);
    program.start(
        QStringLiteral("/bin/bash"), QStringList { "-c", script, QStringLiteral(LP07CTL_PATH) } + arguments);
}

} // namespace

class TestUmockCtl : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void statusAndImport();
    void pluggedInLate();
    void twoAtOnce_data();
    void twoAtOnce();
};

void TestUmockCtl::initTestCase()
{
    // The pedal lives in vpedal-umockdev's process; lp07ctl inherits the
    // preload that shows it the emulated node.
    QVERIFY2(qEnvironmentVariableIsSet("UMOCKDEV_DIR") && vpedal::loaded(),
        "run through vpedal-umockdev with VPEDAL_CONTROL set");
    QCOMPARE(vpedal::command("reset"), std::string());
}

void TestUmockCtl::statusAndImport()
{
    ctlrun::Run r = ctlrun::run({ "status", "--json" });
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QJsonObject status = QJsonDocument::fromJson(r.out).object();
    QCOMPARE(status.value("mode").toString(), QStringLiteral("application"));
    QCOMPARE(status.value("product").toString(), QStringLiteral("LP07"));
    QCOMPARE(status.value("slots").toArray().at(1).toObject().value("name").toString(),
        QStringLiteral("A15 1x12"));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString wav = dir.filePath(QStringLiteral("usbfs take.wav"));
    QVERIFY(irfixtures::writeWav(wav, 7));
    r = ctlrun::run({ "import", "3", wav, "--json" });
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const QJsonObject imported = QJsonDocument::fromJson(r.out).object();
    QCOMPARE(imported.value("slots").toArray().at(2).toObject().value("name").toString(),
        QStringLiteral("usbfs take"));

    // What the pedal keeps: the name, and the samples the readers make of the file.
    const QJsonObject state
        = QJsonDocument::fromJson(QByteArray::fromStdString(vpedal::command("state"))).object();
    QJsonObject stored;
    for (const QJsonValue& ir : state.value("irs").toArray())
        if (ir.toObject().value("slot").toInt() == 2)
            stored = ir.toObject();
    QCOMPARE(stored.value("name").toString(), QStringLiteral("usbfs take"));
    QString expected;
    for (unsigned int word : irfixtures::expectedSamples(wav))
        expected += QStringLiteral("%1").arg(word, 6, 16, QLatin1Char('0'));
    QCOMPARE(stored.value("samples").toString(), expected);
    QCOMPARE(vpedal::violations(), 0);
}

// The real libusb's hot-plug through udev: `devices --watch` sees the pedal
// leave and come back, and `wait` ends once it is plugged in.
void TestUmockCtl::pluggedInLate()
{
    QProcess watch;
    watch.start(QStringLiteral(LP07CTL_PATH), { "devices", "--watch", "--json" });
    auto nextEvent = [&watch] {
        QDeadlineTimer deadline(15000);
        while (!watch.canReadLine() && !deadline.hasExpired())
            watch.waitForReadyRead(50);
        return QJsonDocument::fromJson(watch.readLine()).object().value("event").toString();
    };
    QCOMPARE(nextEvent(), QStringLiteral("arrived"));
    QCOMPARE(vpedal::command("unplug"), std::string());
    QCOMPARE(nextEvent(), QStringLiteral("left"));

    QProcess wait;
    wait.start(QStringLiteral(LP07CTL_PATH), { "wait", "--timeout", "20" });
    QVERIFY(wait.waitForStarted());
    QTest::qWait(700);
    QCOMPARE(wait.state(), QProcess::Running);
    QCOMPARE(vpedal::command("plug"), std::string());
    QVERIFY(processwait::finished(wait, 20000));
    QVERIFY2(wait.exitCode() == 0, wait.readAllStandardError().constData());
    // wait opens umockdev's stand-in for the uevent socket on the same
    // descriptor number as watch and takes its name, so watch sees no more
    // uevents. Started through startCtl with more descriptors, watch sees the
    // arrival, but ThreadSanitizer then reports vpedal-umockdev's plug (its
    // control thread adding the device through umockdev's preload) against
    // umockdev's own thread accepting a client's connection.
    if (nextEvent() != QStringLiteral("arrived"))
        QSKIP("devices --watch lost its umockdev uevent socket's name to lp07ctl wait (same descriptor "
              "number); lp07ctl wait does see the pedal plugged in again");

    watch.terminate();
    QVERIFY(processwait::finished(watch, 10000));
    QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
    QCOMPARE(watch.exitCode(), 0);
    QCOMPARE(vpedal::violations(), 0);
}

void TestUmockCtl::twoAtOnce_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("status") << QStringList { "status" };
    QTest::newRow("import") << QStringList { "import", "2", "WAV" };
}

// Two programs that open the pedal at the same moment: one has it, the other
// says that it is in use, whichever of them comes first to each step of the
// open (the other's detach of the kernel's driver, its claim).
void TestUmockCtl::twoAtOnce()
{
    QFETCH(QStringList, arguments);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString wav = dir.filePath(QStringLiteral("both.wav"));
    QVERIFY(irfixtures::writeWav(wav, 3));
    arguments.replaceInStrings(QStringLiteral("WAV"), wav);

    constexpr int Pairs = 15;
    int firstWon = 0;
    int oneAfterTheOther = 0;
    for (int pair = 0; pair < Pairs; ++pair) {
        // Both through the shell, so that neither has a head start.
        QProcess programs[2];
        for (int i = 0; i < 2; ++i)
            startCtl(programs[i], arguments, i == 1);
        int exits[2];
        QString errs[2];
        for (int i = 0; i < 2; ++i) {
            QVERIFY(processwait::finished(programs[i], 60000));
            exits[i] = programs[i].exitCode();
            errs[i] = QString::fromLocal8Bit(programs[i].readAllStandardError());
            QVERIFY2(programs[i].exitStatus() == QProcess::NormalExit,
                qPrintable(QStringLiteral("pair %1: program %2 crashed: %3").arg(pair).arg(i).arg(errs[i])));
        }
        const int winner = exits[0] == 0 ? 0 : 1;
        const int other = 1 - winner;
        QVERIFY2(exits[winner] == 0,
            qPrintable(QStringLiteral("pair %1: %2 / %3").arg(pair).arg(errs[0], errs[1])));
        // Both done: one had ended before the other opened (a busy machine).
        if (exits[other] == 0) {
            ++oneAfterTheOther;
            continue;
        }
        QVERIFY2(exits[other] == 4 && errs[other].contains(QLatin1String("is in use by another program")),
            qPrintable(QStringLiteral("pair %1, exit %2: %3").arg(pair).arg(exits[other]).arg(errs[other])));
        firstWon += winner == 0;
    }
    qInfo("of %d pairs, the program started first had the pedal in %d, the second in %d; %d ran one after "
          "the other",
        Pairs, firstWon, Pairs - firstWon - oneAfterTheOther, oneAfterTheOther);

    // The pedal holds what the one that had it loaded, and saw no broken protocol.
    if (arguments.first() == QLatin1String("import")) {
        const QJsonObject state
            = QJsonDocument::fromJson(QByteArray::fromStdString(vpedal::command("state"))).object();
        QString name;
        for (const QJsonValue& ir : state.value("irs").toArray())
            if (ir.toObject().value("slot").toInt() == 1)
                name = ir.toObject().value("name").toString();
        QCOMPARE(name, QStringLiteral("both"));
    }
    QCOMPARE(vpedal::violations(), 0);
}

QTEST_GUILESS_MAIN(TestUmockCtl)
#include "tst_umockctl.moc"
