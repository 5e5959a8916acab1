// The INI module behind key-names.ini and hosts.ini. The input is a file's
// bytes, optionally followed by writes: after the first 0xFF byte (which UTF-8
// text never holds) come section, key and value texts separated by 0xFF.
//
// What must hold: a saved store reads back as the same store and saves to the
// same bytes; every line of a file that is not blank survives a load and a save
// byte for byte, whatever its encoding; and a value written under the names the
// program uses reads back as written, line breaks turned to spaces.

#include "FuzzSupport.h"

#include "platform/IniFile.h"
#include "platform/TextLines.h"

#include <QList>

#include <cstddef>
#include <cstdint>

namespace {

struct Write
{
    QString section;
    QString key;
    QString value;
};

QString singleLine(QString text)
{
    return text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

bool hasLineBreak(const QString &text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
}

// Section and key names as the program chooses them ("Hosts", "Host.3", "Name",
// a fingerprint): no surrounding blanks, no line break, and a key that cannot
// pass for a comment, a section or a key with an "=" in it.
bool isProgramSection(const QString &name)
{
    return !name.isEmpty() && name.trimmed() == name && !hasLineBreak(name);
}

bool isProgramKey(const QString &name)
{
    return !name.isEmpty() && name.trimmed() == name && !hasLineBreak(name) && !name.contains(QLatin1Char('=')) &&
           !name.startsWith(QLatin1Char(';')) && !name.startsWith(QLatin1Char('#')) &&
           !name.startsWith(QLatin1Char('['));
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The lines of a file's bytes after one byte-order mark, without their line
// ends: LF (a CR before it dropped), or CR alone in a file without any LF.
QList<QByteArray> byteLines(const QByteArray &bytes)
{
    const char lineBreak = TIniFile::LineBreakOf(bytes);
    QList<QByteArray> lines = StripUtf8Bom(bytes).split(lineBreak);
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray &line : lines) {
        if (lineBreak == '\n' && line.endsWith('\r'))
            line.chop(1);
    }
    return lines;
}

// The same sections, each with the same keys and values in the same order.
void checkSameStore(const TIniFile &a, const TIniFile &b, const QString &detail)
{
    FUZZ_CHECK(a.Sections() == b.Sections(), detail);
    for (const QString &section : a.Sections())
        FUZZ_CHECK(a.KeyValues(section) == b.KeyValues(section), detail + QStringLiteral(" in ") + Shown(section));
}

// The writer's own form: byte-order mark, CR LF after every line.
void checkWrittenForm(const QByteArray &written)
{
    FUZZ_CHECK(written.startsWith("\xEF\xBB\xBF"), Shown(written));
    const QByteArray text = written.mid(3);
    FUZZ_CHECK(text.isEmpty() || text.endsWith("\r\n"), Shown(written));
    FUZZ_CHECK(text.count('\n') == text.count("\r\n"), Shown(written));
}

// Every line that is not blank comes back byte for byte.
void checkLinesKept(const QByteArray &bytes, const QByteArray &written)
{
    for (const QByteArray &line : byteLines(bytes)) {
        if (DecodeUtf8Lossless(line).trimmed().isEmpty())
            continue;
        FUZZ_CHECK(written.contains(line + "\r\n"), Shown(line) + QStringLiteral(" lost in ") + Shown(written));
    }
}

void checkWrites(TIniFile &ini, const QList<Write> &writes)
{
    QList<Write> checked;
    for (const Write &write : writes) {
        ini.WriteString(write.section, write.key, write.value);
        if (!isProgramSection(write.section) || !isProgramKey(write.key)) {
            // Names the program never uses: only nothing may break.
            ini.ReadString(write.section, write.key);
            ini.ValueExists(write.section, write.key);
            ini.KeyValues(write.section);
            continue;
        }
        const QString detail = Shown(write.section) + QLatin1Char(' ') + Shown(write.key);
        FUZZ_CHECK(ini.ReadString(write.section, write.key) == singleLine(write.value), detail);
        FUZZ_CHECK(ini.ValueExists(write.section, write.key), detail);
        FUZZ_CHECK(ini.SectionExists(write.section), detail);
        checked << write;
    }

    // Deleting and erasing must not break either.
    TIniFile erased = ini;
    if (!writes.isEmpty()) {
        erased.DeleteKey(writes.first().section, writes.first().key);
        erased.EraseSection(writes.last().section);
    }

    // A name with blanks around it or a line break in it is not kept as given
    // (the reader trims names; the writer turns line breaks into spaces), and it
    // may come back as the name of another section: then nothing more is promised.
    if (checked.size() != writes.size())
        return;
    const TIniFile reread = TIniFile::FromBytes(ini.ToBytes());
    checkSameStore(ini, reread, QStringLiteral("after writes"));
    checkSameStore(erased, TIniFile::FromBytes(erased.ToBytes()), QStringLiteral("after erasing"));
    for (qsizetype i = 0; i < checked.size(); ++i) {
        const Write &write = checked.at(i);
        bool overwritten = false;
        for (qsizetype later = i + 1; later < checked.size(); ++later)
            overwritten |=
                sameName(checked.at(later).section, write.section) && sameName(checked.at(later).key, write.key);
        if (overwritten)
            continue;
        const QString detail = Shown(write.section) + QLatin1Char(' ') + Shown(write.key);
        FUZZ_CHECK(reread.ReadString(write.section, write.key) == singleLine(write.value), detail);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const qsizetype fileEnd = input.indexOf('\xFF');
    const QByteArray bytes = fileEnd < 0 ? input : input.left(fileEnd);
    QList<Write> writes;
    if (fileEnd >= 0) {
        const QList<QByteArray> parts = input.mid(fileEnd + 1).split('\xFF');
        for (qsizetype i = 0; i + 2 < parts.size(); i += 3)
            writes << Write {QString::fromUtf8(parts.at(i)), QString::fromUtf8(parts.at(i + 1)),
                             QString::fromUtf8(parts.at(i + 2))};
    }

    TIniFile ini = TIniFile::FromBytes(bytes);
    const QByteArray written = ini.ToBytes();
    checkWrittenForm(written);
    const TIniFile reread = TIniFile::FromBytes(written);
    checkSameStore(ini, reread, QStringLiteral("after a save"));
    FUZZ_CHECK(reread.ToBytes() == written, Shown(written));
    checkLinesKept(bytes, written);

    checkWrites(ini, writes);
    checkWrittenForm(ini.ToBytes());
    return 0;
}
