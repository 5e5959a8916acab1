/*
 * Runs the platform code against references that do not share its implementation: a small parser
 * of Windows command lines, Qt's own hash functions, flock(1), real shell commands and file bytes
 * written out by hand. The test class has no data members, so a slot depends on no earlier slot's
 * result; temporary folders, locks and changes to the environment live in local objects of the
 * slot that needs them. Slots with many cases take them from a table filled by a companion slot,
 * and compare the outcome with the row's expected columns. Tests that need POSIX shells, file size
 * limits, XDG folders or process groups are built only outside Windows.
 */
#include "TestSupport.h"

#include "platform/AtomicFile.h"
#include "platform/CommandLine.h"
#include "platform/Digest.h"
#include "platform/FolderListing.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/ProcessRunner.h"
#include "platform/StoreLock.h"
#include "platform/TextLines.h"
#include "platform/ToolFinder.h"
#include "platform/Trash.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QtTest>

#include <atomic>
#include <thread>

#ifdef Q_OS_LINUX
#include <dlfcn.h>
#endif

using namespace testsupport;

namespace {

// The argument splitting of the Microsoft C runtime (and CommandLineToArgvW)
// for everything after the program name: the reader our quoting must satisfy.
std::vector<std::wstring> splitWindowsArguments(const std::wstring &line)
{
    // One index walks the line and never goes back. The outer loop makes one argument per pass;
    // the inner loop takes a plain character, a quote or a whole run of backslashes at a time.
    std::vector<std::wstring> arguments;
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (i < n) {
        while (i < n && (line[i] == L' ' || line[i] == L'\t'))
            ++i;
        // Blanks at the end of the line must not produce one more, empty argument.
        if (i >= n)
            break;
        std::wstring argument;
        // Quoting switches on and off inside an argument without ending it: a"b c"d is the single
        // argument "ab cd" without its quotes. An argument written as two quotes flips this twice,
        // and is still added below as an empty string.
        bool quoted = false;
        while (i < n) {
            const wchar_t c = line[i];
            if (!quoted && (c == L' ' || c == L'\t'))
                break;
            // What backslashes mean depends on the character after the whole run, so the run is
            // counted before anything is added to the argument.
            if (c == L'\\') {
                std::size_t count = 0;
                while (i < n && line[i] == L'\\') {
                    ++count;
                    ++i;
                }
                // Before a quote, two backslashes stand for one, and an odd one left over makes
                // the quote literal. Three and a quote give one backslash and a quote character (3
                // / 2 = 1, remainder 1). Two and a quote give one backslash, and the quote stays
                // at the index for the next pass, where it opens or closes quoting.
                if (i < n && line[i] == L'"') {
                    argument.append(count / 2, L'\\');
                    if (count % 2 == 1) {
                        argument.push_back(L'"');
                        ++i;
                    }
                } else {
                    // A run not followed by a quote is literal, which is why C:\Users needs no
                    // doubling.
                    argument.append(count, L'\\');
                }
                continue;
            }
            if (c == L'"') {
                // Two quotes in a row inside a quoted part give one literal quote and leave
                // quoting on. This must be tested before the plain toggle below, which would
                // otherwise take the first of them as the closing quote.
                if (quoted && i + 1 < n && line[i + 1] == L'"') {
                    argument.push_back(L'"');
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            argument.push_back(c);
            ++i;
        }
        arguments.push_back(argument);
    }
    return arguments;
}

} // namespace

// Qt Test calls the private slots in the order they are declared, and before a slot calls the one
// with the same name plus "_data", then runs the slot once for each row. A conditional slot needs
// the same platform guard around its declaration here and its definition below.
class PlatformTest : public QObject
{
    Q_OBJECT

private slots:
    void quoteArgumentKeepsOrdinaryValues_data();
    void quoteArgumentKeepsOrdinaryValues();
    void quoteArgumentRoundTrips_data();
    void quoteArgumentRoundTrips();

    void fileNamesSortAsWindowsLists_data();
    void fileNamesSortAsWindowsLists();

    void iniReadsAndKeepsWhatItDoesNotKnow();
    void iniMatchesNamesWithoutCase();
    void iniWritesBomAndCrLf();
    void iniKeepsLineBreaksOutOfValues();
    void iniKeepsUnchangedLinesByteForByte();
    void iniAcceptsEveryLineEnd_data();
    void iniAcceptsEveryLineEnd();
    void iniKeepsSectionsOfOneName();
    void iniFindsTheSectionsHoldingAText_data();
    void iniFindsTheSectionsHoldingAText();
    void storeLockMakesWritersWait();
#ifndef Q_OS_WIN // flock(1) holds the lock
    void storeLockOfAKilledHolderIsFree();
#endif
    void losslessDecodingRoundTrips_data();
    void losslessDecodingRoundTrips();
    void controlCharactersAreEscaped_data();
    void controlCharactersAreEscaped();
#ifndef Q_OS_WIN // a full disk comes from a file size limit
    void atomicWriteFailureKeepsOldFile();
#endif

    void pathsFollowTheEnvironment();
#ifndef Q_OS_WIN // the XDG folders, POSIX shells and scripts, and the freedesktop trash
    void relativeBaseFoldersAreIgnored_data();
    void relativeBaseFoldersAreIgnored();
    void relativeXdgVariablesLeaveTheEnvironment();

    void runCapturedMergesStandardError();
    void runCapturedDrainsLargeOutput();
    void runCapturedReportsStartFailure();
    void runCapturedPassesExitCode();
    void runCapturedClosesStandardInput();
    void timedRunStopsAtLimit();
    void timedRunStopsOnAuthentication();
    void timedRunKeepsToolsOwnEnd();
    void timedRunDrainsLargeOutput();
    void timedRunPassesChildEnvironmentOnly();
    void timedRunEndsTheWholeProcessGroup();
    void toolFinderSearchesPath();
    void trashMovesAllOrNothing();
#endif
    void digestsAgreeWhicheverCodeMakesThem();
    void hmacSha1AgreesWithQt();
};

// Fixes the exact text of the quoting, where the round trip test below accepts whatever quoting
// parses back. The values of a row are streamed in the order in which the columns were added.
void PlatformTest::quoteArgumentKeepsOrdinaryValues_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("quoted");
    QTest::newRow("plain") << "abc"
                           << "\"abc\"";
    // An empty value still gets its pair of quotes; with nothing written, the argument would
    // vanish and those after it would move up one place.
    QTest::newRow("empty") << ""
                           << "\"\"";
    QTest::newRow("quote") << "a\"b"
                           << "\"a\\\"b\"";
    // These backslashes stand before letters, not before a quote, so they stay single.
    QTest::newRow("inner backslashes") << "C:\\Users\\x\\id_rsa"
                                       << "\"C:\\Users\\x\\id_rsa\"";
    QTest::newRow("spaces and tabs") << "a b\tc"
                                     << "\"a b\tc\"";
    // The mended cases: a backslash run before a quote or the closing quote is doubled.
    QTest::newRow("trailing backslash") << "C:\\Users\\x\\"
                                        << "\"C:\\Users\\x\\\\\"";
    // The value has one backslash before its quote. It is doubled and one more escapes the quote,
    // making three, which parse back to one backslash and a literal quote. With only two, the
    // quote would close the argument and "-f other" would become arguments of its own.
    QTest::newRow("backslash before quote") << "x\\\" -f other"
                                            << "\"x\\\\\\\" -f other\"";
}

void PlatformTest::quoteArgumentKeepsOrdinaryValues()
{
    QFETCH(QString, value);
    QFETCH(QString, quoted);
    QCOMPARE(QString::fromStdWString(QuoteArgument(value.toStdWString())), quoted);
}

// Each row is a whole list, so a value that is quoted wrongly also shows up as a changed number of
// arguments or as damage to its neighbours.
void PlatformTest::quoteArgumentRoundTrips_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("empty and spaces") << QStringList {"", " ", "a b", "\t"};
    QTest::newRow("trailing backslashes") << QStringList {"C:\\Users\\x\\", "\\\\", "\\"};
    QTest::newRow("escaped quote attempt") << QStringList {"x\\\" -f other", "-C", "\\\"\\\\\""};
    QTest::newRow("quotes") << QStringList {"\"", "\"\"", "a\"b\"c", "it's"};
    QTest::newRow("shell characters") << QStringList {"$(touch x)", "a;b", "`id`", "-leading", "%PATH%"};
    QTest::newRow("non-ASCII") << QStringList {QString::fromUtf8("Schlüssel é"), QString::fromUtf8("鍵")};
}

void PlatformTest::quoteArgumentRoundTrips()
{
    QFETCH(QStringList, arguments);
    std::vector<std::wstring> wide;
    for (const QString &argument : arguments)
        wide.push_back(argument.toStdWString());
    // The program path here only fills the first place of the line; it is not started.
    const std::wstring line = RenderCommandLine(L"C:\\Windows\\System32\\OpenSSH\\ssh-keygen.exe", wide);
    // The splitter handles only what follows the program name, so the name is cut off by the
    // length of its quoted form. This relies on RenderCommandLine quoting the program the same way
    // as an argument. The blank left in front is skipped by the splitter.
    const std::wstring afterProgram =
        line.substr(QuoteArgument(L"C:\\Windows\\System32\\OpenSSH\\ssh-keygen.exe").size());
    const std::vector<std::wstring> parsed = splitWindowsArguments(afterProgram);
    // A failed QCOMPARE returns from the slot, so the loop below cannot index past the end of the
    // parsed list.
    QCOMPARE(parsed.size(), wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i)
        QCOMPARE(QString::fromStdWString(parsed[i]), arguments.at(int(i)));
}

void PlatformTest::fileNamesSortAsWindowsLists_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("sorted");
    // Upper case decides: '_' lies between the capitals and the small letters.
    QTest::newRow("ascii") << QStringList {"id_rsa", "Zeta", "idA", "alpha"}
                           << QStringList {"alpha", "idA", "id_rsa", "Zeta"};
    QTest::newRow("same but for case: the exact names decide")
        << QStringList {"key", "Key", "KEY"} << QStringList {"KEY", "Key", "key"};
    // "ID" is a prefix of the other two once case is set aside, so it comes first. Then '-' (0x2D)
    // sorts before '.' (0x2E), which puts the certificate ahead of the plain public key.
    QTest::newRow("a name before its longer forms")
        << QStringList {"id.pub", "ID", "id-cert.pub"} << QStringList {"ID", "id-cert.pub", "id.pub"};
    // Letters beyond ASCII are upper-cased too, then compared by their code.
    QTest::newRow("beyond ascii") << QStringList {QString::fromUtf8("\u00e9b"), QString::fromUtf8("\u00c9a"), "eZ",
                                                  "ea"}
                                  << QStringList {"ea", "eZ", QString::fromUtf8("\u00c9a"),
                                                  QString::fromUtf8("\u00e9b")};
}

void PlatformTest::fileNamesSortAsWindowsLists()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, sorted);
    // The list is sorted in place.
    SortFileNames(names);
    QCOMPARE(names, sorted);
    // Neighbours are compared both ways round. The second check fails if two different names count
    // as equal or if the order is not strict, and a comparison used for sorting has to be strict.
    for (qsizetype i = 1; i < sorted.size(); ++i) {
        QVERIFY(FileNameLess(sorted.at(i - 1), sorted.at(i)));
        QVERIFY(!FileNameLess(sorted.at(i), sorted.at(i - 1)));
    }
}

// The input mixes CR LF with bare LF, and holds comments, an unknown section and an empty one, to
// show that a write to one section carries all of that along.
void PlatformTest::iniReadsAndKeepsWhatItDoesNotKnow()
{
    const QByteArray original = "\xEF\xBB\xBF; written by hand\r\n"
                                "[Other]\n"
                                "Colour=blue \n"
                                "# a comment\n"
                                "[DisplayNames]\r\n"
                                "SHA256:abc= Work key\r\n"
                                "\r\n"
                                "[Empty]\r\n";
    TIniFile ini = TIniFile::FromBytes(original);
    // Blanks after a value belong to it, as do blanks between "=" and the value in the next check;
    // neither end is trimmed.
    QCOMPARE(ini.ReadString("Other", "Colour"), QStringLiteral("blue "));
    QCOMPARE(ini.ReadString("DisplayNames", "SHA256:abc"), QStringLiteral(" Work key"));
    QCOMPARE(ini.ReadString("Missing", "Key", "fallback"), QStringLiteral("fallback"));
    QCOMPARE(ini.Sections(), (QStringList {"Other", "DisplayNames", "Empty"}));

    ini.WriteString("DisplayNames", "SHA256:def", "Second");
    // The checks go through the written bytes and a second parse, because the object in memory
    // would not show what was lost in writing.
    const TIniFile reread = TIniFile::FromBytes(ini.ToBytes());
    QCOMPARE(reread.ReadString("Other", "Colour"), QStringLiteral("blue "));
    QCOMPARE(reread.ReadString("DisplayNames", "SHA256:abc"), QStringLiteral(" Work key"));
    QCOMPARE(reread.ReadString("DisplayNames", "SHA256:def"), QStringLiteral("Second"));
    // The [Other] line came in with a bare LF and goes out with CR LF. No blank line is put
    // between the text above the first section and that section.
    QVERIFY(reread.ToBytes().contains("; written by hand\r\n[Other]\r\n"));
    QVERIFY(reread.ToBytes().contains("# a comment\r\n"));
    QVERIFY(reread.SectionExists("Empty"));
}

// Section and key names match without regard to case for reading, writing, deleting and erasing
// alike. A write that compared exactly would add a second "NAME" line beside "name".
void PlatformTest::iniMatchesNamesWithoutCase()
{
    TIniFile ini = TIniFile::FromBytes("[Hosts]\r\nCount=2\r\n[host.0]\r\nname=a\r\n");
    QCOMPARE(ini.ReadString("HOSTS", "count"), QStringLiteral("2"));
    ini.WriteString("Host.0", "NAME", "b");
    QCOMPARE(ini.ReadString("HOST.0", "Name"), QStringLiteral("b"));
    // The existing spelling is kept; no duplicate appears.
    QCOMPARE(ini.ToBytes().count("name="), 1);
    ini.DeleteKey("hOsT.0", "nAmE");
    QVERIFY(!ini.ValueExists("Host.0", "Name"));
    ini.EraseSection("HOST.0");
    QCOMPARE(ini.Sections(), QStringList {"Hosts"});
}

void PlatformTest::iniWritesBomAndCrLf()
{
    // Starting from an empty object, a write creates the section it names. The bytes expected
    // below also settle the layout: a byte-order mark first, a blank line after each section, and
    // the blanks around a value left alone.
    TIniFile ini;
    ini.WriteString("Hosts", "Count", "1");
    ini.WriteString("Host.0", "Name", "  spaced  ");
    QCOMPARE(ini.ToBytes(), QByteArray("\xEF\xBB\xBF[Hosts]\r\nCount=1\r\n\r\n[Host.0]\r\nName=  spaced  \r\n\r\n"));
}

void PlatformTest::iniKeepsLineBreaksOutOfValues()
{
    TIniFile ini;
    // Written as it stands, this value would end its own line and go on as a [Hosts] section with
    // Count=9, so text from outside could set other entries of the file.
    ini.WriteString("DisplayNames", "SHA256:x", "evil\r\n[Hosts]\nCount=9");
    const TIniFile reread = TIniFile::FromBytes(ini.ToBytes());
    // Only the damage is ruled out here; what takes the place of the line breaks is not pinned
    // down.
    QCOMPARE(reread.Sections(), QStringList {"DisplayNames"});
    QVERIFY(!reread.ValueExists("Hosts", "Count"));
}

void PlatformTest::iniKeepsUnchangedLinesByteForByte()
{
    // Lines above the first section, spacing around "=" and bytes that are not
    // UTF-8 all come back as they were when the program changes something else.
    const QByteArray original = "Version=2\r\n"
                                "x=[Host.9]\r\n"
                                "; caf\xe9\r\n"
                                "[ DisplayNames ]\r\n"
                                "SHA256:abc = caf\xe9 key\r\n"
                                "\r\n"
                                "[Hosts]\r\n"
                                "Count=1\r\n"
                                "\r\n";
    TIniFile ini = TIniFile::FromBytes(original);
    // The blanks inside "[ DisplayNames ]" are not part of the name, though the line itself is
    // written back with them. "x=[Host.9]" is no header, since its bracket does not start the
    // line.
    QCOMPARE(ini.Sections(), (QStringList {"DisplayNames", "Hosts"}));
    ini.WriteString("Hosts", "Count", "2");
    const QByteArray written = ini.ToBytes();
    // The expected bytes are the input with a byte-order mark in front and one digit changed.
    // "Count=1" occurs once in the input, so the replacement touches nothing else. The lone 0xE9
    // bytes would not survive an ordinary UTF-8 decode and encode.
    QCOMPARE(written, "\xEF\xBB\xBF" + QByteArray(original).replace("Count=1", "Count=2"));
    QCOMPARE(TIniFile::FromBytes(written).Sections(), (QStringList {"DisplayNames", "Hosts"}));
}

void PlatformTest::iniAcceptsEveryLineEnd_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // The other rows but the mixed one derive from this text by swapping its line ends, so all of
    // them must parse to the same sections and values.
    const QByteArray lf = "; top\n[A]\nKey=one\n\n[B]\nKey=two\nOther = x\n";
    QTest::newRow("LF") << lf;
    QTest::newRow("CR LF") << QByteArray(lf).replace("\n", "\r\n");
    QTest::newRow("CR, as old Mac editors save") << QByteArray(lf).replace("\n", "\r");
    // This row has no blank line between its sections and no line end after the last value, yet
    // must lead to the same written file.
    QTest::newRow("CR LF and LF mixed") << QByteArray("; top\r\n[A]\nKey=one\r\n[B]\r\nKey=two\nOther = x");
    QTest::newRow("byte-order mark and CR") << "\xEF\xBB\xBF" + QByteArray(lf).replace("\n", "\r");
}

void PlatformTest::iniAcceptsEveryLineEnd()
{
    QFETCH(QByteArray, bytes);
    TIniFile ini = TIniFile::FromBytes(bytes);
    QCOMPARE(ini.Sections(), (QStringList {"A", "B"}));
    QCOMPARE(ini.ReadString("A", "Key"), QStringLiteral("one"));
    QCOMPARE(ini.ReadString("B", "Key"), QStringLiteral("two"));
    QCOMPARE(ini.ReadString("B", "Other"), QStringLiteral(" x"));
    ini.WriteString("A", "Key", "changed");
    // One result serves all rows: whatever line ends came in, CR LF goes out, with exactly one
    // blank line after each section. A blank line already there, as after [A] in the LF row, is
    // not doubled.
    QCOMPARE(ini.ToBytes(),
             QByteArray("\xEF\xBB\xBF; top\r\n[A]\r\nKey=changed\r\n\r\n[B]\r\nKey=two\r\nOther = x\r\n\r\n"));
}

void PlatformTest::iniKeepsSectionsOfOneName()
{
    // Two sections of one name (a file merged by hand): each is read once, in
    // order, and a change to one leaves the other as it was.
    const QByteArray original = "[Location.0]\r\nHost=first\r\nNote=a\rb\r\n"
                                "[location.0]\r\nHost=second\r\n"
                                "[Other]\r\nKey=v\r\n";
    TIniFile ini = TIniFile::FromBytes(original);
    // Sections of one name are neither merged nor dropped, and each keeps its own spelling. The
    // calls ending in "At" address them by position, counted from 0.
    QCOMPARE(ini.Sections(), (QStringList {"Location.0", "location.0", "Other"}));
    QCOMPARE(ini.SectionCount(), 3);
    QCOMPARE(ini.ReadStringAt(0, "host"), QStringLiteral("first"));
    QCOMPARE(ini.ReadStringAt(1, "Host"), QStringLiteral("second"));
    // A lookup by name gives the first section that matches.
    QCOMPARE(ini.ReadString("LOCATION.0", "Host"), QStringLiteral("first"));
    // A lone CR inside a value is part of it, and stays when the value is written unchanged.
    QCOMPARE(ini.ReadStringAt(0, "Note"), QStringLiteral("a\rb"));
    QCOMPARE(ini.ValueBytesAt(0, "Note"), QByteArray("a\rb"));
    // A missing key gives a null array, so a caller can tell it from a key whose value is empty.
    QVERIFY(ini.ValueBytesAt(0, "Missing").isNull());
    // Writing back a value equal to the stored one must leave its bytes alone, even with a CR in
    // it. A new value with line breaks is treated differently, as iniKeepsLineBreaksOutOfValues
    // shows.
    ini.WriteStringAt(0, "Note", "a\rb");
    ini.WriteStringAt(1, "Host", "changed");
    QByteArray written = ini.ToBytes();
    QVERIFY(written.contains("[Location.0]\r\nHost=first\r\nNote=a\rb\r\n"));
    QVERIFY(written.contains("[location.0]\r\nHost=changed\r\n"));
    const TIniFile reread = TIniFile::FromBytes(written);
    QCOMPARE(reread.ReadStringAt(0, "Note"), QStringLiteral("a\rb"));
    QCOMPARE(reread.ReadStringAt(1, "Host"), QStringLiteral("changed"));

    // Erasing one by its position leaves the other; positions stay put.
    ini.EraseSectionAt(0);
    QCOMPARE(ini.Sections(), (QStringList {"location.0", "Other"}));
    // With the first section erased, the lookup by name passes over it and reaches the second.
    QCOMPARE(ini.ReadString("Location.0", "Host"), QStringLiteral("changed"));
    QVERIFY(ini.IsErasedAt(0));
    // [Other] still answers at position 2, so positions that a caller took before the erasure stay
    // usable.
    QCOMPARE(ini.ReadStringAt(2, "Key"), QStringLiteral("v"));
    // The new section takes position 3, because the erased one still counts.
    const int added = ini.AppendSection("Location.0");
    QCOMPARE(added, 3);
    ini.RenameSectionAt(1, "Location.1");
    ini.WriteStringAt(added, "Host", "third");
    written = ini.ToBytes();
    // Sections are written in order of position: 1 under its new name, then 2, then 3. The erased
    // one at 0 leaves no trace, not even a blank line.
    QCOMPARE(written, QByteArray("\xEF\xBB\xBF[Location.1]\r\nHost=changed\r\n\r\n[Other]\r\nKey=v\r\n\r\n"
                                 "[Location.0]\r\nHost=third\r\n\r\n"));
}

void PlatformTest::iniFindsTheSectionsHoldingAText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("found"); // the "Id" of each section found
    QTest::newRow("two of three") << QByteArray(
                                         "[S]\r\nId=1\r\nK=needle\r\n[S]\r\nId=2\r\n[S]\r\nId=3\r\nK=x needle\r\n")
                                  << QStringList {"1", "3"};
    // Two hits in one section give one range, not two.
    QTest::newRow("twice in one section")
        << QByteArray("[S]\nId=1\nA=needle\nB=needle\n[S]\nId=2\n") << QStringList {"1"};
    // A hit above the first header belongs to no section and is left out, while the search still
    // goes on to the later one.
    QTest::newRow("above every section") << QByteArray("needle\n[S]\nId=1\n[S]\nId=2\nK=needle") << QStringList {"2"};
    // The header line counts as part of its section.
    QTest::newRow("in a header") << QByteArray("[needle]\rId=1\r[S]\rId=2\r") << QStringList {"1"};
    QTest::newRow("CR line ends") << QByteArray("[S]\rId=1\r[S]\rId=2\rK=needle\r") << QStringList {"2"};
    // This text has LF line ends, so the CR is an ordinary character and the "[S]" after it opens
    // no section. There is one section, whose Id runs on to "1\r[S]".
    QTest::newRow("a lone CR is no line end") << QByteArray("[S]\nId=1\r[S]\nK=needle\n") << QStringList {"1\r[S]"};
    QTest::newRow("nowhere") << QByteArray("[S]\nId=1\n") << QStringList {};
}

void PlatformTest::iniFindsTheSectionsHoldingAText()
{
    // Each section found parses as the whole file's parse has it.
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, found);
    QStringList ids;
    // A range is an offset and a length in bytes, which is what mid() takes.
    for (const auto &range : TIniFile::SectionsHolding(bytes, "needle")) {
        // The line break is determined from the whole text and passed in, so that the slice is
        // split by the same rule as the file it came from and not by what the slice alone
        // suggests.
        const TIniFile section = TIniFile::FromBytes(bytes.mid(range.first, range.second), TIniFile::LineBreakOf(bytes));
        // Exactly one section shows that the range starts at a header and does not run into the
        // next section. Position 0 below is then that section.
        QCOMPARE(section.SectionCount(), 1);
        ids << section.ReadStringAt(0, "Id");
    }
    QCOMPARE(ids, found);
}

void PlatformTest::storeLockMakesWritersWait()
{
    QTemporaryDir folder;
    // The "data" folder does not exist yet, so taking the lock has to create it as well as the
    // lock file.
    const QString store = folder.filePath("data/store.ini");
    TStoreLock first;
    QString error;
    QVERIFY2(first.Acquire(store, error), qPrintable(error));
    QVERIFY(QFile::exists(store + ".lock"));

    // Another holder in this process waits, and gives up with a reason.
    TStoreLock second;
    // The last argument limits the wait. The call must come back with false rather than block,
    // although the holder is in the same process.
    QVERIFY(!second.Acquire(store, error, 100));
    QVERIFY2(error.startsWith("Another Vantrel program has been changing " + QDir::toNativeSeparators(store)),
             qPrintable(error));
#ifndef Q_OS_WIN
    // Another process too: flock(1) of util-linux on the same file.
    QCOMPARE(RunProgram("flock", {"--nonblock", store + ".lock", "true"}), 1);
#endif

    // A thread that waits gets the lock once the holder lets go.
    std::atomic_bool got {false};
    // The third lock lives inside the thread's function, so it is given up when that function
    // returns. The flag is atomic because the main thread reads it while this one may be writing
    // it.
    std::thread waiter([&] {
        TStoreLock third;
        QString reason;
        got = third.Acquire(store, reason, 10000);
    });
    // The pause lets the thread reach its wait. If the thread starts late, the flag is still
    // false, so slow scheduling cannot fail the check.
    QThread::msleep(50);
    QVERIFY(!got);
    first.Release();
    waiter.join();
    QVERIFY(got);
    // Succeeds without waiting, because after join() the thread's own lock object is gone.
    QVERIFY(second.Acquire(store, error, 0));

    // A folder where no lock file can be made.
    WriteFile(folder.filePath("file"), "");
    // "file" is a plain file, so no folder of that name can be made to hold the lock. The reason
    // must be reported in this case too, not only after a wait.
    QVERIFY(!TStoreLock().Acquire(folder.filePath("file/store.ini"), error, 0));
    QVERIFY(!error.isEmpty());
}

#ifndef Q_OS_WIN // flock(1) holds the lock
void PlatformTest::storeLockOfAKilledHolderIsFree()
{
    // A holder killed outright frees the lock with its end: here flock(1),
    // which takes the lock and then becomes the sleep that holds it.
    QTemporaryDir folder;
    const QString store = folder.filePath("store.ini");
    QVERIFY(WriteFile(store + ".lock", ""));
    QProcess holder;
    // With --no-fork the process started here is itself the holder, so kill() below hits the right
    // one. A forked sleep would survive the kill with the lock still open.
    holder.start("flock", {"--no-fork", store + ".lock", "sleep", "60"});
    QVERIFY(holder.waitForStarted());
    // waitForStarted() says only that the process runs, not that it has the lock. A second flock
    // is tried until it returns 1, which means it was refused.
    QTRY_COMPARE_WITH_TIMEOUT(RunProgram("flock", {"--nonblock", store + ".lock", "true"}), 1, 5000);
    TStoreLock lock;
    QString error;
    QVERIFY(!lock.Acquire(store, error, 50));
    holder.kill();
    // The lock goes with the end of the process, so the end is awaited before trying without any
    // wait.
    QVERIFY(holder.waitForFinished());
    QVERIFY2(lock.Acquire(store, error, 0), qPrintable(error));
}
#endif

// The second column says whether some bytes were no valid UTF-8 and had to be carried in a special
// form; such text must still encode to the original bytes.
void PlatformTest::losslessDecodingRoundTrips_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("undecoded");
    QTest::newRow("ASCII") << QByteArray("ssh-ed25519 AAAA me") << false;
    QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9 \xf0\x9f\x94\x91") << false;
    // U+1F480 is the pair D83D DC80 in UTF-16, and DC80 alone would stand for an undecoded byte
    // 0x80. The pair must be read as one character, and only the 0xE9 after it as an undecoded
    // byte.
    QTest::newRow("pair ending in DC80") << QByteArray("\xf0\x9f\x92\x80\xe9") << true;
    QTest::newRow("Latin-1") << QByteArray("caf\xe9") << true;
    QTest::newRow("cut sequence at end") << QByteArray("x\xe2\x82") << true;
    // A lenient decoder would take these two bytes as "/", which encodes as the single byte 0x2F,
    // so the original would be lost. The rows for a surrogate (U+D800) and for U+110000 are
    // likewise sequences that UTF-8 does not allow.
    QTest::newRow("overlong") << QByteArray("\xc0\xaf") << true;
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << true;
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << true;
    // The length is given because the text holds a NUL, at which the constructor would otherwise
    // stop.
    QTest::newRow("NUL and controls") << QByteArray("a\0b\x1b", 4) << false;
    // A decoder that drops a leading byte-order mark would lose three bytes here; both marks have
    // to come back.
    QTest::newRow("byte-order mark kept") << QByteArray("\xef\xbb\xbf\xef\xbb\xbfx") << false;
    QTest::newRow("mark after a bad byte") << QByteArray("\xe9\xef\xbb\xbfx") << true;
}

void PlatformTest::losslessDecodingRoundTrips()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, undecoded);
    const QString text = DecodeUtf8Lossless(bytes);
    QCOMPARE(EncodeUtf8Lossless(text), bytes);
    QCOMPARE(HoldsUndecodedBytes(text), undecoded);
    // Where everything decoded, the result must equal Qt's own encoder, so valid text is not
    // encoded in some private way.
    if (!undecoded)
        QCOMPARE(EncodeUtf8Lossless(text), text.toUtf8());
}

void PlatformTest::controlCharactersAreEscaped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << "SSH-2.0-OpenSSH_9.2p1 Debian"
                           << "SSH-2.0-OpenSSH_9.2p1 Debian";
    QTest::newRow("terminal title") << "\x1b]0;pwned\x07x"
                                    << "\\033]0;pwned\\007x";
    QTest::newRow("clear screen") << "\x1b[2J"
                                  << "\\033[2J";
    // 0x9B is 233 in octal. The fixed width of three digits keeps the "2" that follows from being
    // read as part of the number.
    QTest::newRow("C1 CSI") << QString(QChar(0x9b)) + "2J"
                            << "\\2332J";
    // A backslash is doubled, so that text which already contains "\033" cannot be mistaken for an
    // escaped control character.
    QTest::newRow("backslash") << "a\\b"
                               << "a\\\\b";
    QTest::newRow("tab and CR") << "a\tb\r"
                                << "a\\011b\\015";
    QTest::newRow("letters kept") << "café"
                                  << "café";
    // The byte 0xE9 is 351 in octal (3 * 64 + 5 * 8 + 1 = 233).
    QTest::newRow("undecoded byte") << DecodeUtf8Lossless("caf\xe9") << "caf\\351";
    // U+1F480 and U+1F4A9 end in the very units that stand for undecoded bytes.
    QTest::newRow("pairs whose second half looks like a byte")
        << QString::fromUtf8("skull \xf0\x9f\x92\x80 pile \xf0\x9f\x92\xa9")
        << QString::fromUtf8("skull \xf0\x9f\x92\x80 pile \xf0\x9f\x92\xa9");
    QTest::newRow("undecoded byte after a pair") << DecodeUtf8Lossless("\xf0\x9f\x92\x80\xe9") << "\U0001F480\\351";
    // "alice@<RLO>moc.elpmaxe" would read as alice@example.com.
    QTest::newRow("direction override") << QString("alice@") + QChar(0x202E) + "moc.elpmaxe"
                                        << "alice@\\u202Emoc.elpmaxe";
    QTest::newRow("isolates and marks") << QString(QChar(0x2066)) + "a" + QChar(0x2069) + QChar(0x200F)
                                        << "\\u2066a\\u2069\\u200F";
}

void PlatformTest::controlCharactersAreEscaped()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(EscapeControlCharacters(text), shown);
    // A window reads no escape back, so its backslashes stay single (a
    // Windows path keeps its look); everything else is escaped the same.
    QCOMPARE(EscapeForDisplay(text), QString(shown).replace("\\\\", "\\"));
}

#ifndef Q_OS_WIN
void PlatformTest::atomicWriteFailureKeepsOldFile()
{
    QTemporaryDir folder;
    const QString path = folder.filePath("store.ini");
    // The sizes make the failure certain: 4096 new bytes against a limit of 50. The old file is
    // larger than the limit as well, so it could not be written afresh either, and has to survive
    // untouched.
    const QByteArray old(100, 'o');
    QVERIFY(WriteFile(path, old));
    QString error;
    {
        // The limit is confined to this block, so the checks and the second write below run
        // without it.
        FileSizeLimit fullDisk(50);
        QVERIFY(!WriteFileAtomically(path, QByteArray(4096, 'n'), error));
    }
    QVERIFY(!error.isEmpty());
    QCOMPARE(ReadFile(path), old);
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList {"store.ini"}); // no temporary left behind
    QVERIFY(WriteFileAtomically(path, "new", error));
    // A success clears the text left by the earlier failure, so the message can be tested on its
    // own.
    QVERIFY(error.isEmpty());
    QCOMPARE(ReadFile(path), QByteArray("new"));
}
#endif

// Walks down the order of fallbacks by changing one variable at a time, so the sequence of the
// statements matters.
void PlatformTest::pathsFollowTheEnvironment()
{
    ScopedEnvironment environment;
#ifdef Q_OS_WIN
    environment.set("USERPROFILE", "C:\\Users\\me");
    environment.set("LOCALAPPDATA", "C:\\Users\\me\\AppData\\Local");
    QCOMPARE(JoinPath(UserProfileFolder(), ".ssh"), QStringLiteral("C:\\Users\\me\\.ssh"));
    QCOMPARE(DataFolder(), QStringLiteral("C:\\Users\\me\\AppData\\Local\\Vantrel"));
    // An empty variable counts as not set, and the next one is used.
    environment.set("LOCALAPPDATA", "");
    environment.set("APPDATA", "C:\\Users\\me\\AppData\\Roaming");
    QCOMPARE(DataFolder(), QStringLiteral("C:\\Users\\me\\AppData\\Roaming\\Vantrel"));
    QCOMPARE(NullDevicePath(), QStringLiteral("NUL"));
#else
    environment.set("USERPROFILE", "/profiles/me/");
    environment.set("LOCALAPPDATA", "/local");
    // The folder comes back as the variable has it, with its closing slash; JoinPath then adds no
    // second one.
    QCOMPARE(UserProfileFolder(), QStringLiteral("/profiles/me/"));
    QCOMPARE(JoinPath(UserProfileFolder(), ".ssh"), QStringLiteral("/profiles/me/.ssh"));
    QCOMPARE(DataFolder(), QStringLiteral("/local/Vantrel"));
    // With LOCALAPPDATA gone, XDG_DATA_HOME is next, and after it .local/share under HOME.
    // USERPROFILE is still set at that point and has no part in the data folder.
    environment.unset("LOCALAPPDATA");
    environment.set("XDG_DATA_HOME", "/xdg");
    QCOMPARE(DataFolder(), QStringLiteral("/xdg/Vantrel"));
    environment.unset("XDG_DATA_HOME");
    environment.set("HOME", "/home/me");
    QCOMPARE(DataFolder(), QStringLiteral("/home/me/.local/share/Vantrel"));
    environment.unset("USERPROFILE");
    QCOMPARE(UserProfileFolder(), QStringLiteral("/home/me"));
    QCOMPARE(NullDevicePath(), QStringLiteral("/dev/null"));
#endif
}

#ifndef Q_OS_WIN // the XDG folders, POSIX shells and scripts, and the freedesktop trash
// A relative folder would depend on the directory the program was started in, so the data could
// turn up in different places. Each rejected value falls through to the next source in line.
void PlatformTest::relativeBaseFoldersAreIgnored_data()
{
    QTest::addColumn<QString>("localAppData");
    QTest::addColumn<QString>("xdgDataHome");
    QTest::addColumn<QString>("expected");
    // Unset or empty is given as the null string and "" alike; HOME is /home/me.
    QTest::newRow("absolute LOCALAPPDATA wins") << "/local"
                                                << "/xdg"
                                                << "/local/Vantrel";
    QTest::newRow("relative LOCALAPPDATA, absolute XDG") << "AppData/Local"
                                                         << "/xdg"
                                                         << "/xdg/Vantrel";
    QTest::newRow("dot LOCALAPPDATA") << "."
                                      << "/xdg"
                                      << "/xdg/Vantrel";
    QTest::newRow("relative XDG") << ""
                                  << "relative/dir"
                                  << "/home/me/.local/share/Vantrel";
    QTest::newRow("dot-slash XDG") << ""
                                   << "./share"
                                   << "/home/me/.local/share/Vantrel";
    QTest::newRow("both relative") << "local"
                                   << "share"
                                   << "/home/me/.local/share/Vantrel";
    QTest::newRow("tilde is not expanded, so relative") << ""
                                                        << "~/share"
                                                        << "/home/me/.local/share/Vantrel";
}

void PlatformTest::relativeBaseFoldersAreIgnored()
{
    QFETCH(QString, localAppData);
    QFETCH(QString, xdgDataHome);
    QFETCH(QString, expected);
    ScopedEnvironment environment;
    environment.set("HOME", "/home/me");
    environment.set("LOCALAPPDATA", localAppData);
    environment.set("XDG_DATA_HOME", xdgDataHome);
    QCOMPARE(DataFolder(), expected);
    // The variable by itself gives its value when absolute, and an empty string otherwise, with no
    // fallback. XdgDataHome below adds the fallback under HOME but does not look at LOCALAPPDATA.
    QCOMPARE(AbsoluteFolderVariable("XDG_DATA_HOME"), xdgDataHome.startsWith('/') ? xdgDataHome : QString());
    QCOMPARE(XdgDataHome(), xdgDataHome.startsWith('/') ? xdgDataHome : QStringLiteral("/home/me/.local/share"));
}

void PlatformTest::relativeXdgVariablesLeaveTheEnvironment()
{
    ScopedEnvironment environment;
    environment.set("XDG_DATA_HOME", "relative/dir");
    environment.set("XDG_CONFIG_HOME", "/home/me/.config");
    environment.set("XDG_CACHE_HOME", "cache");
    environment.set("XDG_STATE_HOME", "./state");
    environment.set("XDG_RUNTIME_DIR", "run");
    // Lists are filtered entry by entry: the relative "share" and the empty entry after the last
    // colon go, and the two absolute folders keep their order.
    environment.set("XDG_DATA_DIRS", "/usr/local/share:share:/usr/share:");
    // No absolute entry remains in this list, so the variable is removed altogether rather than
    // left empty.
    environment.set("XDG_CONFIG_DIRS", "etc/xdg");
    environment.set("LOCALAPPDATA", "AppData"); // not an XDG variable: the data folder ignores it on its own
    DropRelativeXdgVariables();
    for (const char *gone : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_DIRS"})
        QVERIFY2(!qEnvironmentVariableIsSet(gone), gone);
    QCOMPARE(qEnvironmentVariable("XDG_CONFIG_HOME"), QStringLiteral("/home/me/.config"));
    QCOMPARE(qEnvironmentVariable("XDG_DATA_DIRS"), QStringLiteral("/usr/local/share:/usr/share"));
    QCOMPARE(qEnvironmentVariable("LOCALAPPDATA"), QStringLiteral("AppData"));
}

void PlatformTest::runCapturedMergesStandardError()
{
    QString output;
    quint32 code = 0;
    // The three lines come back in the order they were written only if both streams share one
    // pipe; two pipes read separately would lose that order.
    QVERIFY(RunCaptured("/bin/sh", {"-c", "echo out; echo err >&2; echo out2"}, output, code));
    QCOMPARE(code, 0u);
    QCOMPARE(output, QStringLiteral("out\nerr\nout2\n"));

    QVERIFY(RunCaptured("/bin/sh", {"-c", "printf 'only error' >&2"}, output, code));
    QCOMPARE(output, QStringLiteral("only error"));
}

// A runner that waited for the tool to end before reading would hang: the child blocks on a full
// pipe and never ends.
void PlatformTest::runCapturedDrainsLargeOutput()
{
    QString output;
    quint32 code = 1;
    // Eight megabytes on standard error, far beyond any pipe buffer.
    QVERIFY(RunCaptured("/bin/sh", {"-c", "head -c 8388608 /dev/zero | tr '\\0' x >&2; echo end"}, output, code));
    QCOMPARE(code, 0u);
    // The four extra characters are "end" and its line break. The check after it shows that they
    // follow directly on the last x, so nothing was lost in between.
    QCOMPARE(output.size(), 8388608 + 4);
    QVERIFY(output.endsWith("xend\n"));
}

void PlatformTest::runCapturedReportsStartFailure()
{
    // Output and code start with values that would look like a result, to show that a failed start
    // overwrites both.
    QString output = "stale";
    quint32 code = 0;
    QVERIFY(!RunCaptured("/nonexistent/tool", {}, output, code));
    QVERIFY(output.isEmpty());
    QCOMPARE(code, 0xFFFFFFFFu);
}

void PlatformTest::runCapturedPassesExitCode()
{
    QString output;
    quint32 code = 0;
    QVERIFY(RunCaptured("/bin/sh", {"-c", "exit 1"}, output, code));
    QCOMPARE(code, 1u);
    // The shell kills itself, so there is no exit code to pass on. The call still returns true,
    // since that only tells whether the tool was started.
    QVERIFY(RunCaptured("/bin/sh", {"-c", "kill -9 $$"}, output, code));
    QCOMPARE(code, kNoExitCode);
}

void PlatformTest::runCapturedClosesStandardInput()
{
    QString output;
    quint32 code = 1;
    // A tool that reads input gets end of input at once, and has no terminal to ask on.
    QVERIFY(RunCaptured("/bin/sh", {"-c", "cat; if [ -t 0 ]; then echo tty; fi; ps -o sid= -p $$ | tr -d ' '; echo $$"},
                        output, code));
    const QStringList lines = output.split('\n', Qt::SkipEmptyParts);
    // Two lines means that cat printed nothing and that the terminal test failed. The two left are
    // the session number and the shell's own process number.
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0), lines.at(1)); // the child leads its own session
}

// The out parameters start with the opposite of what is expected, so one the runner forgot to set
// would be noticed.
void PlatformTest::timedRunStopsAtLimit()
{
    QString output;
    quint32 code = 0;
    bool timedOut = false;
    bool authenticated = true;
    QElapsedTimer clock;
    clock.start();
    // The exec turns the shell into the sleep, so a single process is left to stop.
    QVERIFY(RunToolWithTimeout("/bin/sh", {"-c", "echo begun; exec sleep 30"}, 700, true, output, code, timedOut,
                               authenticated));
    // Far above the limit of 700 to allow for a slow machine, and far below the 30 seconds of the
    // sleep.
    QVERIFY(clock.elapsed() < 5000);
    QVERIFY(timedOut);
    QVERIFY(!authenticated);
    // A run stopped at its limit reports 1, and what the tool had printed until then is kept.
    QCOMPARE(code, 1u);
    QCOMPARE(output, QStringLiteral("begun\n"));

    // A failed start also resets both flags; the one for the limit is still true from the run
    // above.
    QVERIFY(!RunToolWithTimeout("/nonexistent/ssh", {}, 700, true, output, code, timedOut, authenticated));
    QCOMPARE(code, kNoExitCode);
    QVERIFY(output.isEmpty() && !timedOut && !authenticated);
}

void PlatformTest::timedRunStopsOnAuthentication()
{
    QString output;
    quint32 code = 9;
    bool timedOut = true;
    bool authenticated = false;
    QElapsedTimer clock;
    clock.start();
    // The line arrives on standard error, after another line and with CR LF, and must be
    // recognised while the tool is still running.
    QVERIFY(RunToolWithTimeout(
        "/bin/sh",
        {"-c", "printf 'debug1: Next authentication method: publickey\\r\\n"
               "Authenticated to host ([127.0.0.1]:22) using \"publickey\".\\r\\n' >&2; exec sleep 30"},
        15000, true, output, code, timedOut, authenticated));
    QVERIFY(clock.elapsed() < 5000);
    QVERIFY(authenticated);
    QVERIFY(!timedOut);
    // The tool was stopped and had no exit code of its own, so a stop on authentication is
    // reported as 0.
    QCOMPARE(code, 0u);
    QVERIFY(output.contains("Authenticated to host"));

    // Text the server chose is only ever copied behind ssh's own words: not a success.
    QVERIFY(RunToolWithTimeout("/bin/sh",
                               {"-c", "echo 'debug1: Remote protocol version 2.0, remote software version "
                                      "Authenticated to you'; echo 'debug1: banner line 0: Authenticated to x'; "
                                      "exit 255"},
                               15000, true, output, code, timedOut, authenticated));
    // In both lines the words stand in the middle, behind other text. Only a line that begins with
    // them counts; otherwise a server could fake a login through its version or banner.
    QVERIFY(!authenticated);
    QCOMPARE(code, 255u);

    // Without the stop flag the line means nothing to the runner.
    QVERIFY(RunToolWithTimeout("/bin/sh", {"-c", "echo 'Authenticated to x'; sleep 0.3; exit 4"}, 15000, false, output,
                               code, timedOut, authenticated));
    // The short sleep keeps the tool running after the line, so a runner that ignored the flag
    // would have had time to stop it, and the code 4 would not come through.
    QVERIFY(!authenticated);
    QCOMPARE(code, 4u);
}

void PlatformTest::timedRunKeepsToolsOwnEnd()
{
    QString output;
    quint32 code = 0;
    bool timedOut = false;
    bool authenticated = false;
    // The line comes in two writes and may be read in two pieces, so the runner has to look at the
    // collected text and not at each piece alone.
    QVERIFY(RunToolWithTimeout("/bin/sh", {"-c", "printf 'Authenticated to h'; printf ' (x)\\n'; exit 5"}, 15000, true,
                               output, code, timedOut, authenticated));
    QVERIFY(authenticated);
    QVERIFY(!timedOut);
    QVERIFY(code == 5u || code == 0u); // ended by itself, or stopped the moment the line came
}

void PlatformTest::timedRunDrainsLargeOutput()
{
    QString output;
    quint32 code = 1;
    bool timedOut = false;
    bool authenticated = false;
    QVERIFY(RunToolWithTimeout("/bin/sh", {"-c", "head -c 5000000 /dev/zero | tr '\\0' y; echo; echo done >&2"}, 20000,
                               false, output, code, timedOut, authenticated));
    QCOMPARE(code, 0u);
    QVERIFY(!timedOut);
    // The six extra characters are the line break of the bare echo and "done" with its own.
    QCOMPARE(output.size(), 5000000 + 6);
}

void PlatformTest::timedRunPassesChildEnvironmentOnly()
{
    QString output;
    quint32 code = 1;
    bool timedOut = false;
    bool authenticated = false;
    // The variable is handed over for this one run. The last check shows that it was not set in
    // the test's own environment, where later children would inherit it.
    QVERIFY(RunToolWithTimeout("/bin/sh", {"-c", "printf %s \"$VANTREL_PROBE\""}, 5000, false, output, code, timedOut,
                               authenticated, ChildEnvironment {{"VANTREL_PROBE", "child only"}}));
    QCOMPARE(output, QStringLiteral("child only"));
    QVERIFY(!qEnvironmentVariableIsSet("VANTREL_PROBE"));
}

void PlatformTest::timedRunEndsTheWholeProcessGroup()
{
    // A tool that starts a child of its own (as ssh starts a ProxyCommand) and never ends.
    QTemporaryDir folder;
    const QString pidFile = folder.filePath("child.pid");
    QString output;
    quint32 code = 0;
    bool timedOut = false;
    bool authenticated = false;
    // With sh -c, the first argument after the script becomes $0, so the path reaches the script
    // without being pasted into its text. The wait keeps the shell alive, so that both it and its
    // child are running when the limit comes.
    QVERIFY(RunToolWithTimeout("/bin/sh", {"-c", "sleep 60 & echo $! > \"$0\"; wait", pidFile}, 500, false, output,
                               code, timedOut, authenticated));
    QVERIFY(timedOut);
    const QString pid = QString::fromLatin1(ReadFile(pidFile)).trimmed();
    // Without this, an empty number would make the check below look at /proc itself.
    QVERIFY(!pid.isEmpty());
    // Gone, or at most a zombie waiting to be reaped by init.
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists("/proc/" + pid) || ReadFile("/proc/" + pid + "/stat").contains(") Z "),
                             5000);

    // The same for the stop on authentication.
    QFile::remove(pidFile);
    // This stop takes a different reason to end the run, and must reach the child in the
    // background as well.
    QVERIFY(RunToolWithTimeout("/bin/sh",
                               {"-c", "sleep 60 & echo $! > \"$0\"; echo 'Authenticated to h (x)'; wait", pidFile},
                               15000, true, output, code, timedOut, authenticated));
    QVERIFY(authenticated);
    const QString second = QString::fromLatin1(ReadFile(pidFile)).trimmed();
    QTRY_VERIFY_WITH_TIMEOUT(
        !QFile::exists("/proc/" + second) || ReadFile("/proc/" + second + "/stat").contains(") Z "), 5000);
}

void PlatformTest::toolFinderSearchesPath()
{
    QTemporaryDir folder;
    const QString tool = WriteScript(folder.filePath("ssh-add"), "exit 0\n");
    // A file of the right name that cannot be executed is no match, hence the empty result for
    // ssh-keygen below.
    WriteFile(folder.path() + "/ssh-keygen", "not executable");
    ScopedEnvironment environment;
    // PATH is replaced, not extended, so tools installed on the machine cannot be found in place
    // of the test's own.
    environment.set("PATH", folder.path() + ":/nonexistent");
    QCOMPARE(FindSshAdd(), tool);
    QCOMPARE(FindSshKeygen(), QString());
    QCOMPARE(FindOpenSSHTool("ssh-add"), tool);
    QCOMPARE(ToolFileName("ssh"), QStringLiteral("ssh"));
}

void PlatformTest::trashMovesAllOrNothing()
{
    QTemporaryDir home;
    ScopedEnvironment environment;
    environment.set("XDG_DATA_HOME", home.filePath("share")); // does not exist yet: created on demand
    environment.set("HOME", home.path());
    const QString folder = home.filePath("keys");
    QVERIFY(WriteFile(folder + "/id.pub", "public"));
    QVERIFY(WriteFile(folder + "/id", "private"));

    // The second file cannot follow: the first comes back.
    QString error;
    // The order matters: id.pub exists and is moved first, so the failure on the second name
    // leaves a move that has to be undone.
    QVERIFY(!MoveFilesToTrash({folder + "/id.pub", folder + "/missing"}, error));
    QVERIFY2(error.contains(folder + "/missing"), qPrintable(error));
    QCOMPARE(ReadFile(folder + "/id.pub"), QByteArray("public"));
    // Nothing may stay behind in the trash either; a copy left there would look like a deleted
    // key.
    QVERIFY(QDir(home.filePath("share/Trash/files")).entryList(QDir::Files).isEmpty());

    QVERIFY2(MoveFilesToTrash({folder + "/id.pub", folder + "/id"}, error), qPrintable(error));
    QVERIFY(error.isEmpty());
    QVERIFY(!QFile::exists(folder + "/id.pub") && !QFile::exists(folder + "/id"));
    QCOMPARE(ReadFile(home.filePath("share/Trash/files/id")), QByteArray("private"));
    QVERIFY(!QDir(folder + "/files").exists()); // Qt's fallback beside the file was not used
}
#endif

// The final check passes RTLD_NOLOAD, with which dlopen finds a library only if the process has
// already loaded it. The test therefore cannot bring libcrypto in by itself and hide that the code
// did not.
void PlatformTest::digestsAgreeWhicheverCodeMakesThem()
{
    // Enough digests that the later ones come from libcrypto where there is
    // one (and the processor's SHA instructions make none); lengths around
    // SHA-256's 64-byte blocks and its padding, then longer ones of every byte.
    QByteArray data;
    // The data grows by one byte per pass, after the comparison, so the lengths run from 0 to 299
    // and take in 55, 56, 63 and 64, where the padding changes shape.
    for (int i = 0; i < 300; ++i) {
        const QByteArray digest = Sha256Digest(data);
        QCOMPARE(digest, QCryptographicHash::hash(data, QCryptographicHash::Sha256));
        data.append(char(i * 37));
    }
    // The fixed seed gives the same lengths and bytes on each run, so a failure can be repeated.
    QRandomGenerator random(27);
    for (int i = 0; i < 200; ++i) {
        QByteArray long_(int(random.bounded(64, 5000)), Qt::Uninitialized);
        for (char &byte : long_)
            byte = char(random.bounded(256));
        unsigned char into[32];
        // This form writes its 32 bytes into a buffer of the caller, and must agree with the form
        // that returns an array.
        Sha256DigestInto(long_, into);
        const QByteArray expected = QCryptographicHash::hash(long_, QCryptographicHash::Sha256);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(into), 32), expected);
        QCOMPARE(Sha256Digest(long_), expected);
    }
#ifdef Q_OS_LINUX
    // The faster code is in use once a process has hashed this much: the
    // processor's instructions, or libcrypto.
    QVERIFY(Sha256UsesShaInstructions() || dlopen("libcrypto.so.3", RTLD_NOW | RTLD_NOLOAD) != nullptr);
#endif
}

void PlatformTest::hmacSha1AgreesWithQt()
{
    // Keys shorter than, as long as and longer than a block; messages around
    // SHA-1's 64-byte blocks and the 56 bytes after which padding takes a second one.
    for (const int keySize : {0, 1, 20, 63, 64, 65, 200}) {
        QByteArray key;
        for (int i = 0; i < keySize; ++i)
            key.append(char(i * 11 + keySize));
        // One object serves all 200 messages of a key, so a call that left something behind in it
        // would spoil the results after it.
        const THmacSha1 hmac(key);
        QByteArray message;
        for (int i = 0; i < 200; ++i) {
            const QByteArray expected = QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha1);
            QCOMPARE(hmac.Mac(message), expected);
            QVERIFY(hmac.Matches(THmacSha1::TMessage(message),
                                 reinterpret_cast<const unsigned char *>(expected.constData())));
            QByteArray wrong = expected;
            // Byte 19 is the last of SHA-1's twenty, and only its lowest bit is flipped. A
            // comparison that stopped short of the end would accept it. Writing to the copy
            // detaches it, so the expected bytes stay as they were.
            wrong[19] = char(wrong[19] ^ 1);
            QVERIFY(
                !hmac.Matches(THmacSha1::TMessage(message), reinterpret_cast<const unsigned char *>(wrong.constData())));
            // Appended last, so the first message is the empty one and the lengths run from 0 to
            // 199.
            message.append(char(i * 29));
        }
    }
}

// Supplies a main() without any GUI, so no display is needed. The moc output is included after it
// because a class with Q_OBJECT that is defined in a source file needs its generated code in the
// same unit.
QTEST_GUILESS_MAIN(PlatformTest)
#include "tst_platform.moc"
