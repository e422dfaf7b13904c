// A file manager reduced to one file: a window that shows a file's name and
// starts a real drag of it (a text/uri-list with its file URL) when pressed.
// It prints how the drag ended, "drag ended: copy" or "drag ended: none", and
// stays open until it is killed.
//
//   lp07-dragsource <file>

#include <QApplication>
#include <QDrag>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

#include <cstdio>

namespace {

class FileItem : public QLabel {
public:
    explicit FileItem(const QString& path)
        : QLabel(QFileInfo(path).fileName())
        , m_path(QFileInfo(path).absoluteFilePath())
    {
        setWindowTitle("Drag source");
        setAlignment(Qt::AlignCenter);
        setFixedSize(200, 80);
    }

protected:
    // A file manager starts its drag once the pointer has moved a little with
    // the button down; starting on the press keeps the driver simple and
    // changes nothing for the window the file is dropped on.
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        auto* mime = new QMimeData;
        mime->setUrls({ QUrl::fromLocalFile(m_path) });
        // On X the drag outlives exec(): the window it was dropped on asks for
        // the file afterwards, so Qt keeps the object and deletes it itself.
        auto* drag = new QDrag(this);
        drag->setMimeData(mime);
        std::printf("drag started\n");
        std::fflush(stdout);
        const Qt::DropAction action = drag->exec(Qt::CopyAction);
        std::printf("drag ended: %s\n",
            action == Qt::CopyAction         ? "copy"
                : action == Qt::IgnoreAction ? "none"
                                             : "other");
        std::fflush(stdout);
    }

private:
    QString m_path;
};

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: lp07-dragsource <file>\n");
        return 2;
    }
    FileItem item(QString::fromLocal8Bit(argv[1]));
    item.move(0, 0);
    item.show();
    return app.exec();
}
