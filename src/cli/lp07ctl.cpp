#include "cli/lp07ctl.h"

#include "cli/browsecommand.h"
#include "cli/devicecommands.h"
#include "cli/inspectcommand.h"
#include "cli/recordcommands.h"
#include "cli/updatecommand.h"
#include "cli/watchcommands.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>

namespace {

// Doubles as the first element of the list given to the second parser, besides appearing in usage
// lines, hints and the version line.
constexpr char Program[] = "lp07ctl";

// Shared by run() and runCommand(), so that --device reads the same before and after the command.
// The third argument names a value, which is what makes Qt expect one; without it --device would
// be a plain switch and 1:7 would be left over as a positional argument.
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
        QStringLiteral(
            "Print one JSON document on stdout instead of text (keys in lp07ctl(1) and the README)."));
}

// An ordinary option as far as Qt is concerned: parse() does not act on it, so both callers test
// it with isSet() and print the help through m_out themselves.
QCommandLineOption helpOption()
{
    return QCommandLineOption(
        { QStringLiteral("h"), QStringLiteral("help") }, QStringLiteral("Show this help and exit."));
}

} // namespace

// Exact, case-sensitive lookup; nullptr for a name that is not in the table. The table is static,
// so a returned pointer stays valid for the rest of the program.
const Lp07Ctl::Command* Lp07Ctl::findCommand(const QString& name)
{
    // A row holds name, summary, argument syntax, description, option bits, and the least and
    // greatest number of positional arguments: import has 2 and 4, a slot plus one to three files.
    // A new command also needs its name in mainHelp()'s list and a branch in dispatch(). Keep the
    // texts ASCII: they are read as Latin-1, so a UTF-8 character would come out as several wrong
    // ones. The syntax is split at spaces by runCommand(), so one argument must stay one word.
    static const Command commands[] = {
        { "devices", "List the pedals attached, with bus:address and mode.", "",
            "Lists every attached pedal (USB 0483:5703) with its bus and address, its mode\n"
            "(application, update, or not answering, with the reason), its product and its\n"
            "firmware version. Each pedal is opened, asked once and closed again.\n"
            "\n"
            "With --watch it keeps watching until Ctrl-C (exit code 0) and prints one line\n"
            "per pedal that arrives (asked as above) or leaves, those attached at the start\n"
            "first; with --json each line is one JSON object with \"event\" (\"arrived\",\n"
            "\"left\") and the keys of a pedal below.\n"
            "\n"
            "Examples:\n"
            "  lp07ctl devices\n"
            "  lp07ctl devices --json\n"
            "  lp07ctl devices --watch",
            JsonOption | WatchOption, 0, 0 },
        { "wait", "Wait until a pedal is plugged in and answers.", "",
            "Waits until a pedal answers (in the mode given by --mode, else in either) and\n"
            "exits 0 at once; one already attached counts. Exits 3 when --timeout passes\n"
            "first. Uses libusb's hot-plug events, or looks at the bus every 500 ms where\n"
            "libusb has none.\n"
            "\n"
            "Examples:\n"
            "  lp07ctl wait && lp07ctl status\n"
            "  lp07ctl wait --timeout 30 --mode update && lp07ctl update",
            WaitOptions, 0, 0 },
        { "status", "Show the pedal's mode, product, version and the three slots' names.", "",
            "Shows the mode, product and firmware version the pedal reports and the names of\n"
            "the IRs in its three user slots (in update mode there are no slots to show).\n"
            "\n"
            "Examples:\n"
            "  lp07ctl status\n"
            "  lp07ctl --device 1:7 status --json",
            DeviceOption | JsonOption, 0, 0 },
        { "import", "Load WAV or .Gir files into the user slots 1-3.", "SLOT FILE [FILE...]",
            "Loads an IR file into a user slot, read, converted and sent as the editor does.\n"
            "Several files go to consecutive slots from SLOT on, never past slot 3. Every\n"
            "file is checked before anything is sent. Shows a progress bar on a terminal\n"
            "(plain lines otherwise) and then the slots' names as the pedal reports them.\n"
            "\n"
            "Examples:\n"
            "  lp07ctl import 1 clean.wav\n"
            "  lp07ctl import 1 a.wav b.wav c.Gir\n"
            "  lp07ctl --device 1:7 import 3 room.wav --json\n"
            "  lp07ctl import 2 room96.wav --prepare",
            DeviceOption | JsonOption | PrepOptions, 2, 4 },
        { "clear", "Clear a user slot (the pedal puts its factory IR back).", "SLOT",
            "Asks the pedal to clear a user slot; it puts the slot's factory IR back. Then\n"
            "shows the slots' names as the pedal reports them.\n"
            "\n"
            "Example:\n"
            "  lp07ctl clear 2",
            DeviceOption, 1, 1 },
        { "history", "Show what was loaded into the slots, newest first (no pedal needed).", "[SLOT]",
            "Lists the slot record, newest first: every load into a user slot and every clear\n"
            "made by the editor or lp07ctl, with its time, slot, action, the name sent, the\n"
            "source file and the preparation options. The record lives in\n"
            "${XDG_DATA_HOME:-~/.local/share}/lp07-editor/ with the exact words of every load.\n"
            "\n"
            "Examples:\n"
            "  lp07ctl history\n"
            "  lp07ctl history 2 --json",
            JsonOption, 0, 1 },
        { "undo", "Put back the IR a slot held before its last change.", "SLOT",
            "Puts back what the slot held before its newest change, from the words the slot\n"
            "record kept (bit-exact, with its name; the source file is not needed). Refused\n"
            "when the slot was changed without the record, which would lose its IR.\n"
            "\n"
            "Example:\n"
            "  lp07ctl undo 1",
            DeviceOption, 1, 1 },
        { "backup", "Save the slots' IRs the record knows into a folder.", "DIR",
            "Writes, for each slot whose IR the slot record knows, a WAV of exactly the words\n"
            "the pedal holds (slot1-NAME.wav ...) and manifest.json (names, sources, hashes,\n"
            "options). Slots holding their factory IR or an IR the record does not know are\n"
            "listed as such.\n"
            "\n"
            "Example:\n"
            "  lp07ctl backup ~/lp07-backup",
            DeviceOption, 1, 1 },
        { "restore", "Load a backup's IRs back into their slots.", "DIR",
            "Loads the WAVs of a folder made by 'lp07ctl backup' into their slots, bit-exact,\n"
            "with their names; slots the backup holds no IR for are left as they are. Every\n"
            "file is checked against the manifest before the pedal is touched.\n"
            "\n"
            "Example:\n"
            "  lp07ctl restore ~/lp07-backup",
            DeviceOption, 1, 1 },
        { "browse", "Audition a folder's IRs through the pedal, one key per IR.", "SLOT FOLDER",
            "Loads the folder's IR files in name order into SLOT, starting with the first, and\n"
            "shows each file's name and a one-line summary. Right and Left load the next and\n"
            "previous file, Enter keeps the one loaded, q or Esc gives the slot back what it\n"
            "held before (from the slot record). Needs a terminal.\n"
            "\n"
            "The preparation options prepare each file as import does; the summary then\n"
            "shows the prepared IR's measures and what the preparation did, the record keeps\n"
            "the options with each load, and a file they cannot apply to (--channel right on\n"
            "a mono file) is shown as refused and skipped.\n"
            "\n"
            "Examples:\n"
            "  lp07ctl browse 2 ~/IRs/celestion\n"
            "  lp07ctl browse 2 ~/IRs/celestion --prepare --channel mix",
            DeviceOption | PrepOptions, 2, 2 },
        { "update", "Update the firmware of a pedal in its update mode.", "[CONTAINER]",
            "Sends a firmware container to a pedal started in its firmware-update mode, as\n"
            "the editor's firmware window does, with its progress; then waits for the pedal\n"
            "to come back in application mode and reports its version. Without CONTAINER\n"
            "the container is taken from where the editor looks for it: Fireware/LP07.mr\n"
            "next to the program, else ~/.local/share/lp07-editor/Fireware/LP07.mr.\n"
            "\n"
            "Examples:\n"
            "  lp07ctl update\n"
            "  lp07ctl update ~/Downloads/LP07.mr",
            DeviceOption, 0, 1 },
        { "inspect", "Show what the pedal will keep of an IR file (no pedal needed).", "FILE",
            "Reads an IR file as an import would and shows, without a pedal: the file's format,\n"
            "sample rate, bit depth, channels and length; what the pedal will keep of it\n"
            "(2048 samples at 44100 Hz = 46.4 ms from a WAV file, 1024 samples from a .Gir\n"
            "file) and the share of the IR's energy in that part; the peak level before and\n"
            "after the conversion; the number of clipped samples; and the silence before the\n"
            "impulse. A file at another rate than 44100 Hz is resampled; of a stereo file the\n"
            "pedal takes the left channel. With preparation options it shows the measures\n"
            "before and after the preparation.\n"
            "\n"
            "Examples:\n"
            "  lp07ctl inspect room.wav\n"
            "  lp07ctl inspect --wav kept.wav --plot room.png room.wav\n"
            "  lp07ctl inspect --prepare --channel mix room96.wav",
            JsonOption | InspectOptions | PrepOptions, 1, 1 },
    };
    for (const Command& command : commands)
        if (name == QLatin1String(command.name))
            return &command;
    return nullptr;
}

// Works on the raw arguments, without a parser, so it can be asked before run(). The answer is yes
// when something starting with --plot comes after the word inspect.
bool Lp07Ctl::needsGui(const QStringList& arguments)
{
    // Stays set once the word inspect has been seen. It is looked for at any position, not just
    // the first, because global options may stand before the command.
    bool inspect = false;
    // mid(1) leaves out the program's own name, which would otherwise be compared as if it were an
    // argument.
    for (const QString& argument : arguments.mid(1)) {
        // The prefix test below accepts both spellings Qt takes for a value, '--plot room.png' and
        // '--plot=room.png'; comparing for equality would miss the second.
        if (argument == QLatin1String("inspect"))
            inspect = true;
        else if (inspect && argument.startsWith(QLatin1String("--plot")))
            return true;
    }
    return false;
}

// Closes the main help. The numbers are typed into the text by hand and nothing here ties them to
// ExitCode, so a change to that enum has to be repeated in this text.
QString Lp07Ctl::exitCodeHelp()
{
    return QStringLiteral("Exit codes:\n"
                          "  0  success\n"
                          "  1  other failure (an output file could not be written)\n"
                          "  2  usage: unknown command or option, bad slot or argument, several pedals\n"
                          "     and no --device for a command that changes one\n"
                          "  3  no pedal found (\"No device detected!\"), or none by wait's --timeout\n"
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
    for (const char* name : { "devices", "wait", "status", "import", "clear", "history", "undo", "backup",
             "restore", "browse", "update", "inspect" }) {
        if (const Command* command = findCommand(QLatin1String(name)))
            commands += QStringLiteral("  %1  %2\n")
                            .arg(QLatin1String(command->name), -8)
                            .arg(QLatin1String(command->summary));
    }
    const int arguments = help.indexOf(QLatin1String("\nArguments:"));
    if (arguments >= 0)
        help.truncate(arguments + 1);
    while (help.endsWith(QLatin1String("\n\n")))
        help.chop(1);
    return QStringLiteral("Usage: %1 [--device BUS:ADDR] COMMAND [options] [arguments]\n")
               .arg(QLatin1String(Program))
        + help + QLatin1Char('\n') + commands
        + QStringLiteral("\nRun '%1 COMMAND --help' for a command's options and examples.\n\n")
              .arg(QLatin1String(Program))
        + exitCodeHelp();
}

// Swaps Qt's usage line for one with the command and its syntax, as mainHelp() does for the
// program, but keeps the argument section, which here describes the command's own words.
QString Lp07Ctl::commandHelp(const Command& command, const QCommandLineParser& parser)
{
    // helpText() covers just the options and arguments added to this parser, so runCommand() has
    // to add them before it asks for the help.
    QString help = parser.helpText();
    help = help.mid(help.indexOf(QLatin1Char('\n')) + 1);
    return QStringLiteral("Usage: %1 %2 [options] %3\n")
               .arg(QLatin1String(Program), QLatin1String(command.name), QLatin1String(command.syntax))
        + help;
}

// Qt's own texts ("Unknown option 'frob'.") in the style of every other message.
QString Lp07Ctl::parseError(const QCommandLineParser& parser, const QString& command)
{
    const QString prefix = command.isEmpty() ? QString() : command + QStringLiteral(": ");
    const QStringList unknown = parser.unknownOptionNames();
    if (unknown.isEmpty()) {
        QString text = parser.errorText();
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
        if (!text.isEmpty())
            text[0] = text[0].toLower();
        return prefix + text;
    }
    QStringList names;
    for (const QString& name : unknown)
        names << QStringLiteral("'%1%2'").arg(
            name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), name);
    return prefix
        + QStringLiteral("unknown option%1 %2")
              .arg(names.size() > 1 ? QStringLiteral("s") : QString(), names.join(QStringLiteral(", ")));
}

// Common end of usage failures: prints the message and the pointer to the help, then returns the
// code, so that callers can report and leave in one return statement. helpHint is a complete
// command line, such as 'lp07ctl import --help'.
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

    // A script that asked for JSON gets its failures as JSON too, a usage error included.
    m_out.setJson(arguments.contains(QStringLiteral("--json")));
    const QString hint = QStringLiteral("%1 --help").arg(QLatin1String(Program));
    if (!parser.parse(arguments))
        return exitStatus(usageError(parseError(parser, QString()), hint));
    if (parser.isSet(version)) {
        m_out.result(
            QStringLiteral("%1 %2").arg(QLatin1String(Program), QCoreApplication::applicationVersion()));
        return exitStatus(ExitCode::Success);
    }
    const QStringList positional = parser.positionalArguments();
    if (parser.isSet(help)
        || (!positional.isEmpty() && positional.first() == QLatin1String("help") && positional.size() == 1)) {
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

ExitCode Lp07Ctl::runCommand(
    const Command& command, const QStringList& arguments, const QString& globalDevice)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QLatin1String(command.description));
    const QCommandLineOption help = helpOption();
    const QCommandLineOption device = deviceOption();
    const QCommandLineOption json = jsonOption();
    const QCommandLineOption wav(QStringLiteral("wav"),
        QStringLiteral(
            "Write the samples the pedal would receive to FILE, as a mono 44100 Hz 24-bit WAV file."),
        QStringLiteral("FILE"));
    const QCommandLineOption plot(QStringLiteral("plot"),
        QStringLiteral("Draw the waveform and the magnitude response of the file and of what the pedal keeps "
                       "into a picture, in the format its name ends with (.png, .jpg, .bmp...)."),
        QStringLiteral("FILE.png"));
    const QCommandLineOption channel(QStringLiteral("channel"),
        QStringLiteral("Channel of a stereo file: left (default), right, or mix = (L + R) / 2."),
        QStringLiteral("CH"));
    const QCommandLineOption resample(QStringLiteral("resample"),
        QStringLiteral(
            "spec (default): linear interpolation, 44.1/48/88.2/96 kHz; hq: libsoxr very high quality, "
            "any rate."),
        QStringLiteral("HOW"));
    const QCommandLineOption trim(QStringLiteral("trim"),
        QStringLiteral("Cut the silence before the impulse (keeps 0.5 ms before it)."));
    const QCommandLineOption fade(QStringLiteral("fade"),
        QStringLiteral("End with a short half-cosine fade (2.2 ms) instead of a hard cut."));
    const QCommandLineOption normalize(QStringLiteral("normalize"),
        QStringLiteral(
            "Bring the IR's loudness (gain for pink noise, 80 Hz-8 kHz) to +10 dB; less where it would "
            "clip."));
    const QCommandLineOption prepare(
        QStringLiteral("prepare"), QStringLiteral("The same as --resample hq --trim --fade --normalize."));
    const QCommandLineOption timeout(QStringLiteral("timeout"),
        QStringLiteral("Give up after this many seconds (exit code 3). Default: wait without limit."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption mode(QStringLiteral("mode"),
        QStringLiteral("Wait for a pedal in this mode: application or update. Default: either."),
        QStringLiteral("application|update"));
    const QCommandLineOption watch(QStringLiteral("watch"),
        QStringLiteral("Keep watching: one line per pedal that arrives or leaves, until Ctrl-C."));
    parser.addOption(help);
    if (command.options & WatchOption)
        parser.addOption(watch);
    if (command.options & WaitOptions) {
        parser.addOption(timeout);
        parser.addOption(mode);
    }
    if (command.options & DeviceOption)
        parser.addOption(device);
    if (command.options & JsonOption)
        parser.addOption(json);
    if (command.options & InspectOptions) {
        parser.addOption(wav);
        parser.addOption(plot);
    }
    if (command.options & PrepOptions) {
        for (const QCommandLineOption* o : { &channel, &resample, &trim, &fade, &normalize, &prepare })
            parser.addOption(*o);
    }
    for (const QString& argument :
        QString::fromLatin1(command.syntax).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (argument == QLatin1String("SLOT"))
            parser.addPositionalArgument(argument, QStringLiteral("A user slot of the pedal: 1, 2 or 3."));
        else if (argument == QLatin1String("FILE"))
            parser.addPositionalArgument(argument, QStringLiteral("A WAV file or a .Gir container."));
        else if (argument == QLatin1String("[FILE...]"))
            parser.addPositionalArgument(argument, QStringLiteral("More files, for the slots after SLOT."));
        else if (argument == QLatin1String("[CONTAINER]"))
            parser.addPositionalArgument(argument,
                QStringLiteral("The firmware container (LP07.mr). Default: %1")
                    .arg(UpdateCommand::defaultContainer()));
    }

    const QString hint
        = QStringLiteral("%1 %2 --help").arg(QLatin1String(Program), QLatin1String(command.name));
    if (!parser.parse(QStringList { QLatin1String(Program) } + arguments))
        return usageError(parseError(parser, QLatin1String(command.name)), hint);
    if (parser.isSet(help)) {
        m_out.text(commandHelp(command, parser));
        return ExitCode::Success;
    }

    CommandArgs args;
    args.command = QLatin1String(command.name);
    args.positional = parser.positionalArguments();
    const int count = int(args.positional.size());
    if (count < command.minArgs)
        return usageError(
            QStringLiteral("%1: missing arguments (%2)").arg(args.command, QLatin1String(command.syntax)),
            hint);
    if (command.maxArgs >= 0 && count > command.maxArgs)
        return usageError(QStringLiteral("%1: too many arguments").arg(args.command), hint);
    args.device
        = (command.options & DeviceOption) && parser.isSet(device) ? parser.value(device) : globalDevice;
    if (!args.device.isEmpty() && !(command.options & DeviceOption))
        return usageError(
            QStringLiteral("%1 uses no pedal: --device does not apply").arg(args.command), hint);
    args.json = (command.options & JsonOption) && parser.isSet(json);
    if (command.options & InspectOptions) {
        args.wavOut = parser.value(wav);
        args.plotOut = parser.value(plot);
    }
    if (command.options & PrepOptions) {
        // Read as the option string kept with a load ("channel=mix trim"), so
        // that both say the same; a value is one word of it.
        QStringList words;
        if (parser.isSet(prepare))
            words << QStringLiteral("prepare");
        for (const QCommandLineOption* o : { &channel, &resample }) {
            if (!parser.isSet(*o))
                continue;
            QString value = parser.value(*o);
            value.replace(QRegularExpression(QStringLiteral("\\s")), QStringLiteral("\u2423"));
            words << o->names().first() + QLatin1Char('=') + value;
        }
        for (const QCommandLineOption* o : { &trim, &fade, &normalize })
            if (parser.isSet(*o))
                words << o->names().first();
        std::string error;
        if (!IrPrepOptions::parse(words.join(QLatin1Char(' ')).toStdString(), args.prep, &error))
            return usageError(
                QStringLiteral("%1: %2").arg(args.command, QString::fromStdString(error)), hint);
    }
    args.watch = (command.options & WatchOption) && parser.isSet(watch);
    if ((command.options & WaitOptions) && parser.isSet(timeout)) {
        bool ok = false;
        args.timeoutSeconds = parser.value(timeout).toDouble(&ok);
        if (!ok || args.timeoutSeconds < 0 || args.timeoutSeconds > 86400 * 365)
            return usageError(
                QStringLiteral("--timeout takes seconds (0 or more), not '%1'").arg(parser.value(timeout)),
                hint);
    }
    if ((command.options & WaitOptions) && parser.isSet(mode)) {
        args.mode = parser.value(mode);
        if (args.mode != QLatin1String("application") && args.mode != QLatin1String("update"))
            return usageError(
                QStringLiteral("--mode is application or update, not '%1'").arg(args.mode), hint);
    }
    return dispatch(args);
}

// Picks the class for the command by name. The arguments have passed runCommand()'s checks by now,
// and the result of the chosen method is returned unchanged as the command's exit code.
ExitCode Lp07Ctl::dispatch(const CommandArgs& args)
{
    if (args.command == QLatin1String("inspect"))
        return InspectCommand(m_out).run(args);
    if (args.command == QLatin1String("update"))
        return UpdateCommand(m_out).run(args);
    if (args.command == QLatin1String("wait"))
        return WatchCommands(m_out).wait(args);
    // Must stand before the plain devices branch below, which matches the same name and would list
    // the pedals once and return.
    if (args.command == QLatin1String("devices") && args.watch)
        return WatchCommands(m_out).watch(args);
    // Created after the branches that do without it. The same object then serves the slot commands
    // directly and is what BrowseCommand and RecordCommands are constructed with.
    DeviceCommands commands(m_out);
    if (args.command == QLatin1String("devices"))
        return commands.devices(args);
    if (args.command == QLatin1String("status"))
        return commands.status(args);
    if (args.command == QLatin1String("import"))
        return commands.import(args);
    if (args.command == QLatin1String("clear"))
        return commands.clear(args);
    if (args.command == QLatin1String("browse"))
        return BrowseCommand(m_out, commands).run(args);
    RecordCommands record(m_out, commands);
    if (args.command == QLatin1String("history"))
        return record.history(args);
    if (args.command == QLatin1String("undo"))
        return record.undo(args);
    if (args.command == QLatin1String("backup"))
        return record.backup(args);
    if (args.command == QLatin1String("restore"))
        return record.restore(args);
    // Every row now in the table has a branch above, so a call from runCommand() gets here only if
    // a row is added without one; the command then fails as a usage error.
    return m_out.fail(ExitCode::Usage, QStringLiteral("unknown command '%1'").arg(args.command));
}
