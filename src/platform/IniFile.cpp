#include "IniFile.h"

#include "AtomicFile.h"
#include "TextLines.h"

#include <QFile>

namespace {

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A value or name with a line break would split into lines of its own and could
// pose as another key or section when the file is read back.
QString singleLine(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

} // namespace

IniFile IniFile::fromBytes(const QByteArray &bytes)
{
    IniFile ini;
    for (const QString &line : SplitLines(DecodeUtf8Lossless(StripUtf8Bom(bytes)))) {
        const QString trimmed = line.trimmed();
        const bool header = trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']'));
        if (ini.m_sections.empty() && !header) {
            // Lines above every section belong to no section and are kept whole.
            ini.m_preamble.push_back(line);
            continue;
        }
        if (header) {
            ini.m_sections.push_back(Section {trimmed.mid(1, trimmed.size() - 2).trimmed(), line, {}});
            continue;
        }
        if (trimmed.isEmpty())
            continue; // blank lines are layout; the writer puts its own back
        Entry entry;
        entry.line = line;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        const bool comment = trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('#'));
        if (equals > 0 && !comment && !line.left(equals).trimmed().isEmpty()) {
            entry.key = line.left(equals).trimmed();
            entry.value = line.mid(equals + 1);
        } else {
            entry.value = line;
        }
        ini.m_sections.back().entries.push_back(entry);
    }
    return ini;
}

QByteArray IniFile::toBytes() const
{
    QString text;
    for (const QString &line : m_preamble)
        text += line + QLatin1String("\r\n");
    for (const Section &section : m_sections) {
        text += (section.header.isEmpty() ? QLatin1Char('[') + section.name + QLatin1Char(']') : section.header) +
                QLatin1String("\r\n");
        for (const Entry &entry : section.entries) {
            if (!entry.line.isEmpty())
                text += entry.line;
            else if (entry.key.isEmpty())
                text += entry.value;
            else
                text += entry.key + QLatin1Char('=') + entry.value;
            text += QLatin1String("\r\n");
        }
        text += QLatin1String("\r\n");
    }
    return QByteArray("\xEF\xBB\xBF") + EncodeUtf8Lossless(text);
}

bool IniFile::load(const QString &path, QString &error)
{
    error.clear();
    *this = IniFile();
    if (!QFile::exists(path))
        return true;
    QByteArray bytes;
    if (!ReadWholeFile(path, bytes, error))
        return false;
    *this = fromBytes(bytes);
    return true;
}

bool IniFile::save(const QString &path, QString &error) const
{
    return WriteFileAtomically(path, toBytes(), error);
}

IniFile::Section *IniFile::findSection(const QString &name)
{
    for (Section &section : m_sections) {
        if (sameName(section.name, name))
            return &section;
    }
    return nullptr;
}

const IniFile::Section *IniFile::findSection(const QString &name) const
{
    return const_cast<IniFile *>(this)->findSection(name);
}

QString IniFile::readString(const QString &section, const QString &key, const QString &defaultValue) const
{
    if (const Section *found = findSection(section)) {
        for (const Entry &entry : found->entries) {
            if (!entry.key.isEmpty() && sameName(entry.key, key))
                return entry.value;
        }
    }
    return defaultValue;
}

bool IniFile::valueExists(const QString &section, const QString &key) const
{
    if (const Section *found = findSection(section)) {
        for (const Entry &entry : found->entries) {
            if (!entry.key.isEmpty() && sameName(entry.key, key))
                return true;
        }
    }
    return false;
}

void IniFile::writeString(const QString &section, const QString &key, const QString &value)
{
    Section *found = findSection(section);
    if (!found) {
        m_sections.push_back(Section {singleLine(section), QString(), {}});
        found = &m_sections.back();
    }
    for (Entry &entry : found->entries) {
        if (!entry.key.isEmpty() && sameName(entry.key, key)) {
            entry.value = singleLine(value);
            entry.line.clear();
            return;
        }
    }
    found->entries.push_back(Entry {singleLine(key), singleLine(value), QString()});
}

void IniFile::deleteKey(const QString &section, const QString &key)
{
    if (Section *found = findSection(section)) {
        auto &entries = found->entries;
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (!it->key.isEmpty() && sameName(it->key, key)) {
                entries.erase(it);
                return;
            }
        }
    }
}

std::vector<std::pair<QString, QString>> IniFile::keyValues(const QString &section) const
{
    std::vector<std::pair<QString, QString>> values;
    if (const Section *found = findSection(section)) {
        for (const Entry &entry : found->entries) {
            if (!entry.key.isEmpty())
                values.emplace_back(entry.key, entry.value);
        }
    }
    return values;
}

QStringList IniFile::sections() const
{
    QStringList names;
    for (const Section &section : m_sections)
        names << section.name;
    return names;
}

bool IniFile::sectionExists(const QString &section) const
{
    return findSection(section) != nullptr;
}

void IniFile::eraseSection(const QString &section)
{
    for (auto it = m_sections.begin(); it != m_sections.end(); ++it) {
        if (sameName(it->name, section)) {
            m_sections.erase(it);
            return;
        }
    }
}
