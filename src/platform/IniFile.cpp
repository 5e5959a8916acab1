/*
 * Parses an INI file into sections held as offsets into the file's own bytes, and cuts a section's
 * lines into entries only when a lookup or a change asks for them. Lookups walk a section through
 * VisitEntries, which reads either the raw body or the kept entries. A change to a section's keys
 * first goes through ParsedSection, after which the entries count and the raw body no longer does;
 * changed text goes to FTexts. ToBytes copies the lines that still have an offset and encodes the
 * others. The offsets refer to FBytes, so it must not be altered once parsed.
 */
#include "IniFile.h"

#include "AtomicFile.h"
#include "TextLines.h"

#include <QFile>

#include <algorithm>
#include <cstring>

namespace {

bool SameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The white space that trimming a line drops, as QString::trimmed drops it from ASCII.
bool IsBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// ASCII bytes mean the same in Latin-1 and UTF-8, which lets TextOf skip the UTF-8 decoder and
// KeyIs compare bytes.
bool IsAscii(const char *bytes, qsizetype size)
{
    for (qsizetype i = 0; i < size; ++i) {
        // Where char is signed, a byte from 0x80 up is negative and would pass as ASCII without
        // the cast.
        if (static_cast<unsigned char>(bytes[i]) >= 0x80)
            return false;
    }
    return true;
}

bool IsAsciiText(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// A value or name with a line break would split into lines of its own and could
// pose as another key or section when the file is read back.
QString SingleLine(QString text)
{
    // Each break character becomes one space, so "a\r\nb" turns into "a" and "b" with two spaces
    // between them.
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

// The line without the white space around it: from first up to last.
void TrimLine(const char *line, qsizetype length, qsizetype &first, qsizetype &last)
{
    first = 0;
    last = length;
    while (first < last && IsBlank(line[first]))
        ++first;
    while (last > first && IsBlank(line[last - 1]))
        --last;
}

// A section's header line: "[", anything, "]" with white space around.
bool IsHeader(const char *line, qsizetype length)
{
    qsizetype first = 0;
    qsizetype last = 0;
    TrimLine(line, length, first, last);
    // The length is tested first, because a blank line has first == last and no byte to look at.
    // "[]" passes and is a section with an empty name.
    return last - first >= 2 && line[first] == '[' && line[last - 1] == ']';
}

// The lines of a file as the parser cuts them: the end of the line that starts
// at "at" (its break not counted), and where the next one starts.
struct TLineCutter
{
    const char *Data;
    qsizetype Size;
    char LineBreak;

    qsizetype Next(qsizetype at) const
    {
        // A last line without a break gives Size, so a loop over the lines ends there. "at" may be
        // at most Size.
        const void *found = std::memchr(Data + at, LineBreak, std::size_t(Size - at));
        return found ? static_cast<const char *>(found) - Data + 1 : Size;
    }
    // The length of the line that starts at "at", without its line end (and a CR before an LF).
    qsizetype LengthAt(qsizetype at, qsizetype next) const
    {
        // With LF as the break, "a=1\r\n" starting at 0 has next = 5; the LF and then the CR come
        // off, which leaves 3.
        qsizetype end = next;
        if (end > at && Data[end - 1] == LineBreak)
            --end;
        // Only one CR belongs to the line end. In "a\r\r\n" the first CR stays in the line, and
        // ToBytes writes it back with it.
        if (LineBreak == '\n' && end > at && Data[end - 1] == '\r')
            --end;
        return end - at;
    }
    bool IsHeaderAt(qsizetype at) const { return IsHeader(Data + at, LengthAt(at, Next(at))); }
    // The start of the line holding the byte at "at", no earlier than "begin".
    qsizetype LineStartOf(qsizetype at, qsizetype begin) const
    {
        // The byte at "at" itself is not tested, so a position on a line break counts as part of
        // the line that the break ends.
        while (at > begin && Data[at - 1] != LineBreak)
            --at;
        return at;
    }
};

} // namespace

// Searches for the needle first and only then looks at lines: up from a hit to its header, down to
// the next header, and on from there. In "[A]\nx=1\n[B]\ny=2\n" the needle "y=2" hits at 12, the
// header above starts at 8 and the section runs to 16, so the result is the pair (8, 8).
std::vector<std::pair<qsizetype, qsizetype>> TIniFile::SectionsHolding(const QByteArray &bytes, const QByteArray &needle)
{
    std::vector<std::pair<qsizetype, qsizetype>> found;
    if (needle.isEmpty())
        return found;
    const TLineCutter lines {bytes.constData(), bytes.size(), LineBreakOf(bytes)};
    const qsizetype begin = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    // Everything before "done" is looked at: a later hit lies in a later section.
    qsizetype done = begin;
    for (qsizetype hit = bytes.indexOf(needle, begin); hit >= 0; hit = bytes.indexOf(needle, done)) {
        // Up from the hit's line to the header above it.
        qsizetype header = lines.LineStartOf(hit, begin);
        // From the second hit on, "done" is itself the start of a header, so the climb ends there
        // at the latest. Only the first hit can reach the top without finding one.
        while (!lines.IsHeaderAt(header) && header > done)
            header = lines.LineStartOf(header - 1, begin);
        const bool inSection = lines.IsHeaderAt(header);
        // Down to the next header: the end of this section (or of the lines above every section).
        qsizetype end = inSection ? lines.Next(header) : lines.Next(lines.LineStartOf(hit, begin));
        while (end < lines.Size && !lines.IsHeaderAt(end))
            end = lines.Next(end);
        // A hit in the lines above every section gives no result, but the search still goes on
        // from the first header.
        if (inSection)
            found.emplace_back(header, end - header);
        // Going on after the whole section is what lists it once, however often it holds the
        // needle.
        done = end;
        if (done >= lines.Size)
            break;
    }
    return found;
}

char TIniFile::LineBreakOf(const QByteArray &bytes)
{
    // One LF anywhere settles it, and lone CRs are then ordinary bytes within a line. Bytes with
    // no break at all also get LF.
    if (bytes.contains('\n') || !bytes.contains('\r'))
        return '\n';
    return '\r';
}

TIniFile TIniFile::FromBytes(const QByteArray &bytes)
{
    return FromBytes(bytes, LineBreakOf(bytes));
}

TIniFile TIniFile::FromBytes(const QByteArray &bytes, char lineBreak)
{
    TIniFile ini;
    // The array is shared, not copied. One that was made with QByteArray::fromRawData must
    // therefore outlive the store.
    ini.FBytes = bytes;
    ini.FLineBreak = lineBreak;
    // The byte-order mark is not white space to TrimLine, so a "[" right after it would not be
    // seen as the start of a header if these 3 bytes were parsed too.
    ini.Parse(bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0);
    return ini;
}

// Returns true when visit ended the walk, false when the entries ran out. In an unparsed section
// the entry handed over is a temporary, so a visitor that needs it later must copy it.
template <typename Visit> bool TIniFile::VisitEntries(const TSection &section, Visit visit) const
{
    if (section.Parsed) {
        for (const TEntry &entry : section.Entries) {
            if (visit(entry))
                return true;
        }
        return false;
    }
    // The cutter ends at BodyEnd rather than at the end of the file, so the last line cannot run
    // into the next section.
    const TLineCutter lines {FBytes.constData(), section.BodyEnd, FLineBreak};
    for (qsizetype at = section.BodyStart; at < section.BodyEnd;) {
        const qsizetype next = lines.Next(at);
        TEntry entry;
        if (EntryOf(at, lines.LengthAt(at, next), entry) && visit(entry))
            return true;
        at = next;
    }
    return false;
}

// Needs a live position; callers check that first. The reference holds only until FSections grows,
// as it does in AppendSection.
TIniFile::TSection &TIniFile::ParsedSection(int position)
{
    TSection &section = FSections[std::size_t(position)];
    if (!section.Parsed) {
        // VisitEntries picks its source by Parsed, so the entries are gathered aside and the flag
        // is set last. Set earlier, it would make the walk go over the still empty Entries and
        // lose the lines.
        std::vector<TEntry> entries;
        VisitEntries(section, [&entries](const TEntry &entry) {
            entries.push_back(entry);
            return false;
        });
        section.Entries = std::move(entries);
        section.Parsed = true;
    }
    return section;
}

// Makes one pass that records where the sections lie and does not look inside their lines.
void TIniFile::Parse(qsizetype from)
{
    const TLineCutter lines {FBytes.constData(), FBytes.size(), FLineBreak};
    const char *data = FBytes.constData();
    for (qsizetype at = from; at < lines.Size;) {
        const qsizetype next = lines.Next(at);
        const qsizetype length = lines.LengthAt(at, next);
        if (IsHeader(data + at, length)) {
            // A section ends where the next header starts; until one turns up, its BodyEnd is the
            // end of the bytes.
            if (!FSections.empty())
                FSections.back().BodyEnd = at;
            TSection section;
            section.HeaderStart = at;
            section.HeaderLength = length;
            // The name is decoded when asked for: a store of many sections asks for few.
            qsizetype first = 0;
            qsizetype last = 0;
            TrimLine(data + at, length, first, last);
            qsizetype nameFirst = 0;
            qsizetype nameLast = 0;
            // The + 1 and - 2 take off the brackets. For " [ Main ] " at 0, first is 1 and last is
            // 9, so the 6 bytes from 2 on are trimmed, giving NameStart 3 and NameLength 4.
            TrimLine(data + at + first + 1, last - first - 2, nameFirst, nameLast);
            section.NameStart = at + first + 1 + nameFirst;
            section.NameLength = nameLast - nameFirst;
            section.BodyStart = next;
            section.BodyEnd = lines.Size;
            FSections.push_back(std::move(section));
        } else if (FSections.empty()) {
            // Lines above every section belong to no section and are kept whole.
            FPreamble.emplace_back(at, length);
        }
        at = next;
    }
}

// Splits at the first "=" and trims the key but not the value: " Key = a=b" gives the key "Key"
// and the value " a=b". A line without a usable key is still an entry, with KeyLength 0, so that
// it is written back.
bool TIniFile::EntryOf(qsizetype start, qsizetype length, TEntry &entry) const
{
    const char *line = FBytes.constData() + start;
    qsizetype first = 0;
    qsizetype last = 0;
    TrimLine(line, length, first, last);
    if (first == last)
        return false; // blank lines are layout; the writer puts its own back
    entry = TEntry();
    entry.LineStart = start;
    entry.LineLength = length;
    const void *equals = std::memchr(line, '=', std::size_t(length));
    // A comment may hold "=" too; ";a=b" must not be found as a key.
    const bool comment = line[first] == ';' || line[first] == '#';
    if (equals && equals != line && !comment) {
        qsizetype keyEnd = static_cast<const char *>(equals) - line;
        const qsizetype valueStart = keyEnd + 1;
        while (keyEnd > first && IsBlank(line[keyEnd - 1]))
            --keyEnd;
        // Nothing but white space before the "=" leaves no key, and the line is kept as plain
        // text.
        if (keyEnd > first) {
            entry.KeyStart = start + first;
            entry.KeyLength = keyEnd - first;
            entry.KeyAscii = IsAscii(line + first, keyEnd - first);
            entry.ValueStart = start + valueStart;
        }
    }
    return true;
}

QString TIniFile::TextOf(qsizetype start, qsizetype length) const
{
    const char *bytes = FBytes.constData() + start;
    if (IsAscii(bytes, length))
        return QString::fromLatin1(bytes, length);
    // The wrapper does not copy the bytes; it is needed only during the decoding.
    return DecodeUtf8Lossless(QByteArray::fromRawData(bytes, length));
}

QString TIniFile::KeyOf(const TEntry &entry) const
{
    if (entry.Text >= 0)
        return FTexts[std::size_t(entry.Text)].first;
    return TextOf(entry.KeyStart, entry.KeyLength);
}

QString TIniFile::ValueOf(const TEntry &entry) const
{
    if (entry.Text >= 0)
        return FTexts[std::size_t(entry.Text)].second;
    // The value runs to the end of the line: "key=value" at 100 has LineLength 9 and ValueStart
    // 104, so 5 bytes. This holds only for entries with a key, which callers make sure of.
    return TextOf(entry.ValueStart, entry.LineStart + entry.LineLength - entry.ValueStart);
}

// keyAscii must be IsAsciiText(key). It is passed in so that a search works it out once and not
// for every entry.
bool TIniFile::KeyIs(const TEntry &entry, const QString &key, bool keyAscii) const
{
    // This test comes before the one on KeyLength, because SetEntry sets KeyLength to 0 for
    // changed entries as well.
    if (entry.Text >= 0)
        return SameName(FTexts[std::size_t(entry.Text)].first, key);
    if (entry.KeyLength == 0)
        return false;
    // Most keys and every key the program asks for are ASCII: compared byte by
    // byte, a different length answers at once.
    if (keyAscii && entry.KeyAscii) {
        if (entry.KeyLength != key.size())
            return false;
        const char *bytes = FBytes.constData() + entry.KeyStart;
        for (qsizetype i = 0; i < entry.KeyLength; ++i) {
            if (AsciiLower(bytes[i]) != AsciiLower(char(key.at(i).unicode())))
                return false;
        }
        return true;
    }
    return SameName(KeyOf(entry), key);
}

// Stops at the first match, so of a key that occurs twice the earlier line counts. "found" is left
// alone when nothing matches.
bool TIniFile::FindEntry(int position, const QString &key, TEntry &found) const
{
    if (LiveSection(position) < 0)
        return false;
    const bool ascii = IsAsciiText(key);
    return VisitEntries(FSections[std::size_t(position)], [&](const TEntry &entry) {
        if (!KeyIs(entry, key, ascii))
            return false;
        found = entry;
        return true;
    });
}

// Expects text without line breaks; WriteStringAt passes the texts through SingleLine or takes a
// key already held. An entry changed again reuses its slot, so repeated writes do not make FTexts
// grow.
void TIniFile::SetEntry(TEntry &entry, const QString &key, const QString &value)
{
    // From here on ToBytes takes the line from FTexts instead of from the bytes.
    entry.LineStart = -1;
    entry.KeyLength = 0;
    if (entry.Text < 0) {
        entry.Text = int(FTexts.size());
        FTexts.emplace_back(key, value);
    } else {
        FTexts[std::size_t(entry.Text)] = {key, value};
    }
}

// Gives the position back when it is in range and not erased, otherwise -1. Callers can thus pass
// on the -1 of FindSection unchecked.
int TIniFile::LiveSection(int position) const
{
    return position >= 0 && position < int(FSections.size()) && !FSections[std::size_t(position)].Erased ? position
                                                                                                           : -1;
}

// The whole index goes, not one name: erasing or renaming the first section of a name makes a
// later one of that name the first.
void TIniFile::IndexChanged()
{
    FIndexed = false;
    FIndex.clear();
}

QByteArray TIniFile::ToBytes() const
{
    QByteArray out;
    // This is only an estimate, with 64 bytes for each changed text and section; the array grows
    // if it is too low.
    out.reserve(FBytes.size() + 64 * qsizetype(FTexts.size() + FSections.size()) + 16);
    out += "\xEF\xBB\xBF";
    const auto appendLine = [&](qsizetype start, qsizetype length) {
        out.append(FBytes.constData() + start, length);
        out += "\r\n";
    };
    for (const auto &line : FPreamble)
        appendLine(line.first, line.second);
    for (const TSection &section : FSections) {
        if (section.Erased)
            continue;
        if (section.HeaderStart >= 0)
            appendLine(section.HeaderStart, section.HeaderLength);
        else
            out += EncodeUtf8Lossless(QLatin1Char('[') + section.Name + QLatin1Char(']')) + "\r\n";
        // Blank lines are not entries, so those of a section are dropped here and a single one
        // follows it. "[A]\nx=1\n\n\n[B]\n" comes out with one empty line before "[B]".
        VisitEntries(section, [&](const TEntry &entry) {
            if (entry.LineStart >= 0) {
                appendLine(entry.LineStart, entry.LineLength);
            } else {
                const auto &text = FTexts[std::size_t(entry.Text)];
                out += EncodeUtf8Lossless(text.first + QLatin1Char('=') + text.second) + "\r\n";
            }
            return false;
        });
        out += "\r\n";
    }
    return out;
}

bool TIniFile::Load(const QString &path, QString &message)
{
    // The store is emptied before the file is read, so a failed read leaves nothing in it. A
    // caller that saved it after false would replace the file's content with an empty store.
    message.clear();
    *this = TIniFile();
    if (!QFile::exists(path))
        return true;
    QByteArray bytes;
    if (!ReadWholeFile(path, bytes, message))
        return false;
    *this = FromBytes(bytes);
    return true;
}

bool TIniFile::Save(const QString &path, QString &message) const
{
    return WriteFileAtomically(path, ToBytes(), message);
}

// Although const, it fills FIndex, so even two lookups must not run at the same time.
int TIniFile::FindSection(const QString &name) const
{
    if (!FIndexed) {
        // Goes backwards because insert replaces the value of a name already there. With "Host" at
        // 0 and "host" at 2, 2 goes in first and 0 then takes its place.
        for (int i = int(FSections.size()) - 1; i >= 0; --i) {
            if (!FSections[std::size_t(i)].Erased)
                FIndex.insert(NameOf(FSections[std::size_t(i)]).toCaseFolded(), i);
        }
        FIndexed = true;
    }
    return FIndex.value(name.toCaseFolded(), -1);
}

QString TIniFile::NameOf(const TSection &section) const
{
    // The decoded name is trimmed again because QString::trimmed also drops white space outside
    // ASCII, such as a no-break space, which TrimLine leaves.
    return section.NameStart < 0 ? section.Name : TextOf(section.NameStart, section.NameLength).trimmed();
}

bool TIniFile::SectionNameStartsWith(int position, QLatin1String prefix) const
{
    if (LiveSection(position) < 0)
        return false;
    const TSection &section = FSections[std::size_t(position)];
    // A name that begins with an ASCII letter (or digit, or sign) as read begins there as a text too.
    if (section.NameStart >= 0 && section.NameLength > 0 &&
        static_cast<unsigned char>(FBytes.at(section.NameStart)) < 0x80) {
        // This also keeps the loop below from reading past the end of the name.
        if (section.NameLength < prefix.size())
            return false;
        const char *name = FBytes.constData() + section.NameStart;
        for (qsizetype i = 0; i < prefix.size(); ++i) {
            if (AsciiLower(name[i]) != AsciiLower(prefix.at(i).toLatin1()))
                return false;
        }
        return true;
    }
    // A name that starts with a byte outside ASCII may lose white space when decoded and so begin
    // elsewhere, which is why it is compared as text.
    return NameOf(section).startsWith(prefix, Qt::CaseInsensitive);
}

QString TIniFile::SectionNameAt(int position) const
{
    // The empty string also stands for a section written "[]"; IsErasedAt tells the two apart.
    return LiveSection(position) >= 0 ? NameOf(FSections[std::size_t(position)]) : QString();
}

bool TIniFile::IsErasedAt(int position) const
{
    // A position out of range counts as erased too.
    return LiveSection(position) < 0;
}

QString TIniFile::ReadStringAt(int position, const QString &key, const QString &defaultValue) const
{
    TEntry entry;
    // A key with nothing after its "=" gives the empty string; the default is for a missing key.
    return FindEntry(position, key, entry) ? ValueOf(entry) : defaultValue;
}

QByteArray TIniFile::ValueBytesOf(const TEntry &entry) const
{
    if (entry.Text >= 0) {
        const QByteArray value = EncodeUtf8Lossless(FTexts[std::size_t(entry.Text)].second);
        // Null is kept for a missing key, so an empty text must not come out as null.
        return value.isNull() ? QByteArray("") : value;
    }
    // The result for an unchanged line points into FBytes and must be copied if it is to outlive
    // the store's bytes.
    const qsizetype length = entry.LineStart + entry.LineLength - entry.ValueStart;
    // An empty value is "" rather than null: the key is there.
    return length > 0 ? QByteArray::fromRawData(FBytes.constData() + entry.ValueStart, length) : QByteArray("");
}

QByteArray TIniFile::ValueBytesAt(int position, const QString &key) const
{
    TEntry entry;
    return FindEntry(position, key, entry) ? ValueBytesOf(entry) : QByteArray();
}

void TIniFile::ValueBytesAt(int position, const QString *keys, QByteArray *values, int count) const
{
    // Null marks a key not found yet, both for the loop below and for the caller. It relies on
    // ValueBytesOf giving "" for an empty value.
    for (int i = 0; i < count; ++i)
        values[i] = QByteArray();
    if (LiveSection(position) < 0)
        return;
    bool ascii[16];
    // Callers may pass at most 16 keys, the size of the array; the assertion tests this in debug
    // builds only.
    Q_ASSERT(count <= 16);
    for (int i = 0; i < count; ++i)
        ascii[i] = IsAsciiText(keys[i]);
    int left = count;
    VisitEntries(FSections[std::size_t(position)], [&](const TEntry &entry) {
        for (int i = 0; i < count; ++i) {
            // The first of a key counts; a raw ASCII key of another length is another key.
            if (!values[i].isNull() ||
                (entry.Text < 0 && entry.KeyAscii && ascii[i] && entry.KeyLength != keys[i].size()))
                continue;
            if (KeyIs(entry, keys[i], ascii[i])) {
                values[i] = ValueBytesOf(entry);
                --left;
                // An entry fills one slot only. The keys should differ by more than case, or the
                // second slot would get a later line or stay null.
                break;
            }
        }
        return left == 0;
    });
}

void TIniFile::WriteStringAt(int position, const QString &key, const QString &value)
{
    if (LiveSection(position) < 0)
        return;
    TSection &section = ParsedSection(position);
    const bool ascii = IsAsciiText(key);
    // The first match is changed and keeps its key's spelling: writing "name" over "Name = x"
    // gives "Name=" and the new value.
    for (TEntry &entry : section.Entries) {
        if (!KeyIs(entry, key, ascii))
            continue;
        // The same value again: the line stays as it was read, spacing and all.
        if (ValueOf(entry) != value)
            SetEntry(entry, KeyOf(entry), SingleLine(value));
        // Later lines with the same key stay untouched, since lookups do not reach them.
        return;
    }
    TEntry entry;
    SetEntry(entry, SingleLine(key), SingleLine(value));
    section.Entries.push_back(entry);
}

void TIniFile::EraseSectionAt(int position)
{
    if (LiveSection(position) < 0)
        return;
    // The section is marked and not removed, as removing it would shift the positions of those
    // after it.
    FSections[std::size_t(position)].Erased = true;
    FSections[std::size_t(position)].Entries.clear();
    IndexChanged();
}

void TIniFile::RenameSectionAt(int position, const QString &name)
{
    // The comparison is exact, so a change of case alone is still a rename.
    if (LiveSection(position) < 0 || NameOf(FSections[std::size_t(position)]) == name)
        return;
    FSections[std::size_t(position)].Name = SingleLine(name);
    // NameStart makes NameOf use the new name and HeaderStart makes ToBytes write a new header, so
    // both must be reset. The lines below the header stay as they are.
    FSections[std::size_t(position)].NameStart = -1;
    FSections[std::size_t(position)].HeaderStart = -1;
    IndexChanged();
}

int TIniFile::AppendSection(const QString &name)
{
    TSection section;
    section.Name = SingleLine(name);
    // There are no bytes to cut, so the flag sends VisitEntries straight to the empty Entries.
    section.Parsed = true;
    FSections.push_back(std::move(section));
    const int position = int(FSections.size()) - 1;
    // The index is extended here rather than dropped, which spares a rebuild for each section
    // added. A name already in it keeps its earlier position.
    if (FIndexed && !FIndex.contains(FSections.back().Name.toCaseFolded()))
        FIndex.insert(FSections.back().Name.toCaseFolded(), position);
    return position;
}

QString TIniFile::ReadString(const QString &section, const QString &key, const QString &defaultValue) const
{
    return ReadStringAt(FindSection(section), key, defaultValue);
}

bool TIniFile::ValueExists(const QString &section, const QString &key) const
{
    TEntry entry;
    return FindEntry(FindSection(section), key, entry);
}

void TIniFile::WriteString(const QString &section, const QString &key, const QString &value)
{
    int position = FindSection(section);
    if (position < 0)
        position = AppendSection(section);
    WriteStringAt(position, key, value);
}

// Removes the first match only, so a second line with the same key is found from then on. The text
// in FTexts stays, because other entries hold indices into it.
void TIniFile::DeleteKey(const QString &section, const QString &key)
{
    const int position = FindSection(section);
    if (position < 0)
        return;
    auto &entries = ParsedSection(position).Entries;
    const bool ascii = IsAsciiText(key);
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (KeyIs(*it, key, ascii)) {
            entries.erase(it);
            return;
        }
    }
}

std::vector<std::pair<QString, QString>> TIniFile::KeyValues(const QString &section) const
{
    std::vector<std::pair<QString, QString>> values;
    const int position = FindSection(section);
    if (position < 0)
        return values;
    VisitEntries(FSections[std::size_t(position)], [&](const TEntry &entry) {
        // Leaves out comments and other lines without a key. Changed entries have KeyLength 0 too
        // and are known by Text.
        if (entry.Text >= 0 || entry.KeyLength > 0)
            values.emplace_back(KeyOf(entry), ValueOf(entry));
        return false;
    });
    return values;
}

// Erased sections are skipped, so an index in this list need not be a position.
QStringList TIniFile::Sections() const
{
    QStringList names;
    for (const TSection &section : FSections) {
        if (!section.Erased)
            names << NameOf(section);
    }
    return names;
}

bool TIniFile::SectionExists(const QString &section) const
{
    return FindSection(section) >= 0;
}

void TIniFile::EraseSection(const QString &section)
{
    // A missing name gives -1, which EraseSectionAt ignores. If another section has the same name,
    // lookups find that one afterwards.
    EraseSectionAt(FindSection(section));
}
