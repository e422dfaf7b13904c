/*
 * Turns user numbers, wire numbers and text into slots, all through the one range check in
 * fromNumber; anything else gives nullopt.
 */
#include "usb/slot.h"

std::optional<Slot> Slot::fromNumber(int number)
{
    if (number < 1 || number > Count)
        return std::nullopt;
    return Slot(number - 1);
}

std::optional<Slot> Slot::fromWire(int wire)
{
    return fromNumber(wire + 1);
}

std::optional<Slot> Slot::parse(const QString& text)
{
    bool ok = false;
    const int number = text.toInt(&ok);
    // toInt also takes spellings such as "+1", "01" or " 2"; converting back rejects them.
    if (!ok || text != QString::number(number))
        return std::nullopt;
    return fromNumber(number);
}
