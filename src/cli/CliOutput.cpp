#include "CliOutput.h"

#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVarLengthArray>

#include <algorithm>

CliFormat PlainOutputFormat(const CliContext &context)
{
    return context.outputIsTerminal ? CliFormat::cfTable : CliFormat::cfTabs;
}

CliFormat TakeOutputFormat(CliContext &context)
{
    if (TakeFlag(context.arguments, QStringLiteral("--json")))
        return CliFormat::cfJson;
    return PlainOutputFormat(context);
}

namespace {

// What TabField leaves as it stands.
template <typename Unit> bool isPlainField(const Unit *begin, const Unit *end)
{
    return std::all_of(begin, end, [](Unit c) {
        const auto code = static_cast<char16_t>(c);
        return code >= 0x20 && code < 0x7F && code != u'\\';
    });
}

constexpr qsizetype kTabLinesBuffer = 64 * 1024;

} // namespace

CliTabLines::CliTabLines(CliContext &context)
    : FContext(context)
{
    FBuffer.reserve(kTabLinesBuffer + 4096);
}

CliTabLines::~CliTabLines()
{
    write();
}

void CliTabLines::field(QLatin1StringView text)
{
    if (FLineStarted)
        FBuffer += '\t';
    FLineStarted = true;
    if (isPlainField(text.begin(), text.end()))
        FBuffer.append(text.data(), text.size());
    else
        FBuffer += TabField(QString(text)).toUtf8();
}

void CliTabLines::plainField(QLatin1StringView text)
{
    if (FLineStarted)
        FBuffer += '\t';
    FLineStarted = true;
    FBuffer.append(text.data(), text.size());
}

void CliTabLines::field(QStringView text)
{
    if (FLineStarted)
        FBuffer += '\t';
    FLineStarted = true;
    const auto *units = reinterpret_cast<const char16_t *>(text.data());
    if (isPlainField(units, units + text.size())) {
        const qsizetype at = FBuffer.size();
        FBuffer.resize(at + text.size());
        std::transform(units, units + text.size(), FBuffer.data() + at, [](char16_t c) { return char(c); });
    } else {
        FBuffer += TabField(text.toString()).toUtf8();
    }
}

void CliTabLines::endLine()
{
    FBuffer += '\n';
    FLineStarted = false;
    if (FBuffer.size() >= kTabLinesBuffer)
        write();
}

void CliTabLines::write()
{
    if (FBuffer.isEmpty())
        return;
    // Straight to the stream's file when it has one, after what it holds.
    FContext.out.flush();
    if (QIODevice *device = FContext.out.device())
        device->write(FBuffer);
    else
        FContext.out << QString::fromUtf8(FBuffer);
    FBuffer.resize(0); // its room kept for the next lines
}

CliRows::CliRows(CliContext &context, CliFormat format, std::vector<CliColumn> columns, bool streaming)
    : FContext(context)
    , FFormat(format)
    , FColumns(std::move(columns))
    , FStreaming(streaming)
{
}

CliRows::~CliRows()
{
    finish();
}

QStringList CliRows::shownCells(const QVariantList &cells) const
{
    QStringList shown;
    for (std::size_t i = 0; i < FColumns.size(); ++i) {
        if (!FColumns[i].jsonOnly)
            shown << TabField(cells.value(qsizetype(i)).toString());
    }
    return shown;
}

QString CliRows::tabLine(const QVariantList &cells) const
{
    // shownCells joined with tabs, without a list of them on the way.
    QString line;
    line.reserve(160);
    bool first = true;
    for (std::size_t i = 0; i < FColumns.size(); ++i) {
        if (FColumns[i].jsonOnly)
            continue;
        if (!first)
            line += QLatin1Char('\t');
        first = false;
        line += TabField(cells.value(qsizetype(i)).toString());
    }
    line += QLatin1Char('\n');
    return line;
}

QString CliRows::tabLine(const QStringList &texts) const
{
    // Each field as it is written (most stand as they are), then the line
    // made at its full size at once rather than grown field by field.
    QVarLengthArray<QString, 8> fields;
    qsizetype size = 0;
    for (std::size_t i = 0; i < FColumns.size(); ++i) {
        if (FColumns[i].jsonOnly)
            continue;
        fields.append(TabField(texts.value(qsizetype(i))));
        size += fields.back().size() + 1; // and a tab, or the line's end
    }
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

QString CliRows::tableLine(const QStringList &cells, const std::vector<int> &widths) const
{
    QString line;
    for (qsizetype i = 0; i < cells.size(); ++i) {
        if (i + 1 == cells.size()) {
            line += cells.at(i); // no padding at the line's end
        } else {
            line += cells.at(i).leftJustified(widths[std::size_t(i)]);
            line += QLatin1String("  ");
        }
    }
    // Empty cells at the end leave no trailing blanks.
    while (line.endsWith(QLatin1Char(' ')))
        line.chop(1);
    return line + QLatin1Char('\n');
}

void CliRows::printHeader(const std::vector<int> &widths)
{
    QStringList headers;
    for (const CliColumn &column : FColumns) {
        if (!column.jsonOnly)
            headers << column.header;
    }
    FContext.out << tableLine(headers, widths);
    FHeaderPrinted = true;
}

void CliRows::add(const QVariantList &cells)
{
    // A table needs every row for its widths and JSON comes whole, but a line
    // of a pipe stands alone: it goes out at once, and only a streaming
    // listing pushes it out before the stream's buffer fills.
    if (FFormat == CliFormat::cfJson || (FFormat == CliFormat::cfTable && !FStreaming)) {
        FRows.push_back(cells);
        return;
    }
    if (FFormat == CliFormat::cfTabs) {
        FContext.out << tabLine(cells);
    } else {
        const QStringList shown = shownCells(cells);
        std::vector<int> widths;
        for (const CliColumn &column : FColumns) {
            if (!column.jsonOnly)
                widths.push_back(std::max(column.width, int(column.header.size())));
        }
        if (!FHeaderPrinted)
            printHeader(widths);
        FContext.out << tableLine(shown, widths);
    }
    if (FStreaming)
        FContext.out.flush();
}

void CliRows::addTexts(const QStringList &texts)
{
    if (FFormat == CliFormat::cfTabs) {
        FContext.out << tabLine(texts);
        if (FStreaming)
            FContext.out.flush();
        return;
    }
    QVariantList cells;
    cells.reserve(texts.size());
    for (const QString &text : texts)
        cells << text;
    add(cells);
}

void CliRows::finish()
{
    if (FFinished)
        return;
    FFinished = true;
    if (FFormat == CliFormat::cfJson) {
        QJsonArray array;
        for (const QVariantList &cells : FRows) {
            QJsonObject object;
            for (std::size_t i = 0; i < FColumns.size(); ++i)
                object.insert(FColumns[i].key, QJsonValue::fromVariant(cells.value(qsizetype(i))));
            array.append(object);
        }
        FContext.out << QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
    } else if (!FRows.empty()) {
        std::vector<QStringList> shown;
        for (const QVariantList &cells : FRows)
            shown.push_back(shownCells(cells));
        std::vector<int> widths;
        for (const CliColumn &column : FColumns) {
            if (!column.jsonOnly)
                widths.push_back(int(column.header.size()));
        }
        for (const QStringList &cells : shown) {
            for (qsizetype i = 0; i < cells.size(); ++i)
                widths[std::size_t(i)] = std::max(widths[std::size_t(i)], int(cells.at(i).size()));
        }
        printHeader(widths);
        for (const QStringList &cells : shown)
            FContext.out << tableLine(cells, widths);
    }
    FRows.clear();
    FContext.out.flush();
}
