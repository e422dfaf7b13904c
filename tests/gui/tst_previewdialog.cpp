// The preview's picture and its size, without a pedal: every curve inside its
// axes, and the dialog on a small or scaled-up screen. The screen is the
// offscreen platform's, sized by LP07_TEST_SCREEN ("1366x768") and scaled by
// QT_SCALE_FACTOR, both set by the CTest run.
#include "common/appfiles.h"
#include "inspect/irinspector.h"
#include "inspect/irplot.h"
#include "irfilebuilder.h"
#include "irfixtures.h"
#include "previewdialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>

class TestPreviewDialog : public QObject {
    Q_OBJECT

private slots:
    void curvesInsideAxes_data();
    void curvesInsideAxes();
    void fitsTheScreen();
    void channelChoiceFollowsTheFile();
    void silenceReadsAsInspectSaysIt();

public:
    QString settingsDir() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

void TestPreviewDialog::curvesInsideAxes_data()
{
    QTest::addColumn<int>("frames");
    QTest::newRow("46 ms: all of it kept") << 2048;
    QTest::newRow("1 s") << 44100;
    QTest::newRow("10 s") << 441000;
}

// Of the response plot's columns right of its legend, nearly every one shows
// each curve between the plot's top and bottom: a curve below the floor is
// drawn on it, not cut off.
void TestPreviewDialog::curvesInsideAxes()
{
    QFETCH(int, frames);
    const QString path = m_dir.filePath(QStringLiteral("ir%1.wav").arg(frames));
    QVERIFY(irfixtures::writeWav(path, 3, frames));
    const IrInspection ir = IrInspector::inspect(path);
    QVERIFY(ir.accepted);
    const QImage image = IrPlot::render(ir);
    if (const QByteArray shot = qgetenv("LP07_TEST_SHOT"); !shot.isEmpty())
        image.save(QString::fromLocal8Bit(shot) + QStringLiteral(".%1.png").arg(frames));
    const QRect area = IrPlot::responseArea().toRect();

    auto near = [](QRgb pixel, QColor colour) {
        return std::abs(qRed(pixel) - colour.red()) < 40 && std::abs(qGreen(pixel) - colour.green()) < 40
            && std::abs(qBlue(pixel) - colour.blue()) < 40;
    };
    // Right of the legend box in the lower left corner.
    const int firstColumn = area.left() + 450;
    // The pedal's curve lies on top; the file's runs under it where they meet.
    const QColor pedal(230, 97, 1);
    const QColor file(31, 119, 180);
    for (const QList<QColor>& colours : { QList<QColor> { pedal }, QList<QColor> { file, pedal } }) {
        int seen = 0;
        int columns = 0;
        for (int x = firstColumn; x < area.right() - 2; ++x) {
            ++columns;
            for (int y = area.top(); y <= area.bottom(); ++y) {
                const QRgb pixel = image.pixel(x, y);
                if (std::any_of(colours.begin(), colours.end(), [&](QColor c) { return near(pixel, c); })) {
                    ++seen;
                    break;
                }
            }
        }
        QVERIFY2(seen >= columns * 98 / 100,
            qPrintable(QStringLiteral("%1 of %2 columns show the curve %3")
                           .arg(seen)
                           .arg(columns)
                           .arg(colours.first().name())));
    }
}

// The whole dialog, its buttons and its preparation row on the screen; the
// plot drawn in the screen's own pixels.
void TestPreviewDialog::fitsTheScreen()
{
    const QString path = m_dir.filePath(QStringLiteral("cab.wav"));
    QVERIFY(irfixtures::writeWav(path, 5));
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect room = screen->availableGeometry();
    qInfo("screen %dx%d logical, device pixel ratio %.2f", room.width(), room.height(),
        screen->devicePixelRatio());

    PreviewDialog dialog(1, QStringLiteral("A15 1x12"), path);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY2(room.contains(dialog.frameGeometry()),
        qPrintable(QStringLiteral("dialog %1x%2 at %3,%4")
                       .arg(dialog.frameGeometry().width())
                       .arg(dialog.frameGeometry().height())
                       .arg(dialog.frameGeometry().x())
                       .arg(dialog.frameGeometry().y())));
    QVERIFY(dialog.minimumSizeHint().width() <= room.width()
        && dialog.minimumSizeHint().height() <= room.height());
    QList<QWidget*> parts { dialog.findChild<QGroupBox*>("prepareBox") };
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
        parts.append(button);
    for (QWidget* part : parts) {
        const QRect where(part->mapToGlobal(QPoint(0, 0)), part->size());
        QVERIFY2(part->isVisible() && room.contains(where), qPrintable(part->objectName()));
    }

    auto* plot = dialog.findChild<QLabel*>("plotLabel");
    QTRY_VERIFY(!plot->pixmap().isNull());
    const QPixmap picture = plot->pixmap();
    QCOMPARE(picture.devicePixelRatio(), screen->devicePixelRatio());
    // As many pixels as the label shows (the picture keeps its aspect).
    const QSize pixels = plot->size() * screen->devicePixelRatio();
    QVERIFY2(picture.width() >= pixels.width() - 2 || picture.height() >= pixels.height() - 2,
        qPrintable(QStringLiteral("%1x%2 for %3x%4")
                       .arg(picture.width())
                       .arg(picture.height())
                       .arg(pixels.width())
                       .arg(pixels.height())));
    QVERIFY(picture.width() <= pixels.width() + 1 && picture.height() <= pixels.height() + 1);

    if (const QByteArray shot = qgetenv("LP07_TEST_SHOT"); !shot.isEmpty())
        dialog.grab().save(QString::fromLocal8Bit(shot));
}

namespace {

bool writeBytes(const QString& path, const irfiletest::Bytes& bytes)
{
    return irfixtures::writeFile(
        path, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
}

bool offered(QComboBox* box, const QString& text)
{
    auto* model = qobject_cast<QStandardItemModel*>(box->model());
    const int index = box->findText(text);
    return model && index >= 0 && model->item(index)->isEnabled();
}

} // namespace

// Only a file with two channels has a right channel or two to mix: a mono
// file is shown as it is (left), and the choice comes back for the next
// stereo file.
void TestPreviewDialog::channelChoiceFollowsTheFile()
{
    QTemporaryDir folder;
    std::vector<float> stereo;
    for (int i = 0; i < 400; ++i) {
        stereo.push_back(i == 10 ? 0.5f : 0.0f);
        stereo.push_back(i == 10 ? -0.25f : 0.0f);
    }
    QVERIFY(irfixtures::writeWav(folder.filePath("a-mono.wav"), 1));
    QVERIFY(writeBytes(
        folder.filePath("b-stereo.wav"), irfiletest::simpleWav(3, 2, 44100, 32, irfiletest::floats(stereo))));
    QSettings(AppFiles::settingsFile(), QSettings::IniFormat).setValue(PreviewDialog::ChannelKey, "mix");

    PreviewDialog dialog(1, QStringLiteral("A15 1x12"), folder.filePath("a-mono.wav"));
    auto* channel = dialog.findChild<QComboBox*>("channelBox");
    auto* measures = dialog.findChild<QLabel*>("measuresLabel");
    auto* load = dialog.findChild<QPushButton*>("loadButton");
    QVERIFY(offered(channel, "left"));
    QVERIFY(!offered(channel, "mix"));
    QVERIFY(!offered(channel, "right"));
    QCOMPARE(channel->currentText(), QStringLiteral("left"));
    QVERIFY2(load->isEnabled(), qPrintable(measures->text()));

    dialog.findChild<QPushButton*>("nextButton")->click();
    QVERIFY(offered(channel, "mix"));
    QVERIFY(offered(channel, "right"));
    QCOMPARE(channel->currentText(), QStringLiteral("mix"));
    QVERIFY2(measures->text().contains("channels mixed"), qPrintable(measures->text()));
}

// Silence has no level: the preview writes it as the inspector and the plot do.
void TestPreviewDialog::silenceReadsAsInspectSaysIt()
{
    const QString path = m_dir.filePath(QStringLiteral("silent.wav"));
    QVERIFY(writeBytes(
        path, irfiletest::simpleWav(1, 1, 44100, 16, irfiletest::pcm16(std::vector<int>(500, 0)))));
    PreviewDialog dialog(1, QStringLiteral("A15 1x12"), path);
    const QString text = dialog.findChild<QLabel*>("measuresLabel")->text();
    QVERIFY2(
        text.contains(QStringLiteral("Peak: silent in the file, silent on the pedal")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Loudness: silent")), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("inf")), qPrintable(text));
}

// The screen is set before the application starts: the offscreen platform
// reads it from a file named on its command line. Qt splits that line at
// every colon, a drive's too: on Windows the file is named relative to the
// working folder, in a folder of this run's own there.
int main(int argc, char** argv)
{
#ifdef Q_OS_WIN
    QTemporaryDir config(QStringLiteral("screen-XXXXXX"));
#else
    QTemporaryDir config;
#endif
    const QByteArray size = qgetenv("LP07_TEST_SCREEN");
    if (!size.isEmpty()) {
        const QList<QByteArray> wh = size.split('x');
        QFile file(config.filePath("screen.json"));
        if (wh.size() != 2 || !file.open(QIODevice::WriteOnly))
            return 2;
        file.write("{ \"screens\": [ { \"name\": \"test\", \"x\": 0, \"y\": 0, \"width\": " + wh[0]
            + ", \"height\": " + wh[1] + ", \"logicalDpi\": 96 } ] }");
        file.close();
#ifdef Q_OS_WIN
        const QString named = QDir::current().relativeFilePath(file.fileName());
#else
        const QString named = file.fileName();
#endif
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + named.toLocal8Bit());
    }
    QApplication app(argc, argv);
    TestPreviewDialog test;
    // The preview keeps its choices in a settings file: this run's own.
    qputenv("LP07_SETTINGS_DIR", test.settingsDir().toLocal8Bit());
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_previewdialog.moc"
