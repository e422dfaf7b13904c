#include "mybutton.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>

namespace {
// Light grey on the dark window, a dotted line as a focus frame usually is.
const QColor FocusFrameColour(200, 200, 200);
} // namespace

MyButton::MyButton(QWidget* parent)
    : QPushButton(parent)
{
    setFocusPolicy(Qt::TabFocus);
}

void MyButton::SetPic(QString hoverPath, QString normalPath)
{
    m_hoverPath = std::move(hoverPath);
    m_normalPath = std::move(normalPath);
}

// The base handlers are not called: hover is shown by the picture alone.
void MyButton::enterEvent(QEnterEvent*)
{
    showPicture(m_hoverPath);
}

void MyButton::leaveEvent(QEvent*)
{
    showPicture(m_normalPath);
}

void MyButton::focusInEvent(QFocusEvent* event)
{
    const Qt::FocusReason reason = event->reason();
    if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason)
        m_keyboardFocus = true;
    QPushButton::focusInEvent(event);
}

// A box or a menu taking the focus for a while leaves the frame as it was.
void MyButton::focusOutEvent(QFocusEvent* event)
{
    const Qt::FocusReason reason = event->reason();
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
        m_keyboardFocus = false;
    QPushButton::focusOutEvent(event);
}

// Outside a dialog a push button ignores Return and Enter; these are pressed
// like Space.
void MyButton::keyPressEvent(QKeyEvent* event)
{
    if (!m_keyboardFocus) {
        m_keyboardFocus = true;
        update();
    }
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        animateClick();
        return;
    }
    QPushButton::keyPressEvent(event);
}

// The flat style sheet draws no focus indication of its own.
void MyButton::paintEvent(QPaintEvent* event)
{
    QPushButton::paintEvent(event);
    if (!focusFrameShown())
        return;
    QPainter painter(this);
    painter.setPen(QPen(FocusFrameColour, 1, Qt::DotLine));
    painter.drawRect(rect().adjusted(2, 2, -3, -3));
}

void MyButton::showPicture(const QString& path)
{
    setIcon(QIcon(QPixmap(path)));
    show();
}
