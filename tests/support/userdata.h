#pragma once

#include "common/appfiles.h"

#include <QProcessEnvironment>
#include <QString>

// The user's data folder of this test or of a program it runs: XDG_DATA_HOME
// on Linux. Qt takes AppData on Windows whatever XDG says, so there the
// program's folder in it (…/lp07-editor) is named by LP07_DATA_DIR, at the
// same place under the given home.
namespace userdata {

inline QString folderIn(const QString& home)
{
    return home + QStringLiteral("/") + QLatin1String(AppFiles::UserFolderName);
}

inline void setHome(QProcessEnvironment& env, const QString& home)
{
    env.insert(QStringLiteral("XDG_DATA_HOME"), home);
#ifdef Q_OS_WIN
    env.insert(QLatin1String(AppFiles::DataDirVariable), folderIn(home));
#endif
}

inline void setHome(const QString& home)
{
    qputenv("XDG_DATA_HOME", home.toUtf8());
#ifdef Q_OS_WIN
    qputenv(AppFiles::DataDirVariable, folderIn(home).toUtf8());
#endif
}

} // namespace userdata
