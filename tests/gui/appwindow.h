// The main window as start-up leaves it on a pedal in application mode: the
// slot names shown, frameless, at a fixed place.
#pragma once

#include "mainwindow.h"

#include <QLineEdit>
#include <QTest>

#include <memory>

// Null when the pedal does not answer in application mode, or (waitForNames)
// when no names came.
inline std::unique_ptr<MainWindow> openAppWindow(bool waitForNames = true)
{
    auto window = std::make_unique<MainWindow>();
    window->setWindowFlags(Qt::FramelessWindowHint);
    window->move(60, 40);
    if (window->UsbConnect() != 2)
        return nullptr;
    window->EnterAppMode();
    window->show();
    if (!waitForNames)
        return window;
    auto* last = window->findChild<QLineEdit*>("user3Le");
    if (!QTest::qWaitFor([&] { return !last->text().isEmpty(); }, 5000))
        return nullptr;
    return window;
}
