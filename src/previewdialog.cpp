#include "previewdialog.h"
#include "ui_previewdialog.h"

#include "common/appfiles.h"
#include "inspect/irinspection.h"
#include "inspect/irinspector.h"
#include "inspect/irplot.h"

#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPixmap>
#include <QRegularExpression>
#include <QSettings>

#include <algorithm>
#include <cmath>

namespace {

QString dbText(double linear)
{
    if (linear <= 0)
        return QStringLiteral("-inf");
    const double db = 20 * std::log10(linear);
    // No "-0.0".
    return QString::number(std::abs(db) < 0.05 ? 0.0 : db, 'f', 1);
}

QString signedDb(double db)
{
    const double shown = std::round(db * 10.0) / 10.0;
    return (shown > 0 ? QStringLiteral("+") : QString())
        + QString::number(shown == 0.0 ? 0.0 : shown, 'f', 1);
}

QString loudnessText(double db)
{
    return std::isfinite(db) ? signedDb(db) : QStringLiteral("-inf");
}

// Name order as a person reads it, and as a file manager lists a folder: case
// ignored and runs of digits compared as numbers, so "cab 2" comes before
// "cab 10". (QCollator's numeric mode needs a locale that the C locale lacks.)
bool namesInOrder(const QString& a, const QString& b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i;
            qsizetype ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            const QString na = a.mid(i, ei - i).remove(QRegularExpression("^0+"));
            const QString nb = b.mid(j, ej - j).remove(QRegularExpression("^0+"));
            if (na.size() != nb.size())
                return na.size() < nb.size();
            if (const int c = na.compare(nb); c != 0)
                return c < 0;
            i = ei;
            j = ej;
            continue;
        }
        const QChar ca = a[i].toCaseFolded();
        const QChar cb = b[j].toCaseFolded();
        if (ca != cb)
            return ca < cb;
        ++i;
        ++j;
    }
    if ((a.size() - i) != (b.size() - j))
        return (a.size() - i) < (b.size() - j);
    // Names equal but for case: a fixed order all the same.
    return a < b;
}

} // namespace

PreviewDialog::PreviewDialog(int slot, const QString& slotName, const QString& path, QWidget* parent)
    : QDialog(parent)
    , ui(new Ui_PreviewDialog)
    , m_slot(slot)
    , m_slotName(slotName)
{
    ui->setupUi(this);
    ui->loadButton->setText(QStringLiteral("Load into slot %1 (replaces %2)").arg(slot).arg(slotName));
    loadSettings();

    connect(ui->loadButton, &QPushButton::clicked, this, &PreviewDialog::onLoad);
    connect(ui->previousButton, &QPushButton::clicked, this, &PreviewDialog::onPrevious);
    connect(ui->nextButton, &QPushButton::clicked, this, &PreviewDialog::onNext);
    connect(ui->keepButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->cancelButton, &QPushButton::clicked, this, &PreviewDialog::reject);
    for (QComboBox* box : { ui->channelBox, ui->resampleBox })
        connect(box, &QComboBox::currentIndexChanged, this, &PreviewDialog::onPreparationChanged);
    for (QCheckBox* box : { ui->trimBox, ui->fadeBox, ui->normalizeBox })
        connect(box, &QCheckBox::toggled, this, &PreviewDialog::onPreparationChanged);

    m_files = irFilesIn(QFileInfo(path).absolutePath());
    showFile(QFileInfo(path).absoluteFilePath());
}

PreviewDialog::~PreviewDialog()
{
    delete ui;
}

QStringList PreviewDialog::irFilesIn(const QString& folder)
{
    QDir dir(folder);
    QStringList names;
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Files | QDir::Readable)) {
        const QString suffix = entry.suffix().toLower();
        if (suffix == "wav" || suffix == "gir")
            names.append(entry.fileName());
    }
    std::sort(names.begin(), names.end(), namesInOrder);
    QStringList files;
    for (const QString& name : names)
        files.append(dir.absoluteFilePath(name));
    return files;
}

void PreviewDialog::setCurrent(const std::vector<float>& samples, const QString& name)
{
    m_current = samples;
    m_currentName = name;
    showFile(m_path);
}

void PreviewDialog::showFile(const QString& path)
{
    m_path = path;
    // What will be loaded: the file with the preparation chosen here.
    const IrInspection ir = IrInspector::inspect(path, options());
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

    if (!ir.accepted) {
        ui->plotLabel->setPixmap(QPixmap());
        ui->plotLabel->setText(QStringLiteral("The pedal cannot take this file."));
        ui->measuresLabel->setText(ir.refusal);
        return;
    }
    IrPlot::Overlay overlay { QStringLiteral("slot %1 now: %2").arg(m_slot).arg(m_currentName), m_current };
    const QImage image = IrPlot::render(ir, m_current.empty() ? nullptr : &overlay);
    ui->plotLabel->setPixmap(QPixmap::fromImage(
        image.scaled(ui->plotLabel->minimumSize(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    ui->measuresLabel->setText(measures(ir));
}

QString PreviewDialog::measures(const IrInspection& ir)
{
    const QString channels = ir.channels == 1 ? QStringLiteral("mono")
        : ir.channels == 2                    ? QStringLiteral("stereo")
                                              : QStringLiteral("%1 channels").arg(ir.channels);
    QString text = QStringLiteral("%1 Hz, %2 bit, %3, %4 ms. The pedal keeps %5 ms (%6 % of the energy); "
                                  "peak %7 dBFS before, %8 dBFS after; loudness %9 dB; clipped samples: %10; "
                                  "silence before the impulse %11 ms.")
                       .arg(ir.sampleRate)
                       .arg(ir.bitsPerSample)
                       .arg(channels)
                       .arg(ir.lengthMs(), 0, 'f', 1)
                       .arg(ir.keptMs(), 0, 'f', 1)
                       .arg(ir.energyShare * 100.0, 0, 'f', 1)
                       .arg(dbText(ir.peakBefore), dbText(ir.peakAfter), loudnessText(ir.loudnessDb))
                       .arg(ir.clippedSamples)
                       .arg(ir.leadingSilenceMs, 0, 'f', 1);
    if (ir.options.isDefault())
        return text;
    text += QStringLiteral(" Prepared (%1)").arg(QString::fromStdString(ir.options.toString()));
    if (ir.options.normalize && std::isfinite(ir.loudnessDb))
        text += QStringLiteral(", gain %1 dB%2")
                    .arg(signedDb(ir.gainDb),
                        ir.gainLimited ? QStringLiteral(", held at full scale") : QString());
    if (ir.specified.available)
        text += QStringLiteral("; unprepared: loudness %1 dB, peak %2 dBFS")
                    .arg(loudnessText(ir.specified.loudnessDb), dbText(ir.specified.peakAfter));
    return text + QLatin1Char('.');
}

void PreviewDialog::onLoad()
{
    m_loadedAny = true;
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

// Browsing loads straight away, so that the user hears each IR through the pedal.
void PreviewDialog::step(int delta)
{
    const int index = int(m_files.indexOf(m_path)) + delta;
    if (index < 0 || index >= m_files.size())
        return;
    showFile(m_files.at(index));
    if (ui->loadButton->isEnabled())
        onLoad();
}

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
}

void PreviewDialog::loadSettings()
{
    QSettings settings(AppFiles::settingsFile(), QSettings::IniFormat);
    const auto pick = [](QComboBox* box, const QString& value) {
        const int index = box->findText(value);
        box->setCurrentIndex(index >= 0 ? index : 0);
    };
    pick(ui->channelBox, settings.value(ChannelKey, "left").toString());
    pick(ui->resampleBox, settings.value(ResampleKey, "spec").toString());
    ui->trimBox->setChecked(settings.value(TrimKey, false).toBool());
    ui->fadeBox->setChecked(settings.value(FadeKey, false).toBool());
    ui->normalizeBox->setChecked(settings.value(NormalizeKey, false).toBool());
}

void PreviewDialog::saveSettings() const
{
    QSettings settings(AppFiles::settingsFile(), QSettings::IniFormat);
    settings.setValue(ChannelKey, ui->channelBox->currentText());
    settings.setValue(ResampleKey, ui->resampleBox->currentText());
    settings.setValue(TrimKey, ui->trimBox->isChecked());
    settings.setValue(FadeKey, ui->fadeBox->isChecked());
    settings.setValue(NormalizeKey, ui->normalizeBox->isChecked());
}

IrPrepOptions PreviewDialog::options() const
{
    IrPrepOptions options;
    IrPrepOptions::channelFromName(ui->channelBox->currentText().toStdString(), options.channel);
    IrPrepOptions::resampleFromName(ui->resampleBox->currentText().toStdString(), options.resample);
    options.trim = ui->trimBox->isChecked();
    options.fade = ui->fadeBox->isChecked();
    options.normalize = ui->normalizeBox->isChecked();
    return options;
}
