// Start to first painted main window, offscreen, with 1,000 and with 10,000
// keys, each against the same program on an empty key folder: whole
// processes, started by turns, the clock stopped when the window's first paint
// is done. Then PopulateKeyList over growing key lists, which should cost the
// same per key however many there are.

#include "BenchSupport.h"

#include "app/MainForm.h"
#include "widgets/Prompts.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kRuns = 11;
const char kPainted[] = "first paint done";

// Silent prompts: a benchmark never waits for a box.
class NoPrompts : public Prompts
{
public:
    void information(QWidget *, const QString &) override {}
    void warning(QWidget *, const QString &) override {}
    void error(QWidget *, const QString &) override {}
    bool confirm(QWidget *, const QString &, DefaultAnswer) override { return false; }
    bool confirmWarning(QWidget *, const QString &, DefaultAnswer) override { return false; }
    bool inputText(QWidget *, const QString &, const QString &, QString &) override { return false; }
    QList<int> chooseItems(QWidget *, const QString &, const QString &, const QStringList &) override { return {}; }
    QString openFileName(QWidget *, const FileDialogRequest &) override { return {}; }
    QString saveFileName(QWidget *, const FileDialogRequest &) override { return {}; }
};

// Says so on standard output once the window's first paint event has been handled.
class FirstPaint : public QObject
{
protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_done) {
            m_done = true;
            static_cast<QWidget *>(watched)->removeEventFilter(this);
            QMetaObject::invokeMethod(
                this,
                [] {
                    std::printf("%s\n", kPainted);
                    std::fflush(stdout);
                    std::_Exit(0); // the clock has stopped: tearing down is not start-up
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    bool m_done = false;
};

void useProfile(const QString &profile)
{
    qputenv("USERPROFILE", profile.toLocal8Bit());
    qputenv("LOCALAPPDATA", (profile + QStringLiteral("/appdata")).toLocal8Bit());
    qputenv("SSH_AUTH_SOCK", (profile + QStringLiteral("/no-agent")).toLocal8Bit());
}

// The child: the program's own start, the window shown.
int startOnce(const QString &profile)
{
    useProfile(profile);
    NoPrompts prompts;
    TMainForm form(prompts);
    FirstPaint paint;
    form.installEventFilter(&paint);
    form.show();
    return QApplication::exec();
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 3 && QByteArray(argv[1]) == "--start-once") {
        QApplication application(argc, argv);
        return startOnce(QString::fromLocal8Bit(argv[2]));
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
    const auto start = [&self](const QString &profile) {
        const benchsupport::ProcessRun run = benchsupport::RunProcess(
            {self, "--start-once", profile.toStdString()}, [](const std::string &line) { return line == kPainted; });
        if (!run.sawLine)
            std::fprintf(stderr, "the window did not paint: %s\n", run.output.c_str());
        return run;
    };
    for (const QString &profile : {empty, thousand, tenThousand})
        start(profile); // the program and the key files into the page cache
    benchsupport::Timings emptyTimes;
    benchsupport::Timings thousandTimes;
    benchsupport::Timings tenThousandTimes;
    for (int run = 0; run < kRuns; ++run) {
        emptyTimes.add(start(empty));
        thousandTimes.add(start(thousand));
        tenThousandTimes.add(start(tenThousand));
    }
    benchsupport::PrintRatioRow("start to first painted window, 1,000 keys (offscreen)", thousandTimes, "empty",
                                emptyTimes, 1.15);
    benchsupport::PrintRatioRow("start to first painted window, 10,000 keys (offscreen)", tenThousandTimes, "empty",
                                emptyTimes, 1.6, benchsupport::GoalOn::ProcessorTime);

    // PopulateKeyList over growing lists: the cost per key should stay flat.
    NoPrompts prompts;
    std::printf("PopulateKeyList (search text \"user\"), mean of 10 fills (for the record, no goal):\n");
    for (const int count : {2500, 5000, 10000}) {
        const QString profile = root.filePath(QStringLiteral("p%1").arg(count));
        if (!benchsupport::MakeKeyFolder(profile + QStringLiteral("/.ssh"), count, error))
            return 1;
        useProfile(profile);
        TMainForm form(prompts);
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 10; ++i)
            form.PopulateKeyList(QStringLiteral("user"));
        const double ms = double(clock.nsecsElapsed()) / 1e6 / 10.0;
        std::printf("  %6d keys  %8.2f ms  (%.2f us per key)\n", count, ms, ms * 1000.0 / count);
    }
    std::printf("peak memory %.1f MB\n", benchsupport::PeakMemoryMegabytes());
    return 0;
}
