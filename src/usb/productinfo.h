#pragma once

#include <QString>

// The texts of the pedal's version answer.
class ProductInfo {
public:
    virtual ~ProductInfo() = default;

    QString m_deviceName;
    QString m_version1;
    QString m_appVersion;
    QString m_version3;
    QString m_mode;
};
