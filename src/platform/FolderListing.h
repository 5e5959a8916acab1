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
