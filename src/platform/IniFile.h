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
class IniFile
{
public:
    // Parses the file's bytes.
    static IniFile fromBytes(const QByteArray &bytes);
    QByteArray toBytes() const;

    // Reads the file when it exists (an absent file gives an empty store).
    // False with the reason when an existing file cannot be read.
    bool load(const QString &path, QString &error);
    // Writes the whole store atomically.
    bool save(const QString &path, QString &error) const;

    // By name: the first section of that name.
    QString readString(const QString &section, const QString &key, const QString &defaultValue = QString()) const;
    // Adds the section and key at the end when they are missing. Writing the
    // value a key holds already leaves its line as it was read.
    void writeString(const QString &section, const QString &key, const QString &value);
    bool valueExists(const QString &section, const QString &key) const;
    void deleteKey(const QString &section, const QString &key);
    // The keys and values of a section, in file order.
    std::vector<std::pair<QString, QString>> keyValues(const QString &section) const;
    // Every section's name in file order, a name as often as it occurs.
    QStringList sections() const;
    bool sectionExists(const QString &section) const;
    void eraseSection(const QString &section);

    // By position: the sections in file order, numbered from 0. A position
    // stays the same section for the object's life; an erased section keeps its
    // position and is left out of everything else (names, lookups, the file).
    int sectionCount() const { return int(m_sections.size()); }
    QString sectionNameAt(int position) const;
    // The same as sectionNameAt(position).startsWith(prefix, Qt::CaseInsensitive), without decoding the name.
    bool sectionNameStartsWith(int position, QLatin1String prefix) const;
    bool isErasedAt(int position) const;
    QString readStringAt(int position, const QString &key, const QString &defaultValue = QString()) const;
    // The value's bytes as in the file (UTF-8), without a copy while it is
    // unchanged; null when the key is missing. For readers of large stores.
    QByteArray valueBytesAt(int position, const QString &key) const;
    // The same for several keys in one pass over the section: values[i] for keys[i].
    void valueBytesAt(int position, const QString *keys, QByteArray *values, int count) const;
    void writeStringAt(int position, const QString &key, const QString &value);
    void eraseSectionAt(int position);
    void renameSectionAt(int position, const QString &name);
    // A new section at the end (also when one of that name exists); its position.
    int appendSection(const QString &name);
    // The position of the first section of that name, or -1.
    int findSection(const QString &name) const;

    // How the file's lines end: LF (CR LF counts as LF) unless it holds no LF.
    static char lineBreakOf(const QByteArray &bytes);
    // Parses bytes cut from a file whose lines end in lineBreak (lineBreakOf the
    // whole file), without a byte-order mark.
    static IniFile fromBytes(const QByteArray &bytes, char lineBreak);
    // The sections of a file whose lines hold the needle, each once, in file
    // order: start and length of the bytes from the section's header to the next
    // header (or the end), as fromBytes(bytes) would make them. Looks at little
    // more than the lines the needle is on, so finding the few sections that
    // mention a name in a large file costs about as much as reading it.
    static std::vector<std::pair<qsizetype, qsizetype>> sectionsHolding(const QByteArray &bytes,
                                                                        const QByteArray &needle);

private:
    // A line as read points into m_bytes; a new or changed key=value line holds
    // its texts in m_texts.
    struct Entry
    {
        qsizetype lineStart = -1; // -1: new or changed
        qsizetype lineLength = 0;
        qsizetype keyStart = 0;
        qsizetype keyLength = 0; // 0: a comment or other line kept as it stands
        qsizetype valueStart = 0;
        int text = -1; // index in m_texts for a new or changed entry
        bool keyAscii = true;
    };
    struct Section
    {
        QString name;             // for a new or renamed section
        qsizetype nameStart = -1; // the name's bytes in the header as read; -1: new or renamed
        qsizetype nameLength = 0;
        qsizetype headerStart = -1; // -1: a new or renamed section
        qsizetype headerLength = 0;
        // The lines read after the header. They are cut into entries when asked
        // for and kept only once the section changes: a large store costs little
        // more than its bytes.
        qsizetype bodyStart = 0;
        qsizetype bodyEnd = 0;
        bool parsed = false; // entries holds the lines
        std::vector<Entry> entries;
        bool erased = false;
    };

    void parse(qsizetype from);
    // Calls visit(entry) for each entry of the section in file order until it returns true.
    template <typename Visit> bool visitEntries(const Section &section, Visit visit) const;
    // The section with its lines cut into entries, for a change.
    Section &parsedSection(int position);
    // Cuts the line into an entry; false for a blank line (layout: dropped).
    bool entryOf(qsizetype start, qsizetype length, Entry &entry) const;
    QString textOf(qsizetype start, qsizetype length) const;
    QString nameOf(const Section &section) const;
    bool keyIs(const Entry &entry, const QString &key, bool keyAscii) const;
    QString keyOf(const Entry &entry) const;
    QString valueOf(const Entry &entry) const;
    QByteArray valueBytesOf(const Entry &entry) const;
    bool findEntry(int position, const QString &key, Entry &found) const;
    void setEntry(Entry &entry, const QString &key, const QString &value);
    int liveSection(int position) const;
    void indexChanged();

    QByteArray m_bytes;
    char m_lineBreak = '\n';
    std::vector<std::pair<qsizetype, qsizetype>> m_preamble; // lines before the first section, as read
    std::vector<Section> m_sections;
    std::vector<std::pair<QString, QString>> m_texts;
    // Case-folded name -> first position; built on the first lookup by name.
    mutable QHash<QString, int> m_index;
    mutable bool m_indexed = false;
};
