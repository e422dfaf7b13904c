#include "inspect/decibeltext.h"

#include <cmath>

QString DecibelText::number(double db, bool sign)
{
    double shown = std::round(db * 10.0) / 10.0;
    if (shown == 0.0)
        shown = 0.0; // drops the sign of -0.0
    QString text = QString::number(shown, 'f', 1);
    if (sign && shown > 0.0)
        text.prepend(QLatin1Char('+'));
    return text;
}

QString DecibelText::level(double linear)
{
    if (!(linear > 0.0))
        return QStringLiteral("silent");
    return QStringLiteral("%1 dBFS").arg(number(20.0 * std::log10(linear), false));
}

QString DecibelText::value(double db)
{
    return std::isfinite(db) ? QStringLiteral("%1 dB").arg(number(db, true)) : QStringLiteral("silent");
}
