#include "pedalinfo.h"

#include "common/pedalmodel.h"

#include <QStringList>

QString PedalInfo::placeText(const UsbLocation& where)
{
    if (where.bus < 0)
        return QStringLiteral("not known");
    if (where.portCount <= 0)
        return QStringLiteral("bus %1, address %2").arg(where.bus).arg(where.address);
    QStringList ports;
    for (int i = 0; i < where.portCount && i < UsbLocation::MaxPortDepth; ++i)
        ports << QString::number(where.ports[size_t(i)]);
    return QStringLiteral("bus %1, port %2").arg(where.bus).arg(ports.join(QLatin1Char('.')));
}

QString PedalInfo::describe(const PedalSession::Pedal& pedal)
{
    QStringList lines;
    const QString product = pedal.product.isEmpty()
        ? QString::fromLatin1(Lp07.productCode.data(), qsizetype(Lp07.productCode.size()))
        : pedal.product;
    lines << QStringLiteral("Pedal: %1").arg(product);
    lines << QStringLiteral("Firmware: %1")
                 .arg(pedal.appVersion.isEmpty() ? QStringLiteral("not reported") : pedal.appVersion);
    lines << QStringLiteral("Attached to: %1").arg(placeText(pedal.location));
    return lines.join(QLatin1Char('\n'));
}
