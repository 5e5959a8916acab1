#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

#ifndef Q_OS_WIN
#include <dirent.h>
#endif

class FileNameKeys;

// What a folder's listing itself says an entry is, before anyone looks at the
// entry: Unknown where the file system (or the platform) does not say.
enum class TFolderEntryType : std::uint8_t
{
    Unknown,
    File,  // a regular file, not a link
    Link,  // a symbolic link, to whatever
    Other, // a pipe, a socket or a device
};

struct TFolderEntry
{
    QString Name;
    TFolderEntryType Type = TFolderEntryType::Unknown;
    QByteArray SystemName; // the name's bytes where they are not its own ASCII (empty on Windows)
};

// The entries directly in one folder that may be files (folders left out,
// hidden ones kept), and the reading of them. The folder stays open while the
// listing lives, so each file is found by its name within the folder rather
// than along the whole path, and the types the listing gave spare a look at
// each file of its own (one folder of many keys costs three system calls a key).
class TFolderListing
{
public:
    TFolderListing();
    ~TFolderListing();
    TFolderListing(const TFolderListing &) = delete;
    TFolderListing &operator=(const TFolderListing &) = delete;

    // Lists the folder in the order the file system gives; false when it
    // cannot be listed.
    bool List(const QString &folder);

    const std::vector<TFolderEntry> &Entries() const { return FEntries; }
    // Names whose bytes are not valid in the system's encoding: no path the
    // program can build opens them, so they are only reported, shown with the
    // bad bytes escaped.
    const QStringList &UndecodableNames() const { return FUndecodableNames; }

    // Puts both lists in the order of SortFileNames.
    void SortByName();

    // ReadRegularFile of the entry.
    bool ReadFile(const TFolderEntry &entry, qint64 limit, QByteArray &bytes, QString &message) const;

    // FileExists of the folder's entry of that name: something that is not a
    // folder is there, links followed. near is where in entries() the name is
    // likely listed, looked at before any search (a file's name without its
    // extension sorts just before it).
    bool FileExists(QStringView name, std::size_t near = std::size_t(-1)) const;

private:
    // The listed entry of exactly that name, or null.
    const TFolderEntry *FindEntry(QStringView name, std::size_t near = std::size_t(-1)) const;
    bool ListsEverySpelling() const;

    QString FFolder;
    std::vector<TFolderEntry> FEntries;
    QStringList FUndecodableNames;
    std::unique_ptr<FileNameKeys> FSortKeys; // once sorted, the entries' keys in their order
#ifndef Q_OS_WIN
    DIR *FDirectory = nullptr;
    mutable int FExactSpelling = -1; // listsEverySpelling, once known
#endif
};

// Puts names in the order a Windows folder listing shows them, the order the
// key list was designed with: compared without regard to case (each UTF-16
// unit upper-cased, as NTFS does), ties broken by the exact names. The order
// of readdir follows the file system's internals and changes as files come
// and go.
void SortFileNames(QStringList &names);

// The comparison SortFileNames uses.
bool FileNameLess(const QString &a, const QString &b);
