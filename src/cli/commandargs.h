#pragma once

#include <QString>
#include <QStringList>

// One command's parsed command line.
struct CommandArgs {
    QString command;
    QStringList positional;
    QString device; // --device BUS:ADDR, empty for the default pedal
    bool json = false;
    QString wavOut; // inspect --wav
    QString plotOut; // inspect --plot
};
