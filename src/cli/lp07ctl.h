#pragma once

#include "cli/clioutput.h"
#include "cli/commandargs.h"

#include <QStringList>

class QCommandLineParser;

// lp07ctl's command line: the global options, one parser per command with its
// own --help, and the dispatch to the commands.
class Lp07Ctl {
public:
    // True when the command draws (inspect --plot): main() then makes a GUI
    // application object, which fonts need; everything else runs on QtCore.
    static bool needsGui(const QStringList& arguments);

    int run(const QStringList& arguments);

private:
    enum Option : unsigned {
        NoOptions = 0,
        DeviceOption = 1,
        JsonOption = 2,
        InspectOptions = 4,
        PrepOptions = 8,
        WaitOptions = 16,
        WatchOption = 32,
    };
    struct Command {
        const char* name;
        const char* summary;
        const char* syntax;
        const char* description;
        unsigned options;
        int minArgs;
        int maxArgs; // -1: no limit
    };

    static const Command* findCommand(const QString& name);
    static QString mainHelp(const QCommandLineParser& parser);
    static QString commandHelp(const Command& command, const QCommandLineParser& parser);
    static QString exitCodeHelp();
    static QString parseError(const QCommandLineParser& parser, const QString& command);
    ExitCode usageError(const QString& message, const QString& helpHint);
    ExitCode runCommand(const Command& command, const QStringList& arguments, const QString& globalDevice);
    ExitCode dispatch(const CommandArgs& args);

    CliOutput m_out;
};
