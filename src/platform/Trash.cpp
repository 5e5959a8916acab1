#include "Trash.h"

#include "Paths.h"
#include "PlatformTexts.h"

#include <QFile>

#ifdef Q_OS_WIN
#include <QDir>

#include <string>

// shellapi.h needs the types of windows.h declared first.
#include <windows.h>
#include <shellapi.h>
#else
#include <utility>
#include <vector>
#endif

#ifdef Q_OS_WIN

bool MoveFilesToTrash(const QStringList &paths, QString &message)
{
    message.clear();
    // The shell takes one buffer: each path ends in a NUL, and the list ends in one more.
    std::wstring sources;
    for (const QString &path : paths) {
        sources += QDir::toNativeSeparators(path).toStdWString();
        sources.push_back(L'\0');
    }
    sources.push_back(L'\0');
    SHFILEOPSTRUCTW operation {};
    operation.hwnd = GetActiveWindow();
    operation.wFunc = FO_DELETE;
    operation.pFrom = sources.c_str();
    // The user has confirmed already; the shell still asks itself before deleting a file for good.
    operation.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_WANTNUKEWARNING;
    const int result = SHFileOperationW(&operation);
    if (result != 0) {
        message = Text(TPlatformText::TrashFailedPrefix) + qt_error_string(result);
        return false;
    }
    if (operation.fAnyOperationsAborted) {
        message = QStringLiteral("The delete operation was cancelled.");
        return false;
    }
    return true;
}

#else

namespace {

// Qt needs the trash's parent folder to exist; without it, it quietly makes
// "files" and "info" folders beside the file instead.
void PrepareTrashFolder()
{
    QString ignored;
    ForceFolders(XdgDataHome(), ignored);
}

} // namespace

bool MoveFilesToTrash(const QStringList &paths, QString &message)
{
    message.clear();
    PrepareTrashFolder();
    std::vector<std::pair<QString, QString>> moved; // original, place in the trash
    for (const QString &path : paths) {
        QFile file(path);
        if (file.moveToTrash()) {
            moved.emplace_back(path, file.fileName());
            continue;
        }
        message = Text(TPlatformText::TrashFailedPrefix) + QStringLiteral("%1 (%2)").arg(file.errorString(), path);
        QStringList stranded;
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
            if (!QFile::rename(it->second, it->first))
                stranded << QStringLiteral("%1 is now %2").arg(it->first, it->second);
        }
        if (!stranded.isEmpty())
            message += QStringLiteral(". Already in the trash and not put back: ") + stranded.join(QStringLiteral("; "));
        return false;
    }
    return true;
}

#endif
