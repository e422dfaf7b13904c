#pragma once

#include <QString>

// An IR name as a person reads it and as two names are compared: without the
// trailing spaces the pedal sends with one of its factory names ("65DLX 1x12 ").
// What the pedal sends is kept as it is (the device model keeps its bytes);
// this is only how it is shown and matched.
QString shownIrName(const QString& name);
