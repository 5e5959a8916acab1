#include "FolderListing.h"

#include "FileReading.h"
#include "Paths.h"
#include "TextLines.h"

#include <QFile>

#include <algorithm>

#ifdef Q_OS_WIN
#include <QDirIterator>
#else
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifndef Q_OS_WIN
FolderEntryType typeOf(unsigned char type)
{
    switch (type) {
    case DT_REG:
        return FolderEntryType::File;
    case DT_LNK:
        return FolderEntryType::Link;
    case DT_FIFO:
    case DT_SOCK:
    case DT_CHR:
    case DT_BLK:
        return FolderEntryType::Other;
    default:
        return FolderEntryType::Unknown;
    }
}
#endif

// A UTF-16 unit upper-cased as NTFS compares names (the upper case of a unit
// is a unit again), the common ASCII letters worked out here.
char16_t upperUnit(char16_t unit)
{
    if (unit < 0x80)
        return unit >= u'a' && unit <= u'z' ? char16_t(unit - (u'a' - u'A')) : unit;
    return char16_t(QChar::toUpper(char32_t(unit)));
}

QString upperCaseKey(const QString &name)
{
    QString key(name.size(), Qt::Uninitialized);
    std::transform(name.begin(), name.end(), key.begin(), [](QChar c) { return QChar(upperUnit(c.unicode())); });
    return key;
}

// UTF-16 units compared by value, the shorter first where one begins the
// other: QString::compare, worked out here for names of a few characters.
int compareUnits(QStringView a, QStringView b)
{
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        if (a[i] != b[i])
            return a[i].unicode() < b[i].unicode() ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Orders items by FileNameLess of their names, each name upper-cased once
// rather than at every comparison, and all of them in one buffer.
template <typename Item, typename NameOf> void sortByFileName(std::vector<Item> &items, NameOf nameOf)
{
    std::size_t units = 0;
    for (const Item &item : items)
        units += std::size_t(nameOf(item).size());
    std::vector<char16_t> keys;
    keys.reserve(units);
    std::vector<std::size_t> starts {0};
    starts.reserve(items.size() + 1);
    for (const Item &item : items) {
        for (const QChar c : nameOf(item))
            keys.push_back(upperUnit(c.unicode()));
        starts.push_back(keys.size());
    }
    const auto keyOf = [&](std::size_t i) {
        return QStringView(keys.data() + starts[i], qsizetype(starts[i + 1] - starts[i]));
    };
    std::vector<std::size_t> order(items.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const int byKey = compareUnits(keyOf(a), keyOf(b));
        return byKey != 0 ? byKey < 0 : compareUnits(nameOf(items[a]), nameOf(items[b])) < 0;
    });
    std::vector<Item> sorted;
    sorted.reserve(items.size());
    for (const std::size_t i : order)
        sorted.push_back(std::move(items[i]));
    items = std::move(sorted);
}

bool isAscii(const QByteArray &bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char byte) { return static_cast<unsigned char>(byte) < 0x80; });
}

} // namespace

FolderListing::~FolderListing()
{
#ifndef Q_OS_WIN
    if (m_directory)
        ::closedir(m_directory);
#endif
}

bool FolderListing::list(const QString &folder)
{
    m_folder = folder;
    m_entries.clear();
    m_undecodableNames.clear();
    m_types.clear();
    m_typesIndexed = false;
#ifdef Q_OS_WIN
    QDirIterator entries(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        entries.next();
        m_entries.push_back({entries.fileName(), FolderEntryType::Unknown, QByteArray()});
    }
    return true;
#else
    m_exactSpelling = -1;
    if (m_directory)
        ::closedir(m_directory);
    // Kept open after the listing: the files are opened relative to it.
    m_directory = ::opendir(QFile::encodeName(folder).constData());
    if (!m_directory)
        return false;
    // readdir rather than Qt's iterator: Qt silently drops names it cannot
    // decode, and the user should hear that a key was left out.
    while (const dirent *entry = ::readdir(m_directory)) {
        QByteArray raw(entry->d_name);
        if (raw == "." || raw == ".." || entry->d_type == DT_DIR)
            continue;
        // An ASCII name is its own text in every encoding; another must come back to its bytes.
        const bool ascii = isAscii(raw);
        QString name = ascii ? QString::fromLatin1(raw) : QFile::decodeName(raw);
        if (ascii || QFile::encodeName(name) == raw)
            m_entries.push_back({std::move(name), typeOf(entry->d_type), std::move(raw)});
        else
            m_undecodableNames << EscapeControlCharacters(DecodeUtf8Lossless(raw));
    }
    return true;
#endif
}

void FolderListing::sortByName()
{
    sortByFileName(m_entries, [](const FolderEntry &entry) -> const QString & { return entry.name; });
    SortFileNames(m_undecodableNames);
}

bool FolderListing::readFile(const FolderEntry &entry, qint64 limit, QByteArray &bytes, QString &error) const
{
#ifdef Q_OS_WIN
    return ReadRegularFile(JoinPath(m_folder, entry.name), limit, bytes, error);
#else
    if (!m_directory) {
        bytes.clear();
        error = QStringLiteral("The folder is not open.");
        return false;
    }
    if (entry.type == FolderEntryType::Other) {
        bytes.clear();
        error = QStringLiteral("Not a regular file.");
        return false;
    }
    return ReadRegularFileAt(::dirfd(m_directory), entry.systemName, entry.type == FolderEntryType::File, limit, bytes,
                             error);
#endif
}

void FolderListing::indexTypes() const
{
    if (m_typesIndexed)
        return;
    m_typesIndexed = true;
    m_types.reserve(qsizetype(m_entries.size()));
    for (const FolderEntry &entry : m_entries)
        m_types.insert(entry.name, entry.type);
}

void FolderListing::prepareLookups()
{
    indexTypes();
    listsEverySpelling();
}

bool FolderListing::fileExists(const QString &name) const
{
    if (name.isEmpty())
        return false;
    indexTypes();
    const auto listed = m_types.constFind(name);
    // Listed as a file or a pipe: there, and no folder.
    if (listed != m_types.constEnd() &&
        (listed.value() == FolderEntryType::File || listed.value() == FolderEntryType::Other))
        return true;
#ifdef Q_OS_WIN
    return FileExists(JoinPath(m_folder, name));
#else
    // Not listed: not there, where the folder finds a name only as it is spelt.
    const bool ascii = std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (listed == m_types.constEnd() && ascii && listsEverySpelling())
        return false;
    // A link, no type, or a name another spelling of which may be there: look.
    if (!m_directory)
        return false;
    struct stat status = {};
    return ::fstatat(::dirfd(m_directory), QFile::encodeName(name).constData(), &status, 0) == 0 &&
           !S_ISDIR(status.st_mode);
#endif
}

bool FolderListing::listsEverySpelling() const
{
#ifdef Q_OS_WIN
    return false;
#else
    // A folder that ignores case (FAT, exFAT, an ext4 folder with casefold, a
    // share of a Windows machine) finds "ID_RSA" for "id_rsa". One lookup of a
    // listed name in other case tells; an ASCII name has no other spelling in
    // any Unicode normal form, so case is all that can differ.
    if (m_exactSpelling < 0) {
        m_exactSpelling = 0;
        for (const FolderEntry &entry : m_entries) {
            if (!isAscii(entry.systemName))
                continue;
            QByteArray otherCase = entry.systemName;
            bool letters = false;
            for (char &c : otherCase) {
                if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
                    c = char(c ^ 0x20);
                    letters = true;
                }
            }
            if (!letters || m_types.contains(QString::fromLatin1(otherCase)))
                continue;
            struct stat status = {};
            const bool found =
                ::fstatat(::dirfd(m_directory), otherCase.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0;
            m_exactSpelling = !found && errno == ENOENT ? 1 : 0;
            break;
        }
    }
    return m_exactSpelling == 1;
#endif
}

bool FileNameLess(const QString &a, const QString &b)
{
    const int order = compareUnits(upperCaseKey(a), upperCaseKey(b));
    return order != 0 ? order < 0 : compareUnits(a, b) < 0;
}

void SortFileNames(QStringList &names)
{
    std::vector<QString> items(names.begin(), names.end());
    sortByFileName(items, [](const QString &name) -> const QString & { return name; });
    names = QStringList(items.begin(), items.end());
}
