#pragma once

#include "inspect/irinspection.h"
#include "irprep/irprepoptions.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <vector>

class QKeyEvent;
class QShowEvent;
class QTimer;
class Ui_PreviewDialog;

// "Load with preview…": shows what the pedal will keep of a file (the
// inspector's plot and measures, over the slot's current IR when that is
// known), the preparation choices, and loads the file, or its neighbours in
// its folder, into the slot. Loads are asked of the window (loadRequested),
// which sends them one at a time and tells the dialog what the pedal then
// holds (setOnPedal); Cancel asks it to put back what the slot held before
// the dialog opened (restoreRequested).
class PreviewDialog : public QDialog {
    Q_OBJECT
public:
    // Setting keys of the preparation choices, beside LastFilePath.
    static constexpr const char* ChannelKey = "PrepareChannel";
    static constexpr const char* ResampleKey = "PrepareResample";
    static constexpr const char* TrimKey = "PrepareTrim";
    static constexpr const char* FadeKey = "PrepareFade";
    static constexpr const char* NormalizeKey = "PrepareNormalize";

    PreviewDialog(int slot, const QString& slotName, const QString& path, QWidget* parent = nullptr);
    ~PreviewDialog() override;

    // The slot's current IR (the record's kept words as samples, full scale
    // 1.0), drawn over the new response; empty samples draw nothing.
    void setCurrent(const std::vector<float>& samples, const QString& name);

    // What the slot holds now, as the window knows it; shown as "On the pedal
    // now: NAME".
    void setOnPedal(const QString& name);
    QString onPedal() const { return m_onPedal; }
    // Whether Cancel can put back what the slot held when the dialog opened
    // (the slot record knows it). When it cannot, the first load asks first.
    void setCanPutBack(bool canPutBack);

    int slot() const { return m_slot; }
    QString path() const { return m_path; }
    // The files of the path's folder that Previous and Next walk, in name order.
    QStringList neighbours() const { return m_files; }
    bool loadedAny() const { return m_loadedAny; }
    // The preparation chosen in the form.
    IrPrepOptions options() const;

    // An IR file in the folder, found by name: a WAV or .Gir suffix, any case.
    static QStringList irFilesIn(const QString& folder);
    // The measures as short labelled lines.
    static QString measures(const IrInspection& ir);

signals:
    void loadRequested(int slot, const QString& path);
    void restoreRequested(int slot);

public slots:
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void onLoad();
    void onPrevious();
    void onNext();
    void onPreparationChanged();

private:
    void step(int delta);
    // Reads and measures the file; drawPlot() draws it.
    void showFile(const QString& path);
    void drawPlot();
    void fitScreen();
    bool mayReplace();
    void showPedal();
    void loadSettings();
    void saveSettings() const;
    // Offers right and mix only for a file with two channels, and chooses
    // the user's channel where the file has it (left where not); true when
    // the choice changed.
    bool offerChannels(int channels);

    Ui_PreviewDialog* ui;
    int m_slot;
    QString m_slotName;
    QString m_path;
    QStringList m_files;
    std::vector<float> m_current;
    QString m_currentName;
    IrInspection m_shown;
    QString m_onPedal;
    QString m_channelWish; // the channel the user chose, kept over mono files
    QString m_loading; // asked for and not yet heard back
    bool m_canPutBack = true;
    bool m_replaceAgreed = false;
    bool m_replaceDeclined = false; // browsing only shows until Load is clicked
    bool m_loadedAny = false;
    QTimer* m_redraw = nullptr;
};
