#include "Trash.h"

#include "Paths.h"

#include <QFile>

#include <utility>
#include <vector>

namespace {

// Qt needs the trash's parent folder to exist; without it, it quietly makes
// "files" and "info" folders beside the file instead.
void prepareTrashFolder()
{
#ifndef Q_OS_WIN
    QString ignored;
    ForceFolders(XdgDataHome(), ignored);
#endif
}

} // namespace

bool MoveFilesToTrash(const QStringList &paths, QString &error)
{
    error.clear();
    prepareTrashFolder();
    std::vector<std::pair<QString, QString>> moved; // original, place in the trash
    for (const QString &path : paths) {
        QFile file(path);
        if (file.moveToTrash()) {
            moved.emplace_back(path, file.fileName());
            continue;
        }
        error = QStringLiteral("%1 (%2)").arg(file.errorString(), path);
        QStringList stranded;
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
            if (!QFile::rename(it->second, it->first))
                stranded << QStringLiteral("%1 is now %2").arg(it->first, it->second);
        }
        if (!stranded.isEmpty())
            error += QStringLiteral(". Already in the trash and not put back: ") + stranded.join(QStringLiteral("; "));
        return false;
    }
    return true;
}
