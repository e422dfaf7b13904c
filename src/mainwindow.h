#pragma once

#include "common/pedalerror.h"
#include "common/pedalmodel.h"

#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QString>

class QEvent;
class QLabel;
class QLineEdit;
class QMouseEvent;
class QPaintEvent;
class QPushButton;
class QZKBaseLibusb;
class QUsbWriteThread;
class QDataAnalysis;
class FirewareUpdate;
class PedalSession;
class SlotActions;
class WindowActions;
class Ui_MainWindow;

// The frameless application-mode window: three user IR slots, each with a
// name field, an import and a delete button. It owns the pedal's link, the
// application worker and the reply decoder.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Opens the pedal once and closes it again: 0 no pedal, 1 firmware-update
    // mode, 2 application mode.
    int UsbConnect();
    void EnterAppMode();
    void EnterFirewareUpdateMode();
    // The start-up box when UsbConnect() found no pedal: "No device detected!",
    // or how to get permission when a pedal was found but may not be opened.
    // While it is open the bus is watched: a pedal that answers closes it, and
    // its link result (1 or 2) is returned; 0 when the user closed the box.
    int PromptNoDevice();
    PedalSession* session() const { return m_session; }
    // Drops, the slot rows' context menu and the preview.
    SlotActions* slotActions() const { return m_actions; }
    // History, backup and restore, what the pedal is.
    WindowActions* windowActions() const { return m_windowActions; }

    // Bound on the wait for the pedal to come back in application mode after
    // a firmware update.
    static constexpr int HandOverWaitMs = 10000;

    static QString CropStr(QString text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private slots:
    void onDownload();
    void onDelete();
    void onMinimizeClicked();
    void onWindowClose();
    void PromptDisConnect();
    void DeviceLostConnect();
    void ImportIrProgress(int value, QString currPath, int msgType);
    void UpdateIR(int index);
    void ShowIRFileName();
    void TakeOverFromUpdate();
    void FinishHandOver(bool found);
    void SlotLoadStarted(int slot);
    void SlotLoadEnded(int slot, const QString& name, bool loaded);
    void SlotCleared(int index);

private:
    void InitUsb();
    void importInto(int slot);
    void InitSlotActions();
    void showDeleteWaiting(int n);
    int slotAt(QPoint pos) const;
    QRect rowRect(int slot) const;
    void markDropRow(int slot);
    int slotOfSender() const;
    int slotInFocus() const;
    void showSlotName(int slot, const QString& name);
    bool startSystemMove();
    QLineEdit* nameField(int slot) const;
    QPushButton* importButton(int slot) const;
    QPushButton* deleteButton(int slot) const;
    void showWaiting();
    void setImportButtonsEnabled(bool enabled);
    void placeNotice(QWidget* box) const;
    void finishImport();
    void showImportFailed();
    void showImportFailed(const PedalError& error);

    Ui_MainWindow* ui = nullptr;
    QZKBaseLibusb* m_libusb = nullptr;
    QUsbWriteThread* m_writeThread = nullptr;
    QDataAnalysis* m_dataAnalysis = nullptr;
    PedalSession* m_session = nullptr;
    SlotActions* m_actions = nullptr;
    WindowActions* m_windowActions = nullptr;
    // What the pedal holds in each slot, by name, as far as the window knows:
    // its report at start, then every load and clear since.
    QString m_heldNames[Lp07.userSlots];
    QPointer<FirewareUpdate> m_fireware;
    int m_importSlot = 0;
    bool m_importRunning = false;
    bool m_linkLost = false;
    QPoint m_lastPos;
    // The compositor moves the window from this press on (no move() needed).
    bool m_systemMove = false;
    // The slot whose row held the keyboard focus last: Ctrl+O loads into it
    // while the focus is outside the rows.
    int m_focusSlot = 1;
    // One drag for the three picture labels together.
    bool m_labelDrag = false;
    QPoint m_dragOffset;
    // The frame around the row a hovering file would go to.
    QWidget* m_dropMarker = nullptr;
};
