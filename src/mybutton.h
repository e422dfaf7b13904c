#pragma once

#include <QPushButton>
#include <QString>

class QEnterEvent;
class QEvent;

// A flat picture button that shows its hover picture while the pointer is
// over it and its normal picture otherwise.
class MyButton : public QPushButton {
    Q_OBJECT

public:
    explicit MyButton(QWidget* parent = nullptr);

    void SetPic(QString hoverPath, QString normalPath);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void showPicture(const QString& path);

    QString m_hoverPath;
    QString m_normalPath;
};
