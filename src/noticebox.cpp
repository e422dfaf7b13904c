#include "noticebox.h"

#include <QFileInfo>
#include <QScreen>

NoticeBox::NoticeBox(
    Icon icon, const QString& title, const QString& text, StandardButtons buttons, QWidget* parent)
    : QMessageBox(icon, title, text, buttons, parent)
{
}

QMessageBox::StandardButton NoticeBox::warning(
    QWidget* parent, const QString& title, const QString& text, const QString& details)
{
    NoticeBox box(Warning, title, text, Ok, parent);
    if (!details.isEmpty())
        box.setDetailedText(details);
    return StandardButton(box.exec());
}

QString NoticeBox::refusedFileText(const QString& path, const QString& reason)
{
    QString text = QStringLiteral("The pedal cannot take %1").arg(QFileInfo(path).fileName());
    if (!reason.isEmpty())
        text += QStringLiteral(": ") + reason;
    return text.endsWith(QLatin1Char('.')) ? text : text + QLatin1Char('.');
}

QMessageBox::StandardButton NoticeBox::information(QWidget* parent, const QString& title, const QString& text)
{
    NoticeBox box(Information, title, text, Ok, parent);
    return StandardButton(box.exec());
}

QMessageBox::StandardButton NoticeBox::critical(QWidget* parent, const QString& title, const QString& text)
{
    NoticeBox box(Critical, title, text, Ok, parent);
    return StandardButton(box.exec());
}

void NoticeBox::showEvent(QShowEvent* event)
{
    QMessageBox::showEvent(event);
    // QDialog places a box over its parent's window unless the caller moved it
    // (and clears WA_Moved after placing it); a hidden window has no useful place.
    const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    if (testAttribute(Qt::WA_Moved) || (owner && owner->isVisible()))
        return;
    const QScreen* where = owner && owner->screen() ? owner->screen() : screen();
    if (!where)
        return;
    QRect frame = frameGeometry();
    frame.moveCenter(where->availableGeometry().center());
    move(frame.topLeft());
}
