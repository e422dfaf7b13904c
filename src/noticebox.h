#pragma once

#include <QMessageBox>

// A message box that opens in the middle of the screen when its parent is not
// on screen yet (or it has none), instead of at the hidden parent's corner:
// the firmware window's set-up and the start-up probe run before their window
// is shown. A box the caller has moved keeps its place.
class NoticeBox : public QMessageBox {
    Q_OBJECT
public:
    NoticeBox(Icon icon, const QString& title, const QString& text, StandardButtons buttons = Ok,
        QWidget* parent = nullptr);

    // Modal boxes with one button and no default one, as QMessageBox's own;
    // details, when given, go under "Show Details...".
    static StandardButton warning(
        QWidget* parent, const QString& title, const QString& text, const QString& details = {});
    // The one wording of a file the pedal cannot take, wherever it is refused:
    // "The pedal cannot take NAME: REASON."
    static QString refusedFileText(const QString& path, const QString& reason);

    static StandardButton information(QWidget* parent, const QString& title, const QString& text);
    static StandardButton critical(QWidget* parent, const QString& title, const QString& text);

protected:
    void showEvent(QShowEvent* event) override;
};
