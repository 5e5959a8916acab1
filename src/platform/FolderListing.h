#pragma once

#include <QString>
#include <QStringList>

// The entries directly in a folder that may be files (folders left out,
// hidden ones kept), in the order the file system lists them, unsorted.
struct FolderListing
{
    QStringList names;
    // Names whose bytes are not valid in the system's encoding: no path the
    // program can build opens them, so they are only reported, shown with the
    // bad bytes escaped.
    QStringList undecodableNames;
};

// False when the folder cannot be listed.
bool ListFolderFiles(const QString &folder, FolderListing &listing);

// Puts names in the order a Windows folder listing shows them, the order the
// key list was designed with: compared without regard to case (each UTF-16
// unit upper-cased, as NTFS does), ties broken by the exact names. The order
// of readdir follows the file system's internals and changes as files come
// and go.
void SortFileNames(QStringList &names);

// The comparison SortFileNames uses.
bool FileNameLess(const QString &a, const QString &b);
