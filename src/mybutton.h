#pragma once

#include <QPushButton>
#include <QString>

class QEnterEvent;
class QEvent;
class QFocusEvent;
class QKeyEvent;
class QPaintEvent;

// A flat picture button that shows its hover picture while the pointer is
// over it and its normal picture otherwise. It takes focus from the keyboard
// only, presses on Space, Return and Enter, and draws a frame while the
// keyboard has put the focus on it.
class MyButton : public QPushButton {
    Q_OBJECT

public:
    explicit MyButton(QWidget* parent = nullptr);

    void SetPic(QString hoverPath, QString normalPath);
    // Whether the focus frame is drawn now.
    bool focusFrameShown() const { return hasFocus() && m_keyboardFocus; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void showPicture(const QString& path);

    QString m_hoverPath;
    QString m_normalPath;
    // The focus came from the keyboard (Tab, a shortcut, a key pressed on the
    // button). The focus a window hands its first button when it opens does
    // not draw the frame, so the window looks as drawn until a key is used.
    bool m_keyboardFocus = false;
};
