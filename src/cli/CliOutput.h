#pragma once

#include "CliCommon.h"

#include <QVariant>

#include <vector>

// How a listing is printed: JSON when asked for (--json); an aligned table
// with a header for a person at a terminal; tab-separated columns without a
// header, one record a line, for a pipe. The columns of a pipe never change
// order, so scripts can rely on them.
enum class CliFormat
{
    cfJson,
    cfTable,
    cfTabs
};

// A table on a terminal, tabs in a pipe.
CliFormat PlainOutputFormat(const CliContext &context);
// Takes "--json" from the arguments; otherwise the plain format.
CliFormat TakeOutputFormat(CliContext &context);

struct CliColumn
{
    QString key;           // the JSON member
    QString header;        // the table's heading
    bool jsonOnly = false; // too long for a line of a table or a pipe (a whole key, say)
    int width = 0;         // the least table width, for rows printed as they come
};

// Lines of a pipe (CliFormat::cfTabs) written as UTF-8 bytes, for a listing of
// thousands of rows: each field as TabField shows it, tabs between them, the
// same bytes as CliRows writes. A field of printable ASCII without a backslash,
// as nearly every one is, goes out as it stands, without a text of its own.
class CliTabLines
{
public:
    explicit CliTabLines(CliContext &context);
    ~CliTabLines();
    CliTabLines(const CliTabLines &) = delete;
    CliTabLines &operator=(const CliTabLines &) = delete;

    void field(QLatin1StringView text);
    void field(QStringView text);
    // A field the program made of printable ASCII (a fingerprint, a kind): it stands as it is.
    void plainField(QLatin1StringView text);
    void endLine();

private:
    void write();

    CliContext &FContext;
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
class CliRows
{
public:
    CliRows(CliContext &context, CliFormat format, std::vector<CliColumn> columns, bool streaming = false);
    ~CliRows();
    CliRows(const CliRows &) = delete;
    CliRows &operator=(const CliRows &) = delete;

    void add(const QVariantList &cells);
    // A row of texts alone: lines into a pipe are made straight from them.
    void addTexts(const QStringList &texts);
    // Prints what is still held; the destructor does it too.
    void finish();

private:
    QStringList shownCells(const QVariantList &cells) const;
    QString tabLine(const QVariantList &cells) const;
    QString tabLine(const QStringList &texts) const;
    QString tableLine(const QStringList &cells, const std::vector<int> &widths) const;
    void printHeader(const std::vector<int> &widths);

    CliContext &FContext;
    CliFormat FFormat;
    std::vector<CliColumn> FColumns;
    bool FStreaming;
    bool FFinished = false;
    bool FHeaderPrinted = false;
    std::vector<QVariantList> FRows;
};
