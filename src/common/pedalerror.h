#pragma once

#include "common/openfailure.h"

#include <QMetaType>
#include <QString>

#include <optional>
#include <utility>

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
    // A failed open of the pedal: the reason stays readable beside the kind,
    // for a front end that answers each reason its own way (a box, advice).
    PedalError(Kind kind, const QString& what, OpenFailure openFailure);
    // A file that could not be read or written: "PATH: why" (why as the
    // system says it), with the path kept for callers that need it.
    static PedalError onFile(const QString& path, const QString& why, Kind kind = Kind::Failure);

    bool isError() const { return m_kind != Kind::None; }
    explicit operator bool() const { return isError(); }
    Kind kind() const { return m_kind; }
    // None unless the error is a failed open.
    OpenFailure openFailure() const { return m_openFailure; }
    // The file the failure happened on; empty when it was none.
    QString path() const { return m_path; }

    // Puts what the caller was doing in front: "context: what happened".
    PedalError& addContext(const QString& context);
    PedalError withContext(const QString& context) const;
    // For a sentence that reads better with the cause inside it, as in
    // "slot 2 left as it is: the slot record cannot be written (CAUSE)":
    // the kind, the reason and the path stay.
    PedalError& embed(const QString& before, const QString& after);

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
    OpenFailure m_openFailure = OpenFailure::None;
    QString m_path;
};

Q_DECLARE_METATYPE(PedalError)

// What a call gives back: its value, or the error that kept it from one.
// true when it succeeded, as a bool result did before, so that
// `if (!result)` keeps reading as "if it failed".
template <typename T = void> class PedalResult {
public:
    PedalResult(T value)
        : m_value(std::move(value))
    {
    }
    PedalResult(PedalError error)
        : m_error(std::move(error))
    {
        if (!m_error)
            m_error = PedalError(PedalError::Kind::Failure, QString());
    }

    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }
    const PedalError& error() const { return m_error; }
    T& value() { return *m_value; }
    const T& value() const { return *m_value; }
    T& operator*() { return *m_value; }
    const T& operator*() const { return *m_value; }
    T* operator->() { return &*m_value; }
    const T* operator->() const { return &*m_value; }
    // The value as an optional, for a caller that keeps one.
    std::optional<T> optional() const { return m_value; }
    T valueOr(T fallback) const { return m_value ? *m_value : std::move(fallback); }

private:
    std::optional<T> m_value;
    PedalError m_error;
};

// A call that gives nothing back but may fail. The default one succeeded.
template <> class PedalResult<void> {
public:
    PedalResult() = default;
    PedalResult(PedalError error)
        : m_error(std::move(error))
    {
        if (!m_error)
            m_error = PedalError(PedalError::Kind::Failure, QString());
    }

    bool ok() const { return !m_error; }
    explicit operator bool() const { return ok(); }
    const PedalError& error() const { return m_error; }

private:
    PedalError m_error;
};
