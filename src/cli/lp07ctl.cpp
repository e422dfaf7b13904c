#include "cli/lp07ctl.h"

#include "cli/inspectcommand.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace {

constexpr char Program[] = "lp07ctl";

QCommandLineOption deviceOption()
{
    return QCommandLineOption(QStringLiteral("device"),
        QStringLiteral("Use the pedal at this USB bus and address (as 'lp07ctl devices' lists them), "
                       "e.g. 1:7. Default: the first pedal found."),
        QStringLiteral("BUS:ADDR"));
}

QCommandLineOption jsonOption()
{
    return QCommandLineOption(QStringLiteral("json"),
        QStringLiteral("Print one JSON document on stdout instead of text (keys in the README)."));
}

QCommandLineOption helpOption()
{
    return QCommandLineOption(
        { QStringLiteral("h"), QStringLiteral("help") }, QStringLiteral("Show this help and exit."));
}

} // namespace

const Lp07Ctl::Command* Lp07Ctl::findCommand(const QString& name)
{
    static const Command commands[] = {
        { "inspect", "Show what the pedal will keep of an IR file (no pedal needed).", "FILE",
            "Reads an IR file as an import would and shows, without a pedal: the file's format,\n"
            "sample rate, bit depth, channels and length; what the pedal will keep of it\n"
            "(2048 samples at 44100 Hz = 46.4 ms from a WAV file, 1024 samples from a .Gir\n"
            "file) and the share of the IR's energy in that part; the peak level before and\n"
            "after the conversion; the number of clipped samples; and the silence before the\n"
            "impulse. A file at another rate than 44100 Hz is resampled; of a stereo file the\n"
            "pedal takes the left channel.\n"
            "\n"
            "Examples:\n"
            "  lp07ctl inspect room.wav\n"
            "  lp07ctl inspect --wav kept.wav --plot room.png room.wav",
            JsonOption | InspectOptions, 1, 1 },
    };
    for (const Command& command : commands)
        if (name == QLatin1String(command.name))
            return &command;
    return nullptr;
}

bool Lp07Ctl::needsGui(const QStringList& arguments)
{
    bool inspect = false;
    for (const QString& argument : arguments.mid(1)) {
        if (argument == QLatin1String("inspect"))
            inspect = true;
        else if (inspect && argument.startsWith(QLatin1String("--plot")))
            return true;
    }
    return false;
}

QString Lp07Ctl::exitCodeHelp()
{
    return QStringLiteral("Exit codes:\n"
                          "  0  success\n"
                          "  1  other failure (an output file could not be written)\n"
                          "  2  usage: unknown command or option, bad slot or argument, several pedals\n"
                          "     and no --device for a command that changes one\n"
                          "  3  no pedal found (\"No device detected!\")\n"
                          "  4  no permission to open the pedal, or another program has it open\n"
                          "  5  the pedal is in the wrong mode (update mode for an application command,\n"
                          "     or the other way round)\n"
                          "  6  file refused: an IR file neither reader takes, a firmware container\n"
                          "     that cannot be used\n"
                          "  7  the pedal did not acknowledge in time\n"
                          "  8  the pedal was lost during the run\n");
}

QString Lp07Ctl::mainHelp(const QCommandLineParser& parser)
{
    QString help = parser.helpText();
    // Qt's usage line knows no commands: replace it.
    help = help.mid(help.indexOf(QLatin1Char('\n')) + 1);
    QString commands = QStringLiteral("Commands:\n");
    for (const char* name : { "devices", "status", "import", "clear", "update", "inspect" }) {
        if (const Command* command = findCommand(QLatin1String(name)))
            commands += QStringLiteral("  %1  %2\n").arg(QLatin1String(command->name), -8).arg(QLatin1String(command->summary));
    }
    const int arguments = help.indexOf(QLatin1String("\nArguments:"));
    if (arguments >= 0)
        help.truncate(arguments + 1);
    while (help.endsWith(QLatin1String("\n\n")))
        help.chop(1);
    return QStringLiteral("Usage: %1 [--device BUS:ADDR] COMMAND [options] [arguments]\n").arg(QLatin1String(Program))
        + help + QLatin1Char('\n') + commands
        + QStringLiteral("\nRun '%1 COMMAND --help' for a command's options and examples.\n\n").arg(QLatin1String(Program))
        + exitCodeHelp();
}

QString Lp07Ctl::commandHelp(const Command& command, const QCommandLineParser& parser)
{
    QString help = parser.helpText();
    help = help.mid(help.indexOf(QLatin1Char('\n')) + 1);
    return QStringLiteral("Usage: %1 %2 [options] %3\n")
               .arg(QLatin1String(Program), QLatin1String(command.name), QLatin1String(command.syntax))
        + help;
}

ExitCode Lp07Ctl::usageError(const QString& message, const QString& helpHint)
{
    m_out.fail(ExitCode::Usage, message);
    m_out.note(QStringLiteral("Run '%1' for help.").arg(helpHint));
    return ExitCode::Usage;
}

int Lp07Ctl::run(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The command-line twin of the LP07 editor: lists the pedals attached, shows and\n"
                       "changes the three user IR slots, updates the firmware, and shows what the pedal\n"
                       "will keep of an IR file before you load it."));
    // Everything after the command belongs to the command's own parser.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const QCommandLineOption help = helpOption();
    const QCommandLineOption version({ QStringLiteral("v"), QStringLiteral("version") },
        QStringLiteral("Show the program's version and exit."));
    const QCommandLineOption device = deviceOption();
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(device);
    parser.addPositionalArgument(QStringLiteral("COMMAND"), QStringLiteral("What to do (below)."));

    const QString hint = QStringLiteral("%1 --help").arg(QLatin1String(Program));
    if (!parser.parse(arguments))
        return exitStatus(usageError(parser.errorText(), hint));
    if (parser.isSet(version)) {
        m_out.result(QStringLiteral("%1 %2").arg(QLatin1String(Program), QCoreApplication::applicationVersion()));
        return exitStatus(ExitCode::Success);
    }
    const QStringList positional = parser.positionalArguments();
    if (parser.isSet(help) || (!positional.isEmpty() && positional.first() == QLatin1String("help") && positional.size() == 1)) {
        m_out.text(mainHelp(parser));
        return exitStatus(ExitCode::Success);
    }
    if (positional.isEmpty())
        return exitStatus(usageError(QStringLiteral("no command given"), hint));

    QString name = positional.first();
    QStringList rest = positional.mid(1);
    // "lp07ctl help COMMAND" is "lp07ctl COMMAND --help".
    if (name == QLatin1String("help")) {
        name = rest.first();
        rest = { QStringLiteral("--help") };
    }
    const Command* command = findCommand(name);
    if (!command)
        return exitStatus(usageError(QStringLiteral("unknown command '%1'").arg(name), hint));
    return exitStatus(runCommand(*command, rest, parser.value(device)));
}

ExitCode Lp07Ctl::runCommand(const Command& command, const QStringList& arguments, const QString& globalDevice)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QLatin1String(command.description));
    const QCommandLineOption help = helpOption();
    const QCommandLineOption device = deviceOption();
    const QCommandLineOption json = jsonOption();
    const QCommandLineOption wav(QStringLiteral("wav"),
        QStringLiteral("Write the samples the pedal would receive to FILE, as a mono 44100 Hz 24-bit WAV file."),
        QStringLiteral("FILE"));
    const QCommandLineOption plot(QStringLiteral("plot"),
        QStringLiteral("Draw the waveform and the magnitude response of the file and of what the pedal keeps "
                       "into a PNG picture."),
        QStringLiteral("FILE.png"));
    parser.addOption(help);
    if (command.options & DeviceOption)
        parser.addOption(device);
    if (command.options & JsonOption)
        parser.addOption(json);
    if (command.options & InspectOptions) {
        parser.addOption(wav);
        parser.addOption(plot);
    }
    for (const QString& argument : QString::fromLatin1(command.syntax).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (argument == QLatin1String("SLOT"))
            parser.addPositionalArgument(argument, QStringLiteral("A user slot of the pedal: 1, 2 or 3."));
        else if (argument == QLatin1String("FILE"))
            parser.addPositionalArgument(argument, QStringLiteral("A WAV file or a .Gir container."));
    }

    const QString hint = QStringLiteral("%1 %2 --help").arg(QLatin1String(Program), QLatin1String(command.name));
    if (!parser.parse(QStringList { QLatin1String(Program) } + arguments))
        return usageError(parser.errorText(), hint);
    if (parser.isSet(help)) {
        m_out.text(commandHelp(command, parser));
        return ExitCode::Success;
    }

    CommandArgs args;
    args.command = QLatin1String(command.name);
    args.positional = parser.positionalArguments();
    const int count = int(args.positional.size());
    if (count < command.minArgs)
        return usageError(QStringLiteral("%1: missing arguments (%2)").arg(args.command, QLatin1String(command.syntax)), hint);
    if (command.maxArgs >= 0 && count > command.maxArgs)
        return usageError(QStringLiteral("%1: too many arguments").arg(args.command), hint);
    args.device = (command.options & DeviceOption) && parser.isSet(device) ? parser.value(device) : globalDevice;
    if (!args.device.isEmpty() && !(command.options & DeviceOption))
        return usageError(QStringLiteral("%1 uses no pedal: --device does not apply").arg(args.command), hint);
    args.json = (command.options & JsonOption) && parser.isSet(json);
    if (command.options & InspectOptions) {
        args.wavOut = parser.value(wav);
        args.plotOut = parser.value(plot);
    }
    return dispatch(args);
}

ExitCode Lp07Ctl::dispatch(const CommandArgs& args)
{
    if (args.command == QLatin1String("inspect"))
        return InspectCommand(m_out).run(args);
    return m_out.fail(ExitCode::Usage, QStringLiteral("unknown command '%1'").arg(args.command));
}
