// Answers the modal windows a window under test opens (message boxes, the file
// dialog) from inside their own event loop, and records what they showed.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

struct BoxSeen {
    bool shown = false;
    QString title;
    QString text;
    QString detailedText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QPoint pos;
    QRect geometry; // frame geometry when it was answered
    int buttons = 0;
};

class ModalAnswerer {
public:
    // Waits (polling in the event loop) for the next modal widget and hands it to
    // `answer`, which must close it. Gives up after `timeoutMs`.
    static void next(std::function<void(QWidget*)> answer, int timeoutMs = 15000)
    {
        // Owned by the application, so a box that never came costs no leak.
        auto* timer = new QTimer(qApp);
        auto deadline = std::make_shared<QDeadlineTimer>(timeoutMs);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, answer, deadline] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible()) {
                if (deadline->hasExpired())
                    timer->deleteLater();
                return;
            }
            timer->stop();
            timer->deleteLater();
            answer(modal);
        });
        timer->start(20);
    }

    // Records the next message box and presses its only (OK) button.
    static void acceptBox(BoxSeen* seen, int timeoutMs = 15000)
    {
        next(
            [seen](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                if (!box) {
                    modal->close();
                    return;
                }
                seen->shown = true;
                seen->title = box->windowTitle();
                seen->text = box->text();
                seen->detailedText = box->detailedText();
                seen->icon = box->icon();
                seen->pos = box->pos();
                seen->geometry = box->frameGeometry();
                seen->buttons = int(box->buttons().size());
                if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                    ok->click();
                else
                    box->accept();
            },
            timeoutMs);
    }

    // Answers the next file dialog with `path`, or cancels it when `path` is empty.
    struct DialogSeen {
        bool shown = false;
        QString title;
        QString directory;
        QStringList nameFilters;
    };
    static void answerFileDialog(DialogSeen* seen, const QString& path)
    {
        next([seen, path](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog) {
                modal->close();
                return;
            }
            seen->shown = true;
            seen->title = dialog->windowTitle();
            seen->directory = dialog->directory().absolutePath();
            seen->nameFilters = dialog->nameFilters();
            if (path.isEmpty()) {
                dialog->reject();
                return;
            }
            // Typed into the name field as a user would; selectFile() leaves a
            // focused field alone.
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            if (name)
                name->setText(path);
            else
                dialog->selectFile(path);
            QMetaObject::invokeMethod(dialog, "accept");
        });
    }
};
