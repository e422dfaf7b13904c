#include "slotrowinput.h"

#include <QContextMenuEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

SlotRowInput::SlotRowInput(QWidget* area, std::function<int(QPoint)> slotAt, std::function<int()> slotOfFocus,
    std::function<bool()> canLoad)
    : QObject(area)
    , m_area(area)
    , m_slotAt(std::move(slotAt))
    , m_slotOfFocus(std::move(slotOfFocus))
    , m_canLoad(std::move(canLoad))
{
    area->setAcceptDrops(true);
    area->installEventFilter(this);
    if (QWidget* window = area->window(); window != area)
        window->installEventFilter(this);
}

QString SlotRowInput::irFileOf(const QMimeData* mime)
{
    if (!mime || !mime->hasUrls())
        return {};
    const QList<QUrl> urls = mime->urls();
    // Several files have no one slot to go to.
    if (urls.size() != 1 || !urls.first().isLocalFile())
        return {};
    const QFileInfo file(urls.first().toLocalFile());
    const QString suffix = file.suffix().toLower();
    if ((suffix != "wav" && suffix != "gir") || !file.isFile())
        return {};
    return file.absoluteFilePath();
}

int SlotRowInput::dropSlot(const QMimeData* mime, QPoint pos) const
{
    if (!m_canLoad() || irFileOf(mime).isEmpty())
        return 0;
    return m_slotAt(pos);
}

bool SlotRowInput::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::DragEnter: {
        if (watched != m_area)
            break;
        // A drag comes in over the window's edge, never over a row. Qt passes
        // the moves and the drop only to a widget that took the enter, so the
        // enter is taken for any file a row could load; the moves say where.
        auto* drag = static_cast<QDragEnterEvent*>(event);
        if (m_canLoad() && !irFileOf(drag->mimeData()).isEmpty())
            drag->acceptProposedAction();
        else
            drag->ignore();
        return true;
    }
    case QEvent::DragMove: {
        if (watched != m_area)
            break;
        auto* drag = static_cast<QDragMoveEvent*>(event);
        const int slot = dropSlot(drag->mimeData(), drag->position().toPoint());
        if (slot != 0)
            drag->acceptProposedAction();
        else
            drag->ignore();
        emit dropHover(slot);
        return true;
    }
    case QEvent::DragLeave:
        if (watched == m_area)
            emit dropHover(0);
        break;
    case QEvent::Drop: {
        if (watched != m_area)
            break;
        auto* drop = static_cast<QDropEvent*>(event);
        const int slot = dropSlot(drop->mimeData(), drop->position().toPoint());
        emit dropHover(0);
        if (slot == 0) {
            drop->ignore();
            return true;
        }
        drop->acceptProposedAction();
        emit fileDropped(slot, irFileOf(drop->mimeData()));
        return true;
    }
    case QEvent::ContextMenu: {
        auto* menu = static_cast<QContextMenuEvent*>(event);
        int slot = 0;
        QPoint at = menu->globalPos();
        if (menu->reason() == QContextMenuEvent::Keyboard) {
            // The Menu key names no point: the focused row, else the first.
            slot = m_slotOfFocus();
            if (slot == 0)
                slot = 1;
            at = QPoint();
        } else {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (!widget)
                break;
            slot = m_slotAt(m_area->mapFromGlobal(menu->globalPos()));
        }
        if (slot == 0)
            break;
        emit menuRequested(slot, at);
        return true;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
