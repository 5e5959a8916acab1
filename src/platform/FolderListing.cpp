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
TFolderEntryType TypeOf(unsigned char type)
{
    switch (type) {
    case DT_REG:
        return TFolderEntryType::File;
    case DT_LNK:
        return TFolderEntryType::Link;
    case DT_FIFO:
    case DT_SOCK:
    case DT_CHR:
    case DT_BLK:
        return TFolderEntryType::Other;
    default:
        return TFolderEntryType::Unknown;
    }
}
#endif

// A UTF-16 unit upper-cased as NTFS compares names (the upper case of a unit
// is a unit again), the common ASCII letters worked out here.
char16_t UpperUnit(char16_t unit)
{
    if (unit < 0x80)
        return unit >= u'a' && unit <= u'z' ? char16_t(unit - (u'a' - u'A')) : unit;
    return char16_t(QChar::toUpper(char32_t(unit)));
}

QString UpperCaseKey(const QString &name)
{
    QString key(name.size(), Qt::Uninitialized);
    std::transform(name.begin(), name.end(), key.begin(), [](QChar c) { return QChar(UpperUnit(c.unicode())); });
    return key;
}

} // namespace

// The names of a list upper-cased as FileNameLess compares them, all in one
// buffer: one byte a character when every name is ASCII, so that comparing
// two is a memcmp, UTF-16 units otherwise.
class FileNameKeys
{
public:
    template <typename NameAt> void Build(std::size_t count, NameAt nameAt)
    {
        FSpans.clear();
        FBytes.clear();
        FUnits.clear();
        std::size_t units = 0;
        FAscii = true;
        for (std::size_t i = 0; i < count; ++i) {
            const QString &name = nameAt(i);
            units += std::size_t(name.size());
            FAscii = FAscii && IsAsciiText(name);
        }
        FSpans.reserve(count);
        std::size_t begin = 0;
        if (FAscii)
            FBytes.resize(units);
        else
            FUnits.resize(units);
        for (std::size_t i = 0; i < count; ++i) {
            const QString &name = nameAt(i);
            if (FAscii)
                std::transform(name.begin(), name.end(), FBytes.begin() + std::ptrdiff_t(begin),
                               [](QChar c) { return char(UpperUnit(c.unicode())); });
            else
                std::transform(name.begin(), name.end(), FUnits.begin() + std::ptrdiff_t(begin),
                               [](QChar c) { return UpperUnit(c.unicode()); });
            FSpans.push_back({begin, std::size_t(name.size())});
            begin += std::size_t(name.size());
        }
    }

    // The first units of key i packed big-endian into a number: 8 bytes, or 4
    // UTF-16 units, zeros after a shorter key (no name holds a zero). Two keys
    // whose numbers differ are in the numbers' order; equal numbers say nothing.
    // Most keys differ early, so most comparisons never leave a sorted array.
    std::uint64_t Prefix(std::size_t i) const
    {
        std::uint64_t packed = 0;
        if (FAscii) {
            const std::string_view key = BytesOf(i);
            for (std::size_t k = 0; k < 8; ++k)
                packed = (packed << 8) | (k < key.size() ? std::uint8_t(key[k]) : 0);
        } else {
            const std::u16string_view key = UnitsOf(i);
            for (std::size_t k = 0; k < 4; ++k)
                packed = (packed << 16) | (k < key.size() ? std::uint16_t(key[k]) : 0);
        }
        return packed;
    }

    // The keys' order: negative, zero or positive.
    int Compare(std::size_t a, std::size_t b) const
    {
        return FAscii ? BytesOf(a).compare(BytesOf(b)) : UnitsOf(a).compare(UnitsOf(b));
    }

    // The key of a name to look for, made once for all its comparisons.
    struct TProbe
    {
        std::string Bytes;
        std::u16string Units;
    };
    // False when no key can be the name's (a name beyond ASCII among ASCII ones).
    bool MakeProbe(QStringView name, TProbe &probe) const
    {
        if (FAscii) {
            if (!IsAsciiText(name))
                return false;
            probe.Bytes.resize(std::size_t(name.size()));
            std::transform(name.begin(), name.end(), probe.Bytes.begin(),
                           [](QChar c) { return char(UpperUnit(c.unicode())); });
        } else {
            probe.Units.resize(std::size_t(name.size()));
            std::transform(name.begin(), name.end(), probe.Units.begin(),
                           [](QChar c) { return UpperUnit(c.unicode()); });
        }
        return true;
    }
    int CompareTo(std::size_t a, const TProbe &probe) const
    {
        return FAscii ? BytesOf(a).compare(probe.Bytes) : UnitsOf(a).compare(probe.Units);
    }

    // The keys in the order given: the key at position i becomes that of order[i].
    void Reorder(const std::vector<std::size_t> &order)
    {
        std::vector<TSpan> spans;
        spans.reserve(order.size());
        for (const std::size_t i : order)
            spans.push_back(FSpans[i]);
        FSpans = std::move(spans);
    }

    std::size_t Size() const { return FSpans.size(); }

private:
    struct TSpan
    {
        std::size_t Begin;
        std::size_t Size;
    };

    static bool IsAsciiText(QStringView name)
    {
        return std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x80; });
    }
    std::string_view BytesOf(std::size_t i) const { return {FBytes.data() + FSpans[i].Begin, FSpans[i].Size}; }
    std::u16string_view UnitsOf(std::size_t i) const { return {FUnits.data() + FSpans[i].Begin, FSpans[i].Size}; }

    std::vector<TSpan> FSpans;
    std::string FBytes;
    std::u16string FUnits;
    bool FAscii = true;
};

namespace {

// Orders items by FileNameLess of their names, each name upper-cased once
// rather than at every comparison. The keys are left in the new order.
template <typename Item, typename NameOf>
void SortByFileName(std::vector<Item> &items, NameOf nameOf, FileNameKeys &keys)
{
    keys.Build(items.size(), [&](std::size_t i) -> const QString & { return nameOf(items[i]); });
    struct TRanked
    {
        std::uint64_t Prefix;
        std::size_t Index;
    };
    std::vector<TRanked> ranked(items.size());
    for (std::size_t i = 0; i < ranked.size(); ++i)
        ranked[i] = {keys.Prefix(i), i};
    std::sort(ranked.begin(), ranked.end(), [&](const TRanked &a, const TRanked &b) {
        if (a.Prefix != b.Prefix)
            return a.Prefix < b.Prefix;
        const int byKey = keys.Compare(a.Index, b.Index);
        return byKey != 0 ? byKey < 0 : QStringView(nameOf(items[a.Index])).compare(nameOf(items[b.Index])) < 0;
    });
    std::vector<std::size_t> order(items.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = ranked[i].Index;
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
    keys.Reorder(order);
}

} // namespace

TFolderListing::TFolderListing() = default;

TFolderListing::~TFolderListing()
{
#ifndef Q_OS_WIN
    if (FDirectory)
        ::closedir(FDirectory);
#endif
}

bool TFolderListing::List(const QString &folder)
{
    FFolder = folder;
    FEntries.clear();
    FUndecodableNames.clear();
    FSortKeys.reset();
#ifdef Q_OS_WIN
    QDirIterator entries(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        entries.next();
        FEntries.push_back({entries.fileName(), TFolderEntryType::Unknown, QByteArray()});
    }
    return true;
#else
    FExactSpelling = -1;
    if (FDirectory)
        ::closedir(FDirectory);
    // Kept open after the listing: the files are opened relative to it.
    FDirectory = ::opendir(QFile::encodeName(folder).constData());
    if (!FDirectory)
        return false;
    // A folder's size tells roughly how many entries it holds (ext4 gives
    // some 30 bytes an entry, tmpfs 20): room for them all at once spares the
    // list its copies as it grows.
    struct stat folderStatus = {};
    if (::fstat(::dirfd(FDirectory), &folderStatus) == 0 && folderStatus.st_size > 0)
        FEntries.reserve(std::size_t(std::min<off_t>(folderStatus.st_size / 24, 1 << 20)));
    // readdir rather than Qt's iterator: Qt silently drops names it cannot
    // decode, and the user should hear that a key was left out.
    while (const dirent *entry = ::readdir(FDirectory)) {
        const char *raw = entry->d_name;
        const std::size_t length = std::strlen(raw);
        if (entry->d_type == DT_DIR || std::strcmp(raw, ".") == 0 || std::strcmp(raw, "..") == 0)
            continue;
        // An ASCII name is its own text in every encoding, and its bytes are
        // made again from it when needed; another must come back to its bytes.
        if (std::all_of(raw, raw + length, [](char byte) { return static_cast<unsigned char>(byte) < 0x80; })) {
            FEntries.push_back({QString::fromLatin1(raw, qsizetype(length)), TypeOf(entry->d_type), QByteArray()});
            continue;
        }
        QByteArray bytes(raw, qsizetype(length));
        QString name = QFile::decodeName(bytes);
        if (QFile::encodeName(name) == bytes)
            FEntries.push_back({std::move(name), TypeOf(entry->d_type), std::move(bytes)});
        else
            FUndecodableNames << EscapeControlCharacters(DecodeUtf8Lossless(bytes));
    }
    return true;
#endif
}

void TFolderListing::SortByName()
{
    auto keys = std::make_unique<FileNameKeys>();
    SortByFileName(
        FEntries, [](const TFolderEntry &entry) -> const QString & { return entry.Name; }, *keys);
    FSortKeys = std::move(keys);
    SortFileNames(FUndecodableNames);
}

bool TFolderListing::ReadFile(const TFolderEntry &entry, qint64 limit, QByteArray &bytes, QString &message) const
{
#ifdef Q_OS_WIN
    return ReadRegularFile(JoinPath(FFolder, entry.Name), limit, bytes, message);
#else
    if (!FDirectory) {
        bytes.clear();
        message = QStringLiteral("The folder is not open.");
        return false;
    }
    if (entry.Type == TFolderEntryType::Other) {
        bytes.clear();
        message = QStringLiteral("Not a regular file.");
        return false;
    }
    // An ASCII name's bytes, made on the stack: most names are, and one allocation a listed name is spared.
    char ascii[NAME_MAX + 1];
    const char *systemName = entry.SystemName.constData();
    if (entry.SystemName.isEmpty() && entry.Name.size() <= NAME_MAX) {
        std::transform(entry.Name.begin(), entry.Name.end(), ascii, [](QChar c) { return char(c.unicode()); });
        ascii[entry.Name.size()] = '\0';
        systemName = ascii;
    }
    return ReadRegularFileAt(::dirfd(FDirectory), systemName, entry.Type == TFolderEntryType::File, limit, bytes,
                             message);
#endif
}

const TFolderEntry *TFolderListing::FindEntry(QStringView name, std::size_t near) const
{
    if (near < FEntries.size() && FEntries[near].Name == name)
        return &FEntries[near];
    if (FSortKeys) {
        // In FileNameLess order: a binary search by key, then by exact name.
        FileNameKeys::TProbe probe;
        if (!FSortKeys->MakeProbe(name, probe))
            return nullptr;
        std::size_t low = 0;
        std::size_t high = FEntries.size();
        while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            int order = FSortKeys->CompareTo(middle, probe);
            if (order == 0)
                order = QStringView(FEntries[middle].Name).compare(name);
            if (order < 0)
                low = middle + 1;
            else
                high = middle;
        }
        return low < FEntries.size() && FEntries[low].Name == name ? &FEntries[low] : nullptr;
    }
    // Not sorted (the listing of a caller that does not show it): looked through.
    const auto listed =
        std::find_if(FEntries.begin(), FEntries.end(), [&](const TFolderEntry &entry) { return entry.Name == name; });
    return listed == FEntries.end() ? nullptr : &*listed;
}

bool TFolderListing::FileExists(QStringView name, std::size_t near) const
{
    if (name.isEmpty())
        return false;
    const TFolderEntry *listed = FindEntry(name, near);
    // Listed as a file or a pipe: there, and no folder.
    if (listed && (listed->Type == TFolderEntryType::File || listed->Type == TFolderEntryType::Other))
        return true;
#ifdef Q_OS_WIN
    return ::FileExists(JoinPath(FFolder, name.toString()));
#else
    // Not listed: not there, where the folder finds a name only as it is spelt.
    const bool ascii = std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (!listed && ascii && ListsEverySpelling())
        return false;
    // A link, no type, or a name another spelling of which may be there: look.
    if (!FDirectory)
        return false;
    struct stat status = {};
    return ::fstatat(::dirfd(FDirectory), QFile::encodeName(name.toString()).constData(), &status, 0) == 0 &&
           !S_ISDIR(status.st_mode);
#endif
}

bool TFolderListing::ListsEverySpelling() const
{
#ifdef Q_OS_WIN
    return false;
#else
    // A folder that ignores case (FAT, exFAT, an ext4 folder with casefold, a
    // share of a Windows machine) finds "ID_RSA" for "id_rsa". One lookup of a
    // listed name in other case tells; an ASCII name has no other spelling in
    // any Unicode normal form, so case is all that can differ.
    if (FExactSpelling < 0) {
        FExactSpelling = 0;
        for (const TFolderEntry &entry : FEntries) {
            if (!entry.SystemName.isEmpty())
                continue; // not ASCII
            QByteArray otherCase = entry.Name.toLatin1();
            bool letters = false;
            for (char &c : otherCase) {
                if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
                    c = char(c ^ 0x20);
                    letters = true;
                }
            }
            if (!letters || FindEntry(QString::fromLatin1(otherCase)))
                continue;
            struct stat status = {};
            const bool found =
                ::fstatat(::dirfd(FDirectory), otherCase.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0;
            FExactSpelling = !found && errno == ENOENT ? 1 : 0;
            break;
        }
    }
    return FExactSpelling == 1;
#endif
}

bool FileNameLess(const QString &a, const QString &b)
{
    const int order = UpperCaseKey(a).compare(UpperCaseKey(b));
    return order != 0 ? order < 0 : a.compare(b) < 0;
}

void SortFileNames(QStringList &names)
{
    std::vector<QString> items(names.begin(), names.end());
    FileNameKeys keys;
    SortByFileName(
        items, [](const QString &name) -> const QString & { return name; }, keys);
    names = QStringList(items.begin(), items.end());
}
