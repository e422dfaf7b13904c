#include "common/pedalerror.h"

PedalError::PedalError(Kind kind, const QString& what)
    : m_kind(kind)
    , m_message(what)
{
}

PedalError::PedalError(Kind kind, const QString& what, OpenFailure openFailure)
    : m_kind(kind)
    , m_message(what)
    , m_openFailure(openFailure)
{
}

PedalError PedalError::onFile(const QString& path, const QString& why, Kind kind)
{
    PedalError error(kind, QStringLiteral("%1: %2").arg(path, why));
    error.m_path = path;
    return error;
}

PedalError& PedalError::embed(const QString& before, const QString& after)
{
    m_message = before + userText() + after;
    return *this;
}

PedalError& PedalError::addContext(const QString& context)
{
    if (context.isEmpty())
        return *this;
    // Adding "clean.wav" to "pedal silent" gives "clean.wav: pedal silent"; with no message yet
    // the context stands alone, without a colon.
    m_message = m_message.isEmpty() ? context : context + QStringLiteral(": ") + m_message;
    return *this;
}

PedalError PedalError::withContext(const QString& context) const
{
    PedalError error = *this;
    return error.addContext(context);
}

QString PedalError::userText() const
{
    // An error without a message falls back to its kind's name; Kind::None without one gives an
    // empty text.
    return m_message.isEmpty() && isError() ? kindName(m_kind) : m_message;
}

QString PedalError::logLine() const
{
    return QStringLiteral("%1: %2").arg(kindName(m_kind), userText());
}

QString PedalError::kindName(Kind kind)
{
    switch (kind) {
    case Kind::None:
        return QStringLiteral("none");
    case Kind::Usage:
        return QStringLiteral("usage");
    case Kind::NoPedal:
        return QStringLiteral("no-pedal");
    case Kind::NoPermission:
        return QStringLiteral("no-permission");
    case Kind::WrongMode:
        return QStringLiteral("wrong-mode");
    case Kind::FileRefused:
        return QStringLiteral("file-refused");
    case Kind::NoAcknowledge:
        return QStringLiteral("no-acknowledge");
    case Kind::PedalLost:
        return QStringLiteral("pedal-lost");
    case Kind::Stopped:
        return QStringLiteral("stopped");
    case Kind::Failure:
        break;
    }
    return QStringLiteral("failure");
}
