#pragma once

#include <QMetaType>
#include <QString>

// One failure, as a value: what kind it is, and what happened, with the
// context each layer adds as it climbs ("no acknowledgement for packet 7 of
// clean.wav: pedal silent for 5000 ms"). Made where the failure happens (the
// link, a worker, a file reader), carried to the front end, and turned there
// into the user's sentence or the log line.
class PedalError {
public:
    enum class Kind {
        None, // no failure
        Usage, // the request itself is wrong (a bad slot, an unknown option)
        NoPedal, // no pedal found, or none at the place asked for
        NoPermission, // a pedal is there but may not be opened, or another program holds it
        WrongMode, // the pedal runs in the other mode
        FileRefused, // an IR file or a firmware container that cannot be used
        NoAcknowledge, // the pedal did not answer or acknowledge in time
        PedalLost, // the pedal went away during the run
        Stopped, // the run was asked to stop
        Failure, // anything else
    };

    PedalError() = default;
    PedalError(Kind kind, const QString& what);

    bool isError() const { return m_kind != Kind::None; }
    explicit operator bool() const { return isError(); }
    Kind kind() const { return m_kind; }

    // Puts what the caller was doing in front: "context: what happened".
    PedalError& addContext(const QString& context);
    PedalError withContext(const QString& context) const;

    // The sentence for the user: the whole chain, as a command-line message
    // or a box's detailed text shows it.
    QString userText() const;
    // The line for the log: the kind's name, then the chain.
    QString logLine() const;
    // The kind's stable name, for scripts: "no-pedal", "file-refused", ...
    static QString kindName(Kind kind);

private:
    Kind m_kind = Kind::None;
    QString m_message;
};

Q_DECLARE_METATYPE(PedalError)
