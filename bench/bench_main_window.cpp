// Start of the main window, offscreen, with 1,000 and with 10,000 keys, each
// against the same program on an empty key folder: whole processes, started
// by turns. Two clocks: one stops when the window's first paint is done (the
// window lists the keys right after it), the other when the whole list is
// filled and painted, which is when a user can work with every key. Then
// PopulateKeyList over growing key lists, which should cost the same per key
// however many there are.

#include "BenchSupport.h"

#include "app/MainForm.h"
#include "widgets/Prompts.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTableView>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr int kRuns = 21;
const char kPainted[] = "first paint done";
const char kListShown[] = "list shown";

// Silent prompts: a benchmark never waits for a box.
class NoPrompts : public TPrompts
{
public:
    void Information(QWidget *, const QString &) override {}
    void Warning(QWidget *, const QString &) override {}
    void Error(QWidget *, const QString &) override {}
    bool Confirm(QWidget *, const QString &, TDefaultAnswer) override { return false; }
    bool ConfirmWarning(QWidget *, const QString &, TDefaultAnswer) override { return false; }
    bool InputText(QWidget *, const QString &, const QString &, QString &) override { return false; }
    QList<int> ChooseItems(QWidget *, const QString &, const QString &, const QStringList &) override { return {}; }
    QString OpenFileName(QWidget *, const TFileDialogRequest &) override { return {}; }
    QString SaveFileName(QWidget *, const TFileDialogRequest &) override { return {}; }
};

// Prints the line once the next paint event of the widget has been handled
// (and the painted window has gone out), and ends the process: the clock has
// stopped, and tearing down is not start-up.
class NextPaint : public QObject
{
public:
    explicit NextPaint(QByteArray line)
        : m_line(std::move(line))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_done) {
            m_done = true;
            watched->removeEventFilter(this);
            QMetaObject::invokeMethod(
                this,
                [this] {
                    std::printf("%s\n", m_line.constData());
                    std::fflush(stdout);
                    std::_Exit(0);
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    QByteArray m_line;
    bool m_done = false;
};

void useProfile(const QString &profile)
{
    qputenv("USERPROFILE", profile.toLocal8Bit());
    qputenv("LOCALAPPDATA", (profile + QStringLiteral("/appdata")).toLocal8Bit());
    qputenv("SSH_AUTH_SOCK", (profile + QStringLiteral("/no-agent")).toLocal8Bit());
}

// The child: the program's own start, the window shown, until its first
// paint or until the list of every key has been painted ("list shown ROWS").
int startOnce(const QString &profile, bool untilList)
{
    useProfile(profile);
    NoPrompts prompts;
    TMainForm form(prompts);
    auto *list = form.findChild<QTableView *>(QStringLiteral("FKeyList"));
    std::unique_ptr<NextPaint> paint;
    if (untilList) {
        QObject::connect(&form, &TMainForm::KeysShown, &form, [&] {
            paint = std::make_unique<NextPaint>(QByteArray(kListShown) + ' ' +
                                                QByteArray::number(list->model()->rowCount()));
            list->viewport()->installEventFilter(paint.get());
        });
    } else {
        paint = std::make_unique<NextPaint>(kPainted);
        form.installEventFilter(paint.get());
    }
    form.show();
    return QApplication::exec();
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 4 && QByteArray(argv[1]) == "--start-once") {
        QApplication application(argc, argv);
        return startOnce(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]) == "list");
    }
    QApplication application(argc, argv);
    QTemporaryDir root;
    QString error;
    const QString empty = root.filePath(QStringLiteral("empty"));
    const QString thousand = root.filePath(QStringLiteral("thousand"));
    const QString tenThousand = root.filePath(QStringLiteral("ten-thousand"));
    if (!benchsupport::MakeKeyFolder(empty + QStringLiteral("/.ssh"), 0, error) ||
        !benchsupport::MakeKeyFolder(thousand + QStringLiteral("/.ssh"), 1000, error) ||
        !benchsupport::MakeKeyFolder(tenThousand + QStringLiteral("/.ssh"), 10000, error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    bool complete = true;
    // One start until the first paint, or until the whole list is painted with the rows it should have.
    const auto start = [&](const QString &profile, int keys, bool untilList) {
        const std::string expected =
            untilList ? std::string(kListShown) + ' ' + std::to_string(keys) : std::string(kPainted);
        const benchsupport::ProcessRun run = benchsupport::RunProcess(
            {self, "--start-once", profile.toStdString(), untilList ? "list" : "paint"},
            [&](const std::string &line) { return line.rfind(untilList ? kListShown : kPainted, 0) == 0; });
        if (!run.sawLine || run.output.find(expected) == std::string::npos) {
            std::fprintf(stderr, "the window did not show %s: %s\n", expected.c_str(), run.output.c_str());
            complete = false;
        }
        return run;
    };
    const struct
    {
        const QString &profile;
        int keys;
    } folders[] = {{empty, 0}, {thousand, 1000}, {tenThousand, 10000}};
    for (const auto &folder : folders)
        start(folder.profile, folder.keys, true); // the program and the key files into the page cache
    // [until the list][folder]
    benchsupport::Timings times[2][3];
    for (int run = 0; run < kRuns; ++run) {
        for (const bool untilList : {false, true}) {
            for (int i = 0; i < 3; ++i)
                times[untilList][i].add(start(folders[i].profile, folders[i].keys, untilList));
        }
    }
    benchsupport::PrintRatioRow("start to first painted window, 1,000 keys (offscreen)", times[0][1], "empty",
                                times[0][0], 1.15);
    benchsupport::PrintRatioRow("start to first painted window, 10,000 keys (offscreen)", times[0][2], "empty",
                                times[0][0], 1.6, benchsupport::GoalOn::ProcessorTime);
    // What a user waits for before every key can be worked with, held to the same goals.
    benchsupport::PrintRatioRow("start until the whole list is painted, 1,000 keys (offscreen)", times[1][1], "empty",
                                times[1][0], 1.15);
    benchsupport::PrintRatioRow("start until the whole list is painted, 10,000 keys (offscreen)", times[1][2], "empty",
                                times[1][0], 1.6, benchsupport::GoalOn::ProcessorTime);
    if (!complete)
        std::printf("check FAILED: a window did not show its whole list\n");

    // PopulateKeyList over growing lists: the cost per key should stay flat.
    NoPrompts prompts;
    std::printf("PopulateKeyList (search text \"user\"), mean of 10 fills (for the record, no goal):\n");
    for (const int count : {2500, 5000, 10000}) {
        const QString profile = root.filePath(QStringLiteral("p%1").arg(count));
        if (!benchsupport::MakeKeyFolder(profile + QStringLiteral("/.ssh"), count, error))
            return 1;
        useProfile(profile);
        TMainForm form(prompts);
        form.RefreshKeys(); // never shown, so listed here
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 10; ++i)
            form.PopulateKeyList(QStringLiteral("user"));
        const double ms = double(clock.nsecsElapsed()) / 1e6 / 10.0;
        std::printf("  %6d keys  %8.2f ms  (%.2f us per key)\n", count, ms, ms * 1000.0 / count);
    }
    std::printf("peak memory %.1f MB\n", benchsupport::PeakMemoryMegabytes());
    return complete ? 0 : 1;
}
