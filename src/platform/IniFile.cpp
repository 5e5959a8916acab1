#include "IniFile.h"

#include "AtomicFile.h"
#include "TextLines.h"

#include <QFile>

#include <algorithm>
#include <cstring>

namespace {

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The white space that trimming a line drops, as QString::trimmed drops it from ASCII.
bool isBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isAscii(const char *bytes, qsizetype size)
{
    for (qsizetype i = 0; i < size; ++i) {
        if (static_cast<unsigned char>(bytes[i]) >= 0x80)
            return false;
    }
    return true;
}

bool isAsciiText(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// A value or name with a line break would split into lines of its own and could
// pose as another key or section when the file is read back.
QString singleLine(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

// The line without the white space around it: from first up to last.
void trimLine(const char *line, qsizetype length, qsizetype &first, qsizetype &last)
{
    first = 0;
    last = length;
    while (first < last && isBlank(line[first]))
        ++first;
    while (last > first && isBlank(line[last - 1]))
        --last;
}

// A section's header line: "[", anything, "]" with white space around.
bool isHeader(const char *line, qsizetype length)
{
    qsizetype first = 0;
    qsizetype last = 0;
    trimLine(line, length, first, last);
    return last - first >= 2 && line[first] == '[' && line[last - 1] == ']';
}

// The lines of a file as the parser cuts them: the end of the line that starts
// at "at" (its break not counted), and where the next one starts.
struct LineCutter
{
    const char *data;
    qsizetype size;
    char lineBreak;

    qsizetype next(qsizetype at) const
    {
        const void *found = std::memchr(data + at, lineBreak, std::size_t(size - at));
        return found ? static_cast<const char *>(found) - data + 1 : size;
    }
    // The length of the line that starts at "at", without its line end (and a CR before an LF).
    qsizetype lengthAt(qsizetype at, qsizetype next) const
    {
        qsizetype end = next;
        if (end > at && data[end - 1] == lineBreak)
            --end;
        if (lineBreak == '\n' && end > at && data[end - 1] == '\r')
            --end;
        return end - at;
    }
    bool isHeaderAt(qsizetype at) const { return isHeader(data + at, lengthAt(at, next(at))); }
    // The start of the line holding the byte at "at", no earlier than "begin".
    qsizetype lineStartOf(qsizetype at, qsizetype begin) const
    {
        while (at > begin && data[at - 1] != lineBreak)
            --at;
        return at;
    }
};

} // namespace

std::vector<std::pair<qsizetype, qsizetype>> IniFile::sectionsHolding(const QByteArray &bytes, const QByteArray &needle)
{
    std::vector<std::pair<qsizetype, qsizetype>> found;
    if (needle.isEmpty())
        return found;
    const LineCutter lines {bytes.constData(), bytes.size(), lineBreakOf(bytes)};
    const qsizetype begin = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    // Everything before "done" is looked at: a later hit lies in a later section.
    qsizetype done = begin;
    for (qsizetype hit = bytes.indexOf(needle, begin); hit >= 0; hit = bytes.indexOf(needle, done)) {
        // Up from the hit's line to the header above it.
        qsizetype header = lines.lineStartOf(hit, begin);
        while (!lines.isHeaderAt(header) && header > done)
            header = lines.lineStartOf(header - 1, begin);
        const bool inSection = lines.isHeaderAt(header);
        // Down to the next header: the end of this section (or of the lines above every section).
        qsizetype end = inSection ? lines.next(header) : lines.next(lines.lineStartOf(hit, begin));
        while (end < lines.size && !lines.isHeaderAt(end))
            end = lines.next(end);
        if (inSection)
            found.emplace_back(header, end - header);
        done = end;
        if (done >= lines.size)
            break;
    }
    return found;
}

char IniFile::lineBreakOf(const QByteArray &bytes)
{
    if (bytes.contains('\n') || !bytes.contains('\r'))
        return '\n';
    return '\r';
}

IniFile IniFile::fromBytes(const QByteArray &bytes)
{
    return fromBytes(bytes, lineBreakOf(bytes));
}

IniFile IniFile::fromBytes(const QByteArray &bytes, char lineBreak)
{
    IniFile ini;
    ini.m_bytes = bytes;
    ini.m_lineBreak = lineBreak;
    ini.parse(bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0);
    return ini;
}

template <typename Visit> bool IniFile::visitEntries(const Section &section, Visit visit) const
{
    if (section.parsed) {
        for (const Entry &entry : section.entries) {
            if (visit(entry))
                return true;
        }
        return false;
    }
    const LineCutter lines {m_bytes.constData(), section.bodyEnd, m_lineBreak};
    for (qsizetype at = section.bodyStart; at < section.bodyEnd;) {
        const qsizetype next = lines.next(at);
        Entry entry;
        if (entryOf(at, lines.lengthAt(at, next), entry) && visit(entry))
            return true;
        at = next;
    }
    return false;
}

IniFile::Section &IniFile::parsedSection(int position)
{
    Section &section = m_sections[std::size_t(position)];
    if (!section.parsed) {
        std::vector<Entry> entries;
        visitEntries(section, [&entries](const Entry &entry) {
            entries.push_back(entry);
            return false;
        });
        section.entries = std::move(entries);
        section.parsed = true;
    }
    return section;
}

void IniFile::parse(qsizetype from)
{
    const LineCutter lines {m_bytes.constData(), m_bytes.size(), m_lineBreak};
    const char *data = m_bytes.constData();
    for (qsizetype at = from; at < lines.size;) {
        const qsizetype next = lines.next(at);
        const qsizetype length = lines.lengthAt(at, next);
        if (isHeader(data + at, length)) {
            if (!m_sections.empty())
                m_sections.back().bodyEnd = at;
            Section section;
            section.headerStart = at;
            section.headerLength = length;
            // The name is decoded when asked for: a store of many sections asks for few.
            qsizetype first = 0;
            qsizetype last = 0;
            trimLine(data + at, length, first, last);
            qsizetype nameFirst = 0;
            qsizetype nameLast = 0;
            trimLine(data + at + first + 1, last - first - 2, nameFirst, nameLast);
            section.nameStart = at + first + 1 + nameFirst;
            section.nameLength = nameLast - nameFirst;
            section.bodyStart = next;
            section.bodyEnd = lines.size;
            m_sections.push_back(std::move(section));
        } else if (m_sections.empty()) {
            // Lines above every section belong to no section and are kept whole.
            m_preamble.emplace_back(at, length);
        }
        at = next;
    }
}

bool IniFile::entryOf(qsizetype start, qsizetype length, Entry &entry) const
{
    const char *line = m_bytes.constData() + start;
    qsizetype first = 0;
    qsizetype last = 0;
    trimLine(line, length, first, last);
    if (first == last)
        return false; // blank lines are layout; the writer puts its own back
    entry = Entry();
    entry.lineStart = start;
    entry.lineLength = length;
    const void *equals = std::memchr(line, '=', std::size_t(length));
    const bool comment = line[first] == ';' || line[first] == '#';
    if (equals && equals != line && !comment) {
        qsizetype keyEnd = static_cast<const char *>(equals) - line;
        const qsizetype valueStart = keyEnd + 1;
        while (keyEnd > first && isBlank(line[keyEnd - 1]))
            --keyEnd;
        if (keyEnd > first) {
            entry.keyStart = start + first;
            entry.keyLength = keyEnd - first;
            entry.keyAscii = isAscii(line + first, keyEnd - first);
            entry.valueStart = start + valueStart;
        }
    }
    return true;
}

QString IniFile::textOf(qsizetype start, qsizetype length) const
{
    const char *bytes = m_bytes.constData() + start;
    if (isAscii(bytes, length))
        return QString::fromLatin1(bytes, length);
    return DecodeUtf8Lossless(QByteArray::fromRawData(bytes, length));
}

QString IniFile::keyOf(const Entry &entry) const
{
    if (entry.text >= 0)
        return m_texts[std::size_t(entry.text)].first;
    return textOf(entry.keyStart, entry.keyLength);
}

QString IniFile::valueOf(const Entry &entry) const
{
    if (entry.text >= 0)
        return m_texts[std::size_t(entry.text)].second;
    return textOf(entry.valueStart, entry.lineStart + entry.lineLength - entry.valueStart);
}

bool IniFile::keyIs(const Entry &entry, const QString &key, bool keyAscii) const
{
    if (entry.text >= 0)
        return sameName(m_texts[std::size_t(entry.text)].first, key);
    if (entry.keyLength == 0)
        return false;
    // Most keys and every key the program asks for are ASCII: compared byte by
    // byte, a different length answers at once.
    if (keyAscii && entry.keyAscii) {
        if (entry.keyLength != key.size())
            return false;
        const char *bytes = m_bytes.constData() + entry.keyStart;
        for (qsizetype i = 0; i < entry.keyLength; ++i) {
            if (asciiLower(bytes[i]) != asciiLower(char(key.at(i).unicode())))
                return false;
        }
        return true;
    }
    return sameName(keyOf(entry), key);
}

bool IniFile::findEntry(int position, const QString &key, Entry &found) const
{
    if (liveSection(position) < 0)
        return false;
    const bool ascii = isAsciiText(key);
    return visitEntries(m_sections[std::size_t(position)], [&](const Entry &entry) {
        if (!keyIs(entry, key, ascii))
            return false;
        found = entry;
        return true;
    });
}

void IniFile::setEntry(Entry &entry, const QString &key, const QString &value)
{
    entry.lineStart = -1;
    entry.keyLength = 0;
    if (entry.text < 0) {
        entry.text = int(m_texts.size());
        m_texts.emplace_back(key, value);
    } else {
        m_texts[std::size_t(entry.text)] = {key, value};
    }
}

int IniFile::liveSection(int position) const
{
    return position >= 0 && position < int(m_sections.size()) && !m_sections[std::size_t(position)].erased ? position
                                                                                                           : -1;
}

void IniFile::indexChanged()
{
    m_indexed = false;
    m_index.clear();
}

QByteArray IniFile::toBytes() const
{
    QByteArray out;
    out.reserve(m_bytes.size() + 64 * qsizetype(m_texts.size() + m_sections.size()) + 16);
    out += "\xEF\xBB\xBF";
    const auto appendLine = [&](qsizetype start, qsizetype length) {
        out.append(m_bytes.constData() + start, length);
        out += "\r\n";
    };
    for (const auto &line : m_preamble)
        appendLine(line.first, line.second);
    for (const Section &section : m_sections) {
        if (section.erased)
            continue;
        if (section.headerStart >= 0)
            appendLine(section.headerStart, section.headerLength);
        else
            out += EncodeUtf8Lossless(QLatin1Char('[') + section.name + QLatin1Char(']')) + "\r\n";
        visitEntries(section, [&](const Entry &entry) {
            if (entry.lineStart >= 0) {
                appendLine(entry.lineStart, entry.lineLength);
            } else {
                const auto &text = m_texts[std::size_t(entry.text)];
                out += EncodeUtf8Lossless(text.first + QLatin1Char('=') + text.second) + "\r\n";
            }
            return false;
        });
        out += "\r\n";
    }
    return out;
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

int IniFile::findSection(const QString &name) const
{
    if (!m_indexed) {
        for (int i = int(m_sections.size()) - 1; i >= 0; --i) {
            if (!m_sections[std::size_t(i)].erased)
                m_index.insert(nameOf(m_sections[std::size_t(i)]).toCaseFolded(), i);
        }
        m_indexed = true;
    }
    return m_index.value(name.toCaseFolded(), -1);
}

QString IniFile::nameOf(const Section &section) const
{
    return section.nameStart < 0 ? section.name : textOf(section.nameStart, section.nameLength).trimmed();
}

bool IniFile::sectionNameStartsWith(int position, QLatin1String prefix) const
{
    if (liveSection(position) < 0)
        return false;
    const Section &section = m_sections[std::size_t(position)];
    // A name that begins with an ASCII letter (or digit, or sign) as read begins there as a text too.
    if (section.nameStart >= 0 && section.nameLength > 0 &&
        static_cast<unsigned char>(m_bytes.at(section.nameStart)) < 0x80) {
        if (section.nameLength < prefix.size())
            return false;
        const char *name = m_bytes.constData() + section.nameStart;
        for (qsizetype i = 0; i < prefix.size(); ++i) {
            if (asciiLower(name[i]) != asciiLower(prefix.at(i).toLatin1()))
                return false;
        }
        return true;
    }
    return nameOf(section).startsWith(prefix, Qt::CaseInsensitive);
}

QString IniFile::sectionNameAt(int position) const
{
    return liveSection(position) >= 0 ? nameOf(m_sections[std::size_t(position)]) : QString();
}

bool IniFile::isErasedAt(int position) const
{
    return liveSection(position) < 0;
}

QString IniFile::readStringAt(int position, const QString &key, const QString &defaultValue) const
{
    Entry entry;
    return findEntry(position, key, entry) ? valueOf(entry) : defaultValue;
}

QByteArray IniFile::valueBytesOf(const Entry &entry) const
{
    if (entry.text >= 0) {
        const QByteArray value = EncodeUtf8Lossless(m_texts[std::size_t(entry.text)].second);
        return value.isNull() ? QByteArray("") : value;
    }
    const qsizetype length = entry.lineStart + entry.lineLength - entry.valueStart;
    // An empty value is "" rather than null: the key is there.
    return length > 0 ? QByteArray::fromRawData(m_bytes.constData() + entry.valueStart, length) : QByteArray("");
}

QByteArray IniFile::valueBytesAt(int position, const QString &key) const
{
    Entry entry;
    return findEntry(position, key, entry) ? valueBytesOf(entry) : QByteArray();
}

void IniFile::valueBytesAt(int position, const QString *keys, QByteArray *values, int count) const
{
    for (int i = 0; i < count; ++i)
        values[i] = QByteArray();
    if (liveSection(position) < 0)
        return;
    bool ascii[16];
    Q_ASSERT(count <= 16);
    for (int i = 0; i < count; ++i)
        ascii[i] = isAsciiText(keys[i]);
    int left = count;
    visitEntries(m_sections[std::size_t(position)], [&](const Entry &entry) {
        for (int i = 0; i < count; ++i) {
            // The first of a key counts; a raw ASCII key of another length is another key.
            if (!values[i].isNull() ||
                (entry.text < 0 && entry.keyAscii && ascii[i] && entry.keyLength != keys[i].size()))
                continue;
            if (keyIs(entry, keys[i], ascii[i])) {
                values[i] = valueBytesOf(entry);
                --left;
                break;
            }
        }
        return left == 0;
    });
}

void IniFile::writeStringAt(int position, const QString &key, const QString &value)
{
    if (liveSection(position) < 0)
        return;
    Section &section = parsedSection(position);
    const bool ascii = isAsciiText(key);
    for (Entry &entry : section.entries) {
        if (!keyIs(entry, key, ascii))
            continue;
        // The same value again: the line stays as it was read, spacing and all.
        if (valueOf(entry) != value)
            setEntry(entry, keyOf(entry), singleLine(value));
        return;
    }
    Entry entry;
    setEntry(entry, singleLine(key), singleLine(value));
    section.entries.push_back(entry);
}

void IniFile::eraseSectionAt(int position)
{
    if (liveSection(position) < 0)
        return;
    m_sections[std::size_t(position)].erased = true;
    m_sections[std::size_t(position)].entries.clear();
    indexChanged();
}

void IniFile::renameSectionAt(int position, const QString &name)
{
    if (liveSection(position) < 0 || nameOf(m_sections[std::size_t(position)]) == name)
        return;
    m_sections[std::size_t(position)].name = singleLine(name);
    m_sections[std::size_t(position)].nameStart = -1;
    m_sections[std::size_t(position)].headerStart = -1;
    indexChanged();
}

int IniFile::appendSection(const QString &name)
{
    Section section;
    section.name = singleLine(name);
    section.parsed = true;
    m_sections.push_back(std::move(section));
    const int position = int(m_sections.size()) - 1;
    if (m_indexed && !m_index.contains(m_sections.back().name.toCaseFolded()))
        m_index.insert(m_sections.back().name.toCaseFolded(), position);
    return position;
}

QString IniFile::readString(const QString &section, const QString &key, const QString &defaultValue) const
{
    return readStringAt(findSection(section), key, defaultValue);
}

bool IniFile::valueExists(const QString &section, const QString &key) const
{
    Entry entry;
    return findEntry(findSection(section), key, entry);
}

void IniFile::writeString(const QString &section, const QString &key, const QString &value)
{
    int position = findSection(section);
    if (position < 0)
        position = appendSection(section);
    writeStringAt(position, key, value);
}

void IniFile::deleteKey(const QString &section, const QString &key)
{
    const int position = findSection(section);
    if (position < 0)
        return;
    auto &entries = parsedSection(position).entries;
    const bool ascii = isAsciiText(key);
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (keyIs(*it, key, ascii)) {
            entries.erase(it);
            return;
        }
    }
}

std::vector<std::pair<QString, QString>> IniFile::keyValues(const QString &section) const
{
    std::vector<std::pair<QString, QString>> values;
    const int position = findSection(section);
    if (position < 0)
        return values;
    visitEntries(m_sections[std::size_t(position)], [&](const Entry &entry) {
        if (entry.text >= 0 || entry.keyLength > 0)
            values.emplace_back(keyOf(entry), valueOf(entry));
        return false;
    });
    return values;
}

QStringList IniFile::sections() const
{
    QStringList names;
    for (const Section &section : m_sections) {
        if (!section.erased)
            names << nameOf(section);
    }
    return names;
}

bool IniFile::sectionExists(const QString &section) const
{
    return findSection(section) >= 0;
}

void IniFile::eraseSection(const QString &section)
{
    eraseSectionAt(findSection(section));
}
