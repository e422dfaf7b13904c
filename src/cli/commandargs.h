#pragma once

#include "irprep/irprepoptions.h"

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
    IrPrepOptions
        prep; // import, inspect and browse: --channel, --resample, --trim, --fade, --normalize, --prepare
    double timeoutSeconds = -1; // wait --timeout; -1: no limit
    QString mode; // wait --mode: "application", "update" or empty for either
    bool watch = false; // devices --watch
};
