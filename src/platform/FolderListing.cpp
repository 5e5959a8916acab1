#include "FolderListing.h"

#include "FileReading.h"
#include "Paths.h"
#include "TextLines.h"

#include <QFile>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#ifdef Q_OS_WIN
#include <QDirIterator>
#else
#include <cerrno>
#include <climits>
#include <cstring>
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

} // namespace

// The names of a list upper-cased as FileNameLess compares them, all in one
// buffer: one byte a character when every name is ASCII, so that comparing
// two is a memcmp, UTF-16 units otherwise.
class FileNameKeys
{
public:
    template <typename NameAt> void build(std::size_t count, NameAt nameAt)
    {
        m_spans.clear();
        m_bytes.clear();
        m_units.clear();
        std::size_t units = 0;
        m_ascii = true;
        for (std::size_t i = 0; i < count; ++i) {
            const QString &name = nameAt(i);
            units += std::size_t(name.size());
            m_ascii = m_ascii && isAsciiText(name);
        }
        m_spans.reserve(count);
        std::size_t begin = 0;
        if (m_ascii)
            m_bytes.resize(units);
        else
            m_units.resize(units);
        for (std::size_t i = 0; i < count; ++i) {
            const QString &name = nameAt(i);
            if (m_ascii)
                std::transform(name.begin(), name.end(), m_bytes.begin() + std::ptrdiff_t(begin),
                               [](QChar c) { return char(upperUnit(c.unicode())); });
            else
                std::transform(name.begin(), name.end(), m_units.begin() + std::ptrdiff_t(begin),
                               [](QChar c) { return upperUnit(c.unicode()); });
            m_spans.push_back({begin, std::size_t(name.size())});
            begin += std::size_t(name.size());
        }
    }

    // The first units of key i packed big-endian into a number: 8 bytes, or 4
    // UTF-16 units, zeros after a shorter key (no name holds a zero). Two keys
    // whose numbers differ are in the numbers' order; equal numbers say nothing.
    // Most keys differ early, so most comparisons never leave a sorted array.
    std::uint64_t prefix(std::size_t i) const
    {
        std::uint64_t packed = 0;
        if (m_ascii) {
            const std::string_view key = bytesOf(i);
            for (std::size_t k = 0; k < 8; ++k)
                packed = (packed << 8) | (k < key.size() ? std::uint8_t(key[k]) : 0);
        } else {
            const std::u16string_view key = unitsOf(i);
            for (std::size_t k = 0; k < 4; ++k)
                packed = (packed << 16) | (k < key.size() ? std::uint16_t(key[k]) : 0);
        }
        return packed;
    }

    // The keys' order: negative, zero or positive.
    int compare(std::size_t a, std::size_t b) const
    {
        return m_ascii ? bytesOf(a).compare(bytesOf(b)) : unitsOf(a).compare(unitsOf(b));
    }

    // The key of a name to look for, made once for all its comparisons.
    struct Probe
    {
        std::string bytes;
        std::u16string units;
    };
    // False when no key can be the name's (a name beyond ASCII among ASCII ones).
    bool makeProbe(QStringView name, Probe &probe) const
    {
        if (m_ascii) {
            if (!isAsciiText(name))
                return false;
            probe.bytes.resize(std::size_t(name.size()));
            std::transform(name.begin(), name.end(), probe.bytes.begin(),
                           [](QChar c) { return char(upperUnit(c.unicode())); });
        } else {
            probe.units.resize(std::size_t(name.size()));
            std::transform(name.begin(), name.end(), probe.units.begin(),
                           [](QChar c) { return upperUnit(c.unicode()); });
        }
        return true;
    }
    int compareTo(std::size_t a, const Probe &probe) const
    {
        return m_ascii ? bytesOf(a).compare(probe.bytes) : unitsOf(a).compare(probe.units);
    }

    // The keys in the order given: the key at position i becomes that of order[i].
    void reorder(const std::vector<std::size_t> &order)
    {
        std::vector<Span> spans;
        spans.reserve(order.size());
        for (const std::size_t i : order)
            spans.push_back(m_spans[i]);
        m_spans = std::move(spans);
    }

    std::size_t size() const { return m_spans.size(); }

private:
    struct Span
    {
        std::size_t begin;
        std::size_t size;
    };

    static bool isAsciiText(QStringView name)
    {
        return std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x80; });
    }
    std::string_view bytesOf(std::size_t i) const { return {m_bytes.data() + m_spans[i].begin, m_spans[i].size}; }
    std::u16string_view unitsOf(std::size_t i) const { return {m_units.data() + m_spans[i].begin, m_spans[i].size}; }

    std::vector<Span> m_spans;
    std::string m_bytes;
    std::u16string m_units;
    bool m_ascii = true;
};

namespace {

// Orders items by FileNameLess of their names, each name upper-cased once
// rather than at every comparison. The keys are left in the new order.
template <typename Item, typename NameOf>
void sortByFileName(std::vector<Item> &items, NameOf nameOf, FileNameKeys &keys)
{
    keys.build(items.size(), [&](std::size_t i) -> const QString & { return nameOf(items[i]); });
    struct Ranked
    {
        std::uint64_t prefix;
        std::size_t index;
    };
    std::vector<Ranked> ranked(items.size());
    for (std::size_t i = 0; i < ranked.size(); ++i)
        ranked[i] = {keys.prefix(i), i};
    std::sort(ranked.begin(), ranked.end(), [&](const Ranked &a, const Ranked &b) {
        if (a.prefix != b.prefix)
            return a.prefix < b.prefix;
        const int byKey = keys.compare(a.index, b.index);
        return byKey != 0 ? byKey < 0 : QStringView(nameOf(items[a.index])).compare(nameOf(items[b.index])) < 0;
    });
    std::vector<std::size_t> order(items.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = ranked[i].index;
    // Into that order in place, one cycle of the permutation at a time: a
    // second array of the items would be as large as the listing again, and
    // every page of it new to the process.
    std::vector<bool> placed(items.size(), false);
    for (std::size_t start = 0; start < items.size(); ++start) {
        if (placed[start])
            continue;
        Item held = std::move(items[start]);
        std::size_t at = start;
        for (;;) {
            placed[at] = true;
            const std::size_t from = order[at];
            if (from == start) {
                items[at] = std::move(held);
                break;
            }
            items[at] = std::move(items[from]);
            at = from;
        }
    }
    keys.reorder(order);
}

} // namespace

FolderListing::FolderListing() = default;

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
    m_sortKeys.reset();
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
    // A folder's size tells roughly how many entries it holds (ext4 gives
    // some 30 bytes an entry, tmpfs 20): room for them all at once spares the
    // list its copies as it grows.
    struct stat folderStatus = {};
    if (::fstat(::dirfd(m_directory), &folderStatus) == 0 && folderStatus.st_size > 0)
        m_entries.reserve(std::size_t(std::min<off_t>(folderStatus.st_size / 24, 1 << 20)));
    // readdir rather than Qt's iterator: Qt silently drops names it cannot
    // decode, and the user should hear that a key was left out.
    while (const dirent *entry = ::readdir(m_directory)) {
        const char *raw = entry->d_name;
        const std::size_t length = std::strlen(raw);
        if (entry->d_type == DT_DIR || std::strcmp(raw, ".") == 0 || std::strcmp(raw, "..") == 0)
            continue;
        // An ASCII name is its own text in every encoding, and its bytes are
        // made again from it when needed; another must come back to its bytes.
        if (std::all_of(raw, raw + length, [](char byte) { return static_cast<unsigned char>(byte) < 0x80; })) {
            m_entries.push_back({QString::fromLatin1(raw, qsizetype(length)), typeOf(entry->d_type), QByteArray()});
            continue;
        }
        QByteArray bytes(raw, qsizetype(length));
        QString name = QFile::decodeName(bytes);
        if (QFile::encodeName(name) == bytes)
            m_entries.push_back({std::move(name), typeOf(entry->d_type), std::move(bytes)});
        else
            m_undecodableNames << EscapeControlCharacters(DecodeUtf8Lossless(bytes));
    }
    return true;
#endif
}

void FolderListing::sortByName()
{
    auto keys = std::make_unique<FileNameKeys>();
    sortByFileName(
        m_entries, [](const FolderEntry &entry) -> const QString & { return entry.name; }, *keys);
    m_sortKeys = std::move(keys);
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
    // An ASCII name's bytes, made on the stack: most names are, and one allocation a listed name is spared.
    char ascii[NAME_MAX + 1];
    const char *systemName = entry.systemName.constData();
    if (entry.systemName.isEmpty() && entry.name.size() <= NAME_MAX) {
        std::transform(entry.name.begin(), entry.name.end(), ascii, [](QChar c) { return char(c.unicode()); });
        ascii[entry.name.size()] = '\0';
        systemName = ascii;
    }
    return ReadRegularFileAt(::dirfd(m_directory), systemName, entry.type == FolderEntryType::File, limit, bytes,
                             error);
#endif
}

const FolderEntry *FolderListing::findEntry(QStringView name, std::size_t near) const
{
    if (near < m_entries.size() && m_entries[near].name == name)
        return &m_entries[near];
    if (m_sortKeys) {
        // In FileNameLess order: a binary search by key, then by exact name.
        FileNameKeys::Probe probe;
        if (!m_sortKeys->makeProbe(name, probe))
            return nullptr;
        std::size_t low = 0;
        std::size_t high = m_entries.size();
        while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            int order = m_sortKeys->compareTo(middle, probe);
            if (order == 0)
                order = QStringView(m_entries[middle].name).compare(name);
            if (order < 0)
                low = middle + 1;
            else
                high = middle;
        }
        return low < m_entries.size() && m_entries[low].name == name ? &m_entries[low] : nullptr;
    }
    // Not sorted (the listing of a caller that does not show it): looked through.
    const auto listed =
        std::find_if(m_entries.begin(), m_entries.end(), [&](const FolderEntry &entry) { return entry.name == name; });
    return listed == m_entries.end() ? nullptr : &*listed;
}

bool FolderListing::fileExists(QStringView name, std::size_t near) const
{
    if (name.isEmpty())
        return false;
    const FolderEntry *listed = findEntry(name, near);
    // Listed as a file or a pipe: there, and no folder.
    if (listed && (listed->type == FolderEntryType::File || listed->type == FolderEntryType::Other))
        return true;
#ifdef Q_OS_WIN
    return FileExists(JoinPath(m_folder, name.toString()));
#else
    // Not listed: not there, where the folder finds a name only as it is spelt.
    const bool ascii = std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (!listed && ascii && listsEverySpelling())
        return false;
    // A link, no type, or a name another spelling of which may be there: look.
    if (!m_directory)
        return false;
    struct stat status = {};
    return ::fstatat(::dirfd(m_directory), QFile::encodeName(name.toString()).constData(), &status, 0) == 0 &&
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
            if (!entry.systemName.isEmpty())
                continue; // not ASCII
            QByteArray otherCase = entry.name.toLatin1();
            bool letters = false;
            for (char &c : otherCase) {
                if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
                    c = char(c ^ 0x20);
                    letters = true;
                }
            }
            if (!letters || findEntry(QString::fromLatin1(otherCase)))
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
    const int order = upperCaseKey(a).compare(upperCaseKey(b));
    return order != 0 ? order < 0 : a.compare(b) < 0;
}

void SortFileNames(QStringList &names)
{
    std::vector<QString> items(names.begin(), names.end());
    FileNameKeys keys;
    sortByFileName(
        items, [](const QString &name) -> const QString & { return name; }, keys);
    names = QStringList(items.begin(), items.end());
}
