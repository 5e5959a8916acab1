#include "FolderListing.h"

#include "TextLines.h"

#include <QFile>

#include <algorithm>

#ifdef Q_OS_WIN
#include <QDirIterator>
#else
#include <dirent.h>
#endif

bool ListFolderFiles(const QString &folder, FolderListing &listing)
{
    listing = FolderListing();
#ifdef Q_OS_WIN
    QDirIterator entries(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        entries.next();
        listing.names << entries.fileName();
    }
    return true;
#else
    // readdir rather than Qt's iterator: Qt silently drops names it cannot
    // decode, and the user should hear that a key was left out.
    DIR *directory = ::opendir(QFile::encodeName(folder).constData());
    if (!directory)
        return false;
    while (const dirent *entry = ::readdir(directory)) {
        const QByteArray raw(entry->d_name);
        if (raw == "." || raw == ".." || entry->d_type == DT_DIR)
            continue;
        const QString name = QFile::decodeName(raw);
        if (QFile::encodeName(name) == raw)
            listing.names << name;
        else
            listing.undecodableNames << EscapeControlCharacters(DecodeUtf8Lossless(raw));
    }
    ::closedir(directory);
    return true;
#endif
}

bool FileNameLess(const QString &a, const QString &b)
{
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        const char32_t left = QChar::toUpper(a.at(i).unicode());
        const char32_t right = QChar::toUpper(b.at(i).unicode());
        if (left != right)
            return left < right;
    }
    if (a.size() != b.size())
        return a.size() < b.size();
    return a.compare(b, Qt::CaseSensitive) < 0;
}

void SortFileNames(QStringList &names)
{
    std::sort(names.begin(), names.end(), FileNameLess);
}
