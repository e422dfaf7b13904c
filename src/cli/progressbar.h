#pragma once

#include <QString>

class CliOutput;

// Progress on stderr: a bar redrawn in place on a terminal, otherwise one
// plain line per change of the percentage or of the label.
class ProgressBar {
public:
    static constexpr int BarWidth = 30;

    explicit ProgressBar(const CliOutput& output);
    ~ProgressBar();

    void show(int percent, const QString& label);
    // Ends the bar's line on a terminal; nothing otherwise.
    void finish();

    // The bar as text, e.g. "[#########.....................]  30% label".
    static QString format(int percent, const QString& label);

private:
    bool m_terminal;
    bool m_open = false;
    int m_lastPercent = -1;
    QString m_lastLabel;
};
