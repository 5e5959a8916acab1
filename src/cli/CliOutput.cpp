/*
 * Chooses how a command's listing is printed and writes it in that form. A row given to TCliRows
 * either goes straight out as a line or is held until Finish, depending on the format and on
 * whether the listing streams; the destructor calls Finish for callers that don't. TCliTabLines is
 * a separate path for tab lines alone, which gathers bytes in a buffer of its own and writes them
 * past the stream's text encoding. Both keep a reference to the context, which must outlive them.
 */
#include "CliOutput.h"

#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVarLengthArray>

#include <algorithm>

TCliFormat PlainOutputFormat(const TCliContext &context)
{
    return context.OutputIsTerminal ? TCliFormat::cfTable : TCliFormat::cfTabs;
}

// The flag leaves the argument list here, so call this before counting the words that remain.
TCliFormat TakeOutputFormat(TCliContext &context)
{
    if (TakeFlag(context.Arguments, QStringLiteral("--json")))
        return TCliFormat::cfJson;
    return PlainOutputFormat(context);
}

namespace {

// What TabField leaves as it stands.
template <typename Unit> bool IsPlainField(const Unit *begin, const Unit *end)
{
    // Serves bytes and UTF-16 units alike. Where char is signed, a Latin-1 byte such as 0xE9 turns
    // into 0xFFE9 and still fails the upper bound. An empty field counts as plain.
    return std::all_of(begin, end, [](Unit c) {
        const auto code = static_cast<char16_t>(c);
        return code >= 0x20 && code < 0x7F && code != u'\\';
    });
}

// A threshold for writing, not a limit: the buffer may pass it by the line being finished.
constexpr qsizetype kTabLinesBuffer = 64 * 1024;

} // namespace

TCliTabLines::TCliTabLines(TCliContext &context)
    : FContext(context)
{
    // The spare 4096 bytes let the line that crosses the threshold fit without the buffer growing,
    // unless that line is longer still.
    FBuffer.reserve(kTabLinesBuffer + 4096);
}

TCliTabLines::~TCliTabLines()
{
    Write();
}

void TCliTabLines::Field(QLatin1StringView text)
{
    // The flag, not the text, tells whether a field came before: an empty first field followed by
    // "a" must still give a tab and then "a".
    if (FLineStarted)
        FBuffer += '\t';
    FLineStarted = true;
    if (IsPlainField(text.begin(), text.end()))
        FBuffer.append(text.data(), text.size());
    else
        FBuffer += TabField(QString(text)).toUtf8();
}

void TCliTabLines::PlainField(QLatin1StringView text)
{
    if (FLineStarted)
        FBuffer += '\t';
    FLineStarted = true;
    // Nothing is checked here, so a tab, a line break or a byte above 0x7F in the text would reach
    // the output raw and upset the columns or the UTF-8.
    FBuffer.append(text.data(), text.size());
}

void TCliTabLines::Field(QStringView text)
{
    if (FLineStarted)
        FBuffer += '\t';
    FLineStarted = true;
    const auto *units = reinterpret_cast<const char16_t *>(text.data());
    if (IsPlainField(units, units + text.size())) {
        const qsizetype at = FBuffer.size();
        // Every unit is below 0x7F at this point, so each becomes exactly one byte and the
        // narrowing loses nothing.
        FBuffer.resize(at + text.size());
        std::transform(units, units + text.size(), FBuffer.data() + at, [](char16_t c) { return char(c); });
    } else {
        FBuffer += TabField(text.toString()).toUtf8();
    }
}

void TCliTabLines::EndLine()
{
    FBuffer += '\n';
    FLineStarted = false;
    // The size is looked at only between lines, so a write from here consists of whole lines.
    if (FBuffer.size() >= kTabLinesBuffer)
        Write();
}

void TCliTabLines::Write()
{
    if (FBuffer.isEmpty())
        return;
    // Straight to the stream's file when it has one, after what it holds.
    FContext.Out.flush();
    // A stream over a string has no device; there the bytes are turned back into text.
    if (QIODevice *device = FContext.Out.device())
        device->write(FBuffer);
    else
        FContext.Out << QString::fromUtf8(FBuffer);
    FBuffer.resize(0); // its room kept for the next lines
}

TCliRows::TCliRows(TCliContext &context, TCliFormat format, std::vector<TCliColumn> columns, bool streaming)
    : FContext(context)
    , FFormat(format)
    , FColumns(std::move(columns))
    , FStreaming(streaming)
{
}

TCliRows::~TCliRows()
{
    Finish();
}

QStringList TCliRows::ShownCells(const QVariantList &cells) const
{
    QStringList shown;
    // Cells belong to columns by position, and a row that is too short gives empty cells.
    // JSON-only columns are left out, so an index into the result counts shown columns only, as
    // the widths do.
    for (std::size_t i = 0; i < FColumns.size(); ++i) {
        if (!FColumns[i].JsonOnly)
            shown << TabField(cells.value(qsizetype(i)).toString());
    }
    return shown;
}

QString TCliRows::TabLine(const QVariantList &cells) const
{
    // shownCells joined with tabs, without a list of them on the way.
    QString line;
    line.reserve(160);
    bool first = true;
    for (std::size_t i = 0; i < FColumns.size(); ++i) {
        if (FColumns[i].JsonOnly)
            continue;
        // Testing the index instead would leave a leading tab when the first column is JSON-only.
        if (!first)
            line += QLatin1Char('\t');
        first = false;
        line += TabField(cells.value(qsizetype(i)).toString());
    }
    line += QLatin1Char('\n');
    return line;
}

QString TCliRows::TabLine(const QStringList &texts) const
{
    // Each field as it is written (most stand as they are), then the line
    // made at its full size at once rather than grown field by field.
    QVarLengthArray<QString, 8> fields;
    qsizetype size = 0;
    for (std::size_t i = 0; i < FColumns.size(); ++i) {
        if (FColumns[i].JsonOnly)
            continue;
        // "ab" and "c" count 3 + 2 = 5 characters, just the room for "ab", a tab, "c" and the line
        // break.
        fields.append(TabField(texts.value(qsizetype(i))));
        size += fields.back().size() + 1; // and a tab, or the line's end
    }
    // With no column to show the size is 0, and the line break still needs its one character.
    QString line(std::max<qsizetype>(size, 1), Qt::Uninitialized);
    QChar *out = line.data();
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            *out++ = QLatin1Char('\t');
        out = std::copy(fields[i].cbegin(), fields[i].cend(), out);
    }
    *out = QLatin1Char('\n');
    return line;
}

QString TCliRows::TableLine(const QStringList &cells, const std::vector<int> &widths) const
{
    QString line;
    for (qsizetype i = 0; i < cells.size(); ++i) {
        if (i + 1 == cells.size()) {
            line += cells.at(i); // no padding at the line's end
        } else {
            // Padding never cuts: with widths 4 and 2, "a" and "bc" are set six characters apart,
            // while a cell wider than its column pushes the rest of the line to the right.
            line += cells.at(i).leftJustified(widths[std::size_t(i)]);
            line += QLatin1String("  ");
        }
    }
    // Empty cells at the end leave no trailing blanks.
    while (line.endsWith(QLatin1Char(' ')))
        line.chop(1);
    return line + QLatin1Char('\n');
}

void TCliRows::PrintHeader(const std::vector<int> &widths)
{
    QStringList headers;
    for (const TCliColumn &column : FColumns) {
        if (!column.JsonOnly)
            headers << column.Header;
    }
    FContext.Out << TableLine(headers, widths);
    FHeaderPrinted = true;
}

void TCliRows::Add(const QVariantList &cells)
{
    // A table needs every row for its widths and JSON comes whole, but a line
    // of a pipe stands alone: it goes out at once, and only a streaming
    // listing pushes it out before the stream's buffer fills.
    if (FFormat == TCliFormat::cfJson || (FFormat == TCliFormat::cfTable && !FStreaming)) {
        // Held as given, not escaped, so that an integer is still a number when JSON is made of
        // it.
        FRows.push_back(cells);
        return;
    }
    if (FFormat == TCliFormat::cfTabs) {
        FContext.Out << TabLine(cells);
    } else {
        const QStringList shown = ShownCells(cells);
        // Later rows are unknown here, so the width is the larger of the column's own and its
        // heading's: 30 against "ACCOUNT" gives 30.
        std::vector<int> widths;
        for (const TCliColumn &column : FColumns) {
            if (!column.JsonOnly)
                widths.push_back(std::max(column.Width, int(column.Header.size())));
        }
        // The heading waits for the first row, so a streaming table without rows prints nothing.
        if (!FHeaderPrinted)
            PrintHeader(widths);
        FContext.Out << TableLine(shown, widths);
    }
    if (FStreaming)
        FContext.Out.flush();
}

void TCliRows::AddTexts(const QStringList &texts)
{
    if (FFormat == TCliFormat::cfTabs) {
        FContext.Out << TabLine(texts);
        if (FStreaming)
            FContext.Out.flush();
        return;
    }
    QVariantList cells;
    cells.reserve(texts.size());
    for (const QString &text : texts)
        cells << text;
    Add(cells);
}

void TCliRows::Finish()
{
    if (FFinished)
        return;
    // Set before printing, so a second call, the destructor's among them, prints nothing more. A
    // row held after this point would never be shown.
    FFinished = true;
    if (FFormat == TCliFormat::cfJson) {
        // An empty listing still gives an empty array, where a table prints not even its heading.
        // A missing cell becomes null.
        QJsonArray array;
        for (const QVariantList &cells : FRows) {
            QJsonObject object;
            for (std::size_t i = 0; i < FColumns.size(); ++i)
                object.insert(FColumns[i].Key, QJsonValue::fromVariant(cells.value(qsizetype(i))));
            array.append(object);
        }
        FContext.Out << QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
    } else if (!FRows.empty()) {
        std::vector<QStringList> shown;
        for (const QVariantList &cells : FRows)
            shown.push_back(ShownCells(cells));
        // Each width starts at the heading's length and grows to the longest cell: "PORT" with
        // "22" stays 4, "HOST" with "server-a" becomes 8. The columns' own widths play no part
        // here.
        std::vector<int> widths;
        for (const TCliColumn &column : FColumns) {
            if (!column.JsonOnly)
                widths.push_back(int(column.Header.size()));
        }
        for (const QStringList &cells : shown) {
            for (qsizetype i = 0; i < cells.size(); ++i)
                widths[std::size_t(i)] = std::max(widths[std::size_t(i)], int(cells.at(i).size()));
        }
        PrintHeader(widths);
        for (const QStringList &cells : shown)
            FContext.Out << TableLine(cells, widths);
    }
    FRows.clear();
    FContext.Out.flush();
}
