#pragma once

#include "irprep/irprepoptions.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <vector>

class QKeyEvent;
class Ui_PreviewDialog;
struct IrInspection;

// "Load with preview…": shows what the pedal will keep of a file (the
// inspector's plot and measures, over the slot's current IR when that is
// known), the preparation choices, and loads the file, or its neighbours in
// its folder, into the slot. Loads are asked of the window (loadRequested),
// which sends them one at a time; Cancel asks it to put back what the slot
// held before the dialog opened (restoreRequested).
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

    int slot() const { return m_slot; }
    QString path() const { return m_path; }
    // The files of the path's folder that Previous and Next walk, in name order.
    QStringList neighbours() const { return m_files; }
    bool loadedAny() const { return m_loadedAny; }
    // The preparation chosen in the form.
    IrPrepOptions options() const;

    // An IR file in the folder, found by name: a WAV or .Gir suffix, any case.
    static QStringList irFilesIn(const QString& folder);

signals:
    void loadRequested(int slot, const QString& path);
    void restoreRequested(int slot);

public slots:
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private slots:
    void onLoad();
    void onPrevious();
    void onNext();
    void onPreparationChanged();

private:
    void step(int delta);
    void showFile(const QString& path);
    void loadSettings();
    void saveSettings() const;
    static QString measures(const IrInspection& ir);

    Ui_PreviewDialog* ui;
    int m_slot;
    QString m_slotName;
    QString m_path;
    QStringList m_files;
    std::vector<float> m_current;
    QString m_currentName;
    bool m_loadedAny = false;
};
