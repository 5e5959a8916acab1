#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

// The program's INI files (key-names.ini, hosts.ini): sections and keys in
// file order, names matched without regard to case, values kept exactly as
// written (no trimming, no quoting). Read as UTF-8 with an optional byte-order
// mark; written with the mark, CR LF line ends and an empty line after each
// section. Sections, keys and comment lines that the program does not know are
// kept, and every line the program does not change is written back as it was
// read, bytes that are not UTF-8 included, so saving never loses what another
// version (or another program) wrote.
class IniFile
{
public:
    // Parses the file's bytes; any line ending is accepted.
    static IniFile fromBytes(const QByteArray &bytes);
    QByteArray toBytes() const;

    // Reads the file when it exists (an absent file gives an empty store).
    // False with the reason when an existing file cannot be read.
    bool load(const QString &path, QString &error);
    // Writes the whole store atomically.
    bool save(const QString &path, QString &error) const;

    QString readString(const QString &section, const QString &key, const QString &defaultValue = QString()) const;
    // Adds the section and key at the end when they are missing.
    void writeString(const QString &section, const QString &key, const QString &value);
    bool valueExists(const QString &section, const QString &key) const;
    void deleteKey(const QString &section, const QString &key);

    // The keys and values of a section, in file order.
    std::vector<std::pair<QString, QString>> keyValues(const QString &section) const;

    QStringList sections() const;
    bool sectionExists(const QString &section) const;
    void eraseSection(const QString &section);

private:
    struct Entry
    {
        QString key;   // empty for a comment or other line kept as it stands
        QString value; // the value, or the whole line when key is empty
        QString line;  // the line as read; empty once the entry was changed
    };
    struct Section
    {
        QString name;
        QString header; // the header line as read; empty for a new section
        std::vector<Entry> entries;
    };

    Section *findSection(const QString &name);
    const Section *findSection(const QString &name) const;

    std::vector<QString> m_preamble; // lines before the first section, as read
    std::vector<Section> m_sections;
};
