#include "actions/folderlisting.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

// A run of digits without its leading zeros.
QStringView digitsAt(const QString& text, qsizetype& at)
{
    const qsizetype begin = at;
    while (at < text.size() && text[at].isDigit())
        ++at;
    QStringView run = QStringView(text).mid(begin, at - begin);
    while (run.size() > 1 && run.front() == QLatin1Char('0'))
        run = run.mid(1);
    return run;
}

} // namespace

// Written out rather than a collator: a collator's numeric mode needs a locale
// that the C locale lacks, and a listing must not change with the locale.
bool FolderListing::namesInOrder(const QString& a, const QString& b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            const QStringView na = digitsAt(a, i);
            const QStringView nb = digitsAt(b, j);
            if (na.size() != nb.size())
                return na.size() < nb.size();
            if (const int c = na.compare(nb); c != 0)
                return c < 0;
            continue;
        }
        const QChar ca = a[i].toCaseFolded();
        const QChar cb = b[j].toCaseFolded();
        if (ca != cb)
            return ca < cb;
        ++i;
        ++j;
    }
    if ((a.size() - i) != (b.size() - j))
        return (a.size() - i) < (b.size() - j);
    return a < b;
}

QStringList FolderListing::irFiles(const QString& folder)
{
    const QDir dir(folder);
    QStringList names;
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Files | QDir::Readable, QDir::NoSort)) {
        const QString suffix = entry.suffix().toLower();
        if (suffix == QLatin1String("wav") || suffix == QLatin1String("gir"))
            names.append(entry.fileName());
    }
    std::sort(names.begin(), names.end(), namesInOrder);
    QStringList files;
    for (const QString& name : names)
        files.append(dir.filePath(name));
    return files;
}
