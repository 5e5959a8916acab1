#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

// The program's INI files (key-names.ini, hosts.ini, key-locations.ini):
// sections and keys in file order, names matched without regard to case, values
// kept exactly as written (no trimming, no quoting). Read as UTF-8 with an
// optional byte-order mark; written with the mark, CR LF line ends and an empty
// line after each section. Sections, keys and comment lines that the program
// does not know are kept, and every line the program does not change is written
// back as it was read, bytes that are not UTF-8 and lone CRs included, so saving
// never loses what another version (or another program) wrote.
//
// Lines end in LF, CR LF or, in a file that holds no LF at all, CR alone (as old
// Mac editors save). A file may hold several sections of one name: each is kept
// and reachable by its position, while the name-based calls use the first.
//
// The file's bytes are kept and lines point into them, so loading a store of
// many thousand sections copies little; a name lookup is a hash lookup. One
// object is for one thread at a time.
class TIniFile
{
public:
    // Parses the file's bytes.
    static TIniFile FromBytes(const QByteArray &bytes);
    QByteArray ToBytes() const;

    // Reads the file when it exists (an absent file gives an empty store).
    // False with the reason when an existing file cannot be read.
    bool Load(const QString &path, QString &message);
    // Writes the whole store atomically.
    bool Save(const QString &path, QString &message) const;

    // By name: the first section of that name.
    QString ReadString(const QString &section, const QString &key, const QString &defaultValue = QString()) const;
    // Adds the section and key at the end when they are missing. Writing the
    // value a key holds already leaves its line as it was read.
    void WriteString(const QString &section, const QString &key, const QString &value);
    bool ValueExists(const QString &section, const QString &key) const;
    void DeleteKey(const QString &section, const QString &key);
    // The keys and values of a section, in file order.
    std::vector<std::pair<QString, QString>> KeyValues(const QString &section) const;
    // Every section's name in file order, a name as often as it occurs.
    QStringList Sections() const;
    bool SectionExists(const QString &section) const;
    void EraseSection(const QString &section);

    // By position: the sections in file order, numbered from 0. A position
    // stays the same section for the object's life; an erased section keeps its
    // position and is left out of everything else (names, lookups, the file).
    int SectionCount() const { return int(FSections.size()); }
    QString SectionNameAt(int position) const;
    // The same as sectionNameAt(position).startsWith(prefix, Qt::CaseInsensitive), without decoding the name.
    bool SectionNameStartsWith(int position, QLatin1String prefix) const;
    bool IsErasedAt(int position) const;
    QString ReadStringAt(int position, const QString &key, const QString &defaultValue = QString()) const;
    // The value's bytes as in the file (UTF-8), without a copy while it is
    // unchanged; null when the key is missing. For readers of large stores.
    QByteArray ValueBytesAt(int position, const QString &key) const;
    // The same for several keys in one pass over the section: values[i] for keys[i].
    void ValueBytesAt(int position, const QString *keys, QByteArray *values, int count) const;
    void WriteStringAt(int position, const QString &key, const QString &value);
    void EraseSectionAt(int position);
    void RenameSectionAt(int position, const QString &name);
    // A new section at the end (also when one of that name exists); its position.
    int AppendSection(const QString &name);
    // The position of the first section of that name, or -1.
    int FindSection(const QString &name) const;

    // How the file's lines end: LF (CR LF counts as LF) unless it holds no LF.
    static char LineBreakOf(const QByteArray &bytes);
    // Parses bytes cut from a file whose lines end in lineBreak (lineBreakOf the
    // whole file), without a byte-order mark.
    static TIniFile FromBytes(const QByteArray &bytes, char lineBreak);
    // The sections of a file whose lines hold the needle, each once, in file
    // order: start and length of the bytes from the section's header to the next
    // header (or the end), as fromBytes(bytes) would make them. Looks at little
    // more than the lines the needle is on, so finding the few sections that
    // mention a name in a large file costs about as much as reading it.
    static std::vector<std::pair<qsizetype, qsizetype>> SectionsHolding(const QByteArray &bytes,
                                                                        const QByteArray &needle);

private:
    // A line as read points into FBytes; a new or changed key=value line holds
    // its texts in FTexts.
    struct TEntry
    {
        qsizetype LineStart = -1; // -1: new or changed
        qsizetype LineLength = 0;
        qsizetype KeyStart = 0;
        qsizetype KeyLength = 0; // 0: a comment or other line kept as it stands
        qsizetype ValueStart = 0;
        int Text = -1; // index in FTexts for a new or changed entry
        bool KeyAscii = true;
    };
    struct TSection
    {
        QString Name;             // for a new or renamed section
        qsizetype NameStart = -1; // the name's bytes in the header as read; -1: new or renamed
        qsizetype NameLength = 0;
        qsizetype HeaderStart = -1; // -1: a new or renamed section
        qsizetype HeaderLength = 0;
        // The lines read after the header. They are cut into entries when asked
        // for and kept only once the section changes: a large store costs little
        // more than its bytes.
        qsizetype BodyStart = 0;
        qsizetype BodyEnd = 0;
        bool Parsed = false; // entries holds the lines
        std::vector<TEntry> Entries;
        bool Erased = false;
    };

    void Parse(qsizetype from);
    // Calls visit(entry) for each entry of the section in file order until it returns true.
    template <typename Visit> bool VisitEntries(const TSection &section, Visit visit) const;
    // The section with its lines cut into entries, for a change.
    TSection &ParsedSection(int position);
    // Cuts the line into an entry; false for a blank line (layout: dropped).
    bool EntryOf(qsizetype start, qsizetype length, TEntry &entry) const;
    QString TextOf(qsizetype start, qsizetype length) const;
    QString NameOf(const TSection &section) const;
    bool KeyIs(const TEntry &entry, const QString &key, bool keyAscii) const;
    QString KeyOf(const TEntry &entry) const;
    QString ValueOf(const TEntry &entry) const;
    QByteArray ValueBytesOf(const TEntry &entry) const;
    bool FindEntry(int position, const QString &key, TEntry &found) const;
    void SetEntry(TEntry &entry, const QString &key, const QString &value);
    int LiveSection(int position) const;
    void IndexChanged();

    QByteArray FBytes;
    char FLineBreak = '\n';
    std::vector<std::pair<qsizetype, qsizetype>> FPreamble; // lines before the first section, as read
    std::vector<TSection> FSections;
    std::vector<std::pair<QString, QString>> FTexts;
    // Case-folded name -> first position; built on the first lookup by name.
    mutable QHash<QString, int> FIndex;
    mutable bool FIndexed = false;
};
