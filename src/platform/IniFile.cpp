#include "IniFile.h"

#include "AtomicFile.h"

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
    QByteArray data = bytes;
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    const QString text = QString::fromUtf8(data);
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']'))) {
            ini.m_sections.push_back(Section {trimmed.mid(1, trimmed.size() - 2).trimmed(), {}});
            continue;
        }
        if (trimmed.isEmpty())
            continue; // blank lines are layout; the writer puts its own back
        Entry entry;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        const bool comment = trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('#'));
        if (equals > 0 && !comment && !line.left(equals).trimmed().isEmpty()) {
            entry.key = line.left(equals).trimmed();
            entry.value = line.mid(equals + 1);
        } else {
            entry.value = line;
        }
        if (ini.m_sections.empty())
            ini.m_preamble.push_back(entry.value);
        else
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
        text += QLatin1Char('[') + section.name + QLatin1String("]\r\n");
        for (const Entry &entry : section.entries) {
            if (entry.key.isEmpty())
                text += entry.value + QLatin1String("\r\n");
            else
                text += entry.key + QLatin1Char('=') + entry.value + QLatin1String("\r\n");
        }
        text += QLatin1String("\r\n");
    }
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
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
        m_sections.push_back(Section {singleLine(section), {}});
        found = &m_sections.back();
    }
    for (Entry &entry : found->entries) {
        if (!entry.key.isEmpty() && sameName(entry.key, key)) {
            entry.value = singleLine(value);
            return;
        }
    }
    found->entries.push_back(Entry {singleLine(key), singleLine(value)});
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
