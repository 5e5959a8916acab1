#pragma once

#include "CliCommon.h"

#include <QVariant>

#include <vector>

// How a listing is printed: JSON when asked for (--json); an aligned table
// with a header for a person at a terminal; tab-separated columns without a
// header, one record a line, for a pipe. The columns of a pipe never change
// order, so scripts can rely on them.
enum class TCliFormat
{
    cfJson,
    cfTable,
    cfTabs
};

// A table on a terminal, tabs in a pipe.
TCliFormat PlainOutputFormat(const TCliContext &context);
// Takes "--json" from the arguments; otherwise the plain format.
TCliFormat TakeOutputFormat(TCliContext &context);

struct TCliColumn
{
    QString Key;           // the JSON member
    QString Header;        // the table's heading
    bool JsonOnly = false; // too long for a line of a table or a pipe (a whole key, say)
    int Width = 0;         // the least table width, for rows printed as they come
};

// Lines of a pipe (CliFormat::cfTabs) written as UTF-8 bytes, for a listing of
// thousands of rows: each field as TabField shows it, tabs between them, the
// same bytes as CliRows writes. A field of printable ASCII without a backslash,
// as nearly every one is, goes out as it stands, without a text of its own.
class TCliTabLines
{
public:
    explicit TCliTabLines(TCliContext &context);
    ~TCliTabLines();
    TCliTabLines(const TCliTabLines &) = delete;
    TCliTabLines &operator=(const TCliTabLines &) = delete;

    void Field(QLatin1StringView text);
    void Field(QStringView text);
    // A field the program made of printable ASCII (a fingerprint, a kind): it stands as it is.
    void PlainField(QLatin1StringView text);
    void EndLine();

private:
    void Write();

    TCliContext &FContext;
    QByteArray FBuffer;
    bool FLineStarted = false;
};

// The rows of one listing. Cells are strings or integers; outside text is
// shown escaped (tabs and line breaks as spaces, control characters as
// escapes) everywhere but in JSON, which escapes for itself.
//
// A line of a pipe goes out as its row is added. A streaming listing also
// prints each row of a table at once (with the columns' own widths) and
// pushes every row out at once, so a command that works through many hosts
// shows each one as it finishes; JSON still comes whole at the end, as one
// document.
class TCliRows
{
public:
    TCliRows(TCliContext &context, TCliFormat format, std::vector<TCliColumn> columns, bool streaming = false);
    ~TCliRows();
    TCliRows(const TCliRows &) = delete;
    TCliRows &operator=(const TCliRows &) = delete;

    void Add(const QVariantList &cells);
    // A row of texts alone: lines into a pipe are made straight from them.
    void AddTexts(const QStringList &texts);
    // Prints what is still held; the destructor does it too.
    void Finish();

private:
    QStringList ShownCells(const QVariantList &cells) const;
    QString TabLine(const QVariantList &cells) const;
    QString TabLine(const QStringList &texts) const;
    QString TableLine(const QStringList &cells, const std::vector<int> &widths) const;
    void PrintHeader(const std::vector<int> &widths);

    TCliContext &FContext;
    TCliFormat FFormat;
    std::vector<TCliColumn> FColumns;
    bool FStreaming;
    bool FFinished = false;
    bool FHeaderPrinted = false;
    std::vector<QVariantList> FRows;
};
