#include "mybutton.h"

#include <QEnterEvent>
#include <QIcon>
#include <QPixmap>

MyButton::MyButton(QWidget* parent)
    : QPushButton(parent)
{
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

void MyButton::showPicture(const QString& path)
{
    setIcon(QIcon(QPixmap(path)));
    show();
}
