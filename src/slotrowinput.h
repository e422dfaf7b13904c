#pragma once

#include <QObject>
#include <QPoint>
#include <QString>

#include <functional>

class QMimeData;
class QWidget;

// What a user does to a slot row besides its two buttons: drops an IR file
// from a file manager onto it, or asks for its context menu (right click or
// the Menu key). Watches the window's central widget, where the rows' own
// widgets pass these events on.
class SlotRowInput : public QObject {
    Q_OBJECT
public:
    // slotAt: the slot 1 to 3 whose row holds a point of `area`, or 0.
    // slotOfFocus: the slot of the row that holds the keyboard focus, or 0.
    // canLoad: whether a load may start now (no import running).
    SlotRowInput(QWidget* area, std::function<int(QPoint)> slotAt, std::function<int()> slotOfFocus,
        std::function<bool()> canLoad);

    // The one local WAV or .Gir file a drag carries (a text/uri-list with a
    // single file URL naming an existing file); empty for anything else.
    static QString irFileOf(const QMimeData* mime);

signals:
    void fileDropped(int slot, const QString& path);
    void menuRequested(int slot, const QPoint& globalPos);
    // The row a drag now over the area would drop its file on; 0 for none
    // (refused, outside the rows, left, or dropped).
    void dropHover(int slot);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int dropSlot(const QMimeData* mime, QPoint pos) const;

    QWidget* m_area;
    std::function<int(QPoint)> m_slotAt;
    std::function<int()> m_slotOfFocus;
    std::function<bool()> m_canLoad;
};
