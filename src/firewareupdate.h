#pragma once

#include <QMainWindow>

class QCloseEvent;
class QPaintEvent;
class PedalSession;
class QZKBaseLibusb;
class QZKUpdateWriteThread;
class Ui_FirewareUpdate;

// The window shown instead of the main window while the pedal is in its
// firmware-update mode: one button, one progress bar, one update run. After a
// finished update it hands the pedal over to the main window.
class FirewareUpdate : public QMainWindow {
    Q_OBJECT

public:
    explicit FirewareUpdate(QWidget* parent = nullptr);
    ~FirewareUpdate() override;

    // Opens the window's own link: 0 no pedal, 1 firmware-update mode,
    // 2 application mode.
    int usbInit();
    void UpdateFirewareFile();

signals:
    // The update has finished and the pause for the pedal's restart is over;
    // this window's link is closed.
    void emitUpdateFinished();

private slots:
    void updateMsg(int errortype, float progress);
    void onUpdate();
    void PromptDisConnect();
    void DeviceLostConnect();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void handOver();
    void chooseContainer();

    Ui_FirewareUpdate* ui = nullptr;
    int m_linkStatus = -1;
    QZKBaseLibusb* m_libusb = nullptr;
    QZKUpdateWriteThread* m_writeThread = nullptr;
    PedalSession* m_session = nullptr;
    bool m_handOverPending = false;
    bool m_running = false;
    QString m_chosenContainer;
};
