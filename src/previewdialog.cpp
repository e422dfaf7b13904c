#include "previewdialog.h"

#include "actions/folderlisting.h"
#include "ui_previewdialog.h"

#include "common/appfiles.h"
#include "common/shownname.h"
#include "inspect/decibeltext.h"
#include "inspect/irinspection.h"
#include "inspect/irinspector.h"
#include "inspect/irplot.h"
#include "noticebox.h"

#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QTimer>

#include <algorithm>
#include <cmath>

PreviewDialog::PreviewDialog(int slot, const QString& slotName, const QString& path, QWidget* parent)
    : QDialog(parent)
    , ui(new Ui_PreviewDialog)
    , m_slot(slot)
    , m_slotName(slotName)
{
    ui->setupUi(this);
    ui->loadButton->setText(QStringLiteral("Load into slot %1").arg(slot));
    m_onPedal = slotName;
    showPedal();
    loadSettings();
    // Window-wide, so that the arrows step from the first moment, whichever
    // widget has the focus (a focused button would move the focus instead).
    auto* previous = new QShortcut(QKeySequence(Qt::Key_Left), this);
    connect(previous, &QShortcut::activated, this, &PreviewDialog::onPrevious);
    auto* next = new QShortcut(QKeySequence(Qt::Key_Right), this);
    connect(next, &QShortcut::activated, this, &PreviewDialog::onNext);

    // A click asks again after a refusal to replace; browsing does not.
    connect(ui->loadButton, &QPushButton::clicked, this, [this] {
        m_replaceDeclined = false;
        onLoad();
    });
    connect(ui->previousButton, &QPushButton::clicked, this, &PreviewDialog::onPrevious);
    connect(ui->nextButton, &QPushButton::clicked, this, &PreviewDialog::onNext);
    connect(ui->keepButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->cancelButton, &QPushButton::clicked, this, &PreviewDialog::reject);
    // Only the user's own choice is the wish; the file's channels may narrow what is shown.
    connect(ui->channelBox, &QComboBox::currentIndexChanged, this, [this] {
        m_channelWish = ui->channelBox->currentText();
        onPreparationChanged();
    });
    connect(ui->resampleBox, &QComboBox::currentIndexChanged, this, &PreviewDialog::onPreparationChanged);
    for (QCheckBox* box : { ui->trimBox, ui->fadeBox, ui->normalizeBox })
        connect(box, &QCheckBox::toggled, this, &PreviewDialog::onPreparationChanged);

    m_redraw = new QTimer(this);
    m_redraw->setSingleShot(true);
    m_redraw->setInterval(40);
    connect(m_redraw, &QTimer::timeout, this, &PreviewDialog::drawPlot);
    ui->plotLabel->installEventFilter(this);

    m_files = irFilesIn(QFileInfo(path).absolutePath());
    showFile(QFileInfo(path).absoluteFilePath());
    fitScreen();
}

// The first size: the form's own where the screen has room, the screen's
// free area less a margin where it has not (a small or scaled-up screen);
// the plot shrinks with the dialog.
void PreviewDialog::fitScreen()
{
    const QScreen* where = parentWidget() && parentWidget()->screen() ? parentWidget()->screen() : screen();
    if (!where)
        return;
    const QSize room = where->availableGeometry().size() - QSize(40, 80);
    resize(size().boundedTo(room).expandedTo(minimumSizeHint()));
}

PreviewDialog::~PreviewDialog()
{
    delete ui;
}

QStringList PreviewDialog::irFilesIn(const QString& folder)
{
    return FolderListing::irFiles(QFileInfo(folder).absoluteFilePath());
}

void PreviewDialog::setCurrent(const std::vector<float>& samples, const QString& name)
{
    m_current = samples;
    m_currentName = name;
    drawPlot();
}

void PreviewDialog::setOnPedal(const QString& name)
{
    m_onPedal = name;
    m_loading.clear();
    showPedal();
}

void PreviewDialog::setCanPutBack(bool canPutBack)
{
    m_canPutBack = canPutBack;
    showPedal();
}

void PreviewDialog::showPedal()
{
    QString text = QStringLiteral("On the pedal now: %1").arg(shownIrName(m_onPedal));
    if (!m_canPutBack && !m_loadedAny)
        text += QStringLiteral(" (not in the slot record: Cancel cannot put it back)");
    if (!m_loading.isEmpty())
        text += QStringLiteral(" (loading %1…)").arg(m_loading);
    ui->pedalLabel->setText(text);
}

void PreviewDialog::showFile(const QString& path)
{
    m_path = path;
    // What will be loaded: the file with the preparation chosen here.
    m_shown = IrInspector::inspect(path, options());
    if (offerChannels(m_shown.channels))
        m_shown = IrInspector::inspect(path, options());
    const IrInspection& ir = m_shown;
    const int index = int(m_files.indexOf(path));
    ui->fileLabel->setText(index >= 0 ? QStringLiteral("%1  (%2 of %3 in %4)")
                                            .arg(QFileInfo(path).fileName())
                                            .arg(index + 1)
                                            .arg(m_files.size())
                                            .arg(QDir::toNativeSeparators(QFileInfo(path).absolutePath()))
                                      : QFileInfo(path).fileName());
    ui->previousButton->setEnabled(index > 0);
    ui->nextButton->setEnabled(index >= 0 && index + 1 < m_files.size());
    ui->loadButton->setEnabled(ir.accepted);
    ui->measuresLabel->setText(ir.accepted ? measures(ir) : ir.refusal);
    if (!ir.accepted) {
        ui->plotLabel->setPixmap(QPixmap());
        ui->plotLabel->setText(NoticeBox::refusedFileText(path, ir.refusal));
    }
}

// Drawn at the label's size in the screen's own pixels, so that it is sharp
// at any scale and costs no more than the pixels shown.
void PreviewDialog::drawPlot()
{
    if (!m_shown.accepted)
        return;
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(ui->plotLabel->size()) * ratio).toSize();
    if (pixels.isEmpty())
        return;
    IrPlot::Overlay overlay { QStringLiteral("slot %1 now: %2").arg(m_slot).arg(shownIrName(m_currentName)),
        m_current };
    QImage image = IrPlot::render(m_shown, m_current.empty() ? nullptr : &overlay, pixels);
    image.setDevicePixelRatio(ratio);
    ui->plotLabel->setPixmap(QPixmap::fromImage(image));
}

void PreviewDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Keys reach a window only once it is active: a dialog opened from a menu
    // is not always made active by the desktop.
    activateWindow();
    raise();
    drawPlot();
}

// The plot's label resized (the dialog resized, or its layout settled):
// drawn again once it holds still, not for each step of a drag.
bool PreviewDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->plotLabel && event->type() == QEvent::Resize)
        m_redraw->start();
    return QDialog::eventFilter(watched, event);
}

QString PreviewDialog::measures(const IrInspection& ir)
{
    const QString channels = ir.channels == 1 ? QStringLiteral("mono")
        : ir.channels == 2                    ? QStringLiteral("stereo")
                                              : QStringLiteral("%1 channels").arg(ir.channels);
    const QString clipped = ir.clippedSamples == 0 ? QStringLiteral("none")
        : ir.clippedSamples == 1                   ? QStringLiteral("1 sample")
                                                   : QStringLiteral("%1 samples").arg(ir.clippedSamples);
    QStringList lines;
    lines << QStringLiteral("File: %1 ms, %2 Hz, %3 bit, %4")
                 .arg(ir.lengthMs(), 0, 'f', 1)
                 .arg(ir.sampleRate)
                 .arg(ir.bitsPerSample)
                 .arg(channels);
    lines << QStringLiteral("The pedal keeps: the first %1 ms, %2 % of the sound")
                 .arg(ir.keptMs(), 0, 'f', 1)
                 .arg(ir.energyShare * 100.0, 0, 'f', 1);
    lines << QStringLiteral("Peak: %1 in the file, %2 on the pedal")
                 .arg(DecibelText::level(ir.peakBefore), DecibelText::level(ir.peakAfter));
    lines << QStringLiteral("Clipped: %1").arg(clipped);
    lines << QStringLiteral("Loudness: %1").arg(DecibelText::value(ir.loudnessDb));
    lines << QStringLiteral("Silence before the impulse: %1 ms").arg(ir.leadingSilenceMs, 0, 'f', 1);
    if (ir.options.isDefault()) {
        lines << QStringLiteral("Preparation: none (the plain conversion)");
        return lines.join(QLatin1Char('\n'));
    }
    QStringList steps;
    if (ir.options.channel != IrPrepOptions::Channel::Left || ir.channels > 1)
        steps << (ir.options.channel == IrPrepOptions::Channel::Mix   ? QStringLiteral("channels mixed")
                : ir.options.channel == IrPrepOptions::Channel::Right ? QStringLiteral("right channel")
                                                                      : QStringLiteral("left channel"));
    if (ir.options.resample == IrPrepOptions::Resample::Hq)
        steps << QStringLiteral("high-quality resampling");
    if (ir.options.trim)
        steps << QStringLiteral("silence trimmed (%1 ms)").arg(ir.trimmedMs, 0, 'f', 1);
    if (ir.options.fade)
        steps << QStringLiteral("end faded");
    if (ir.options.normalize && std::isfinite(ir.loudnessDb))
        steps << QStringLiteral("level %1%2")
                     .arg(DecibelText::value(ir.gainDb),
                         ir.gainLimited ? QStringLiteral(" (held at full scale)") : QString());
    lines << QStringLiteral("Preparation: %1").arg(steps.join(QStringLiteral(", ")));
    if (ir.specified.available)
        lines << QStringLiteral("Without it: loudness %1, peak %2")
                     .arg(DecibelText::value(ir.specified.loudnessDb),
                         DecibelText::level(ir.specified.peakAfter));
    return lines.join(QLatin1Char('\n'));
}

// A slot whose IR the record does not know cannot get it back: the first
// load asks before it replaces it.
bool PreviewDialog::mayReplace()
{
    if (m_canPutBack || m_replaceAgreed)
        return true;
    if (m_replaceDeclined)
        return false;
    NoticeBox box(QMessageBox::Warning, "Notice",
        QStringLiteral("%1 in slot %2 is not in the slot record: once it is replaced, it cannot be put back.")
            .arg(m_onPedal)
            .arg(m_slot),
        QMessageBox::Ok | QMessageBox::Cancel, this);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("Replace"));
    box.setDefaultButton(QMessageBox::Cancel);
    m_replaceAgreed = box.exec() == QMessageBox::Ok;
    m_replaceDeclined = !m_replaceAgreed;
    return m_replaceAgreed;
}

void PreviewDialog::onLoad()
{
    if (!mayReplace())
        return;
    m_loadedAny = true;
    m_loading = QFileInfo(m_path).completeBaseName();
    ui->keepButton->setText(QStringLiteral("&Keep"));
    showPedal();
    emit loadRequested(m_slot, m_path);
}

void PreviewDialog::onPrevious()
{
    step(-1);
}

void PreviewDialog::onNext()
{
    step(+1);
}

// Browsing loads straight away, so that the user hears each IR through the
// pedal; the pedal's transfers run while the plot is drawn.
void PreviewDialog::step(int delta)
{
    const int index = int(m_files.indexOf(m_path)) + delta;
    if (index < 0 || index >= m_files.size())
        return;
    showFile(m_files.at(index));
    if (ui->loadButton->isEnabled())
        onLoad();
    drawPlot();
}

// The arrows that reach the dialog itself (no widget in focus took them).
void PreviewDialog::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Left:
        step(-1);
        return;
    case Qt::Key_Right:
        step(+1);
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

// Only this way out asks for a restore; the Keep button calls accept, which leaves the last load
// in the slot.
void PreviewDialog::reject()
{
    if (m_loadedAny)
        emit restoreRequested(m_slot);
    QDialog::reject();
}

void PreviewDialog::onPreparationChanged()
{
    saveSettings();
    showFile(m_path);
    drawPlot();
}

void PreviewDialog::loadSettings()
{
    QSettings settings(AppFiles::settingsFile(), QSettings::IniFormat);
    const auto pick = [](QComboBox* box, const QString& value) {
        const int index = box->findText(value);
        box->setCurrentIndex(index >= 0 ? index : 0);
    };
    m_channelWish = settings.value(ChannelKey, "left").toString();
    pick(ui->channelBox, m_channelWish);
    pick(ui->resampleBox, settings.value(ResampleKey, "spec").toString());
    ui->trimBox->setChecked(settings.value(TrimKey, false).toBool());
    ui->fadeBox->setChecked(settings.value(FadeKey, false).toBool());
    ui->normalizeBox->setChecked(settings.value(NormalizeKey, false).toBool());
}

void PreviewDialog::saveSettings() const
{
    QSettings settings(AppFiles::settingsFile(), QSettings::IniFormat);
    settings.setValue(ChannelKey, m_channelWish);
    settings.setValue(ResampleKey, ui->resampleBox->currentText());
    settings.setValue(TrimKey, ui->trimBox->isChecked());
    settings.setValue(FadeKey, ui->fadeBox->isChecked());
    settings.setValue(NormalizeKey, ui->normalizeBox->isChecked());
}

bool PreviewDialog::offerChannels(int channels)
{
    const bool two = channels == 2;
    const QString before = ui->channelBox->currentText();
    const QSignalBlocker quiet(ui->channelBox);
    if (auto* model = qobject_cast<QStandardItemModel*>(ui->channelBox->model()))
        for (int i = 0; i < ui->channelBox->count(); ++i)
            if (ui->channelBox->itemText(i) != QLatin1String("left"))
                model->item(i)->setEnabled(two);
    const int wished = ui->channelBox->findText(two ? m_channelWish : QStringLiteral("left"));
    ui->channelBox->setCurrentIndex(std::max(wished, 0));
    return ui->channelBox->currentText() != before;
}

IrPrepOptions PreviewDialog::options() const
{
    IrPrepOptions options;
    // The item texts double as the names these parsers read, so the form and the parsers must
    // agree on the words.
    IrPrepOptions::channelFromName(ui->channelBox->currentText().toStdString(), options.channel);
    IrPrepOptions::resampleFromName(ui->resampleBox->currentText().toStdString(), options.resample);
    options.trim = ui->trimBox->isChecked();
    options.fade = ui->fadeBox->isChecked();
    options.normalize = ui->normalizeBox->isChecked();
    return options;
}
