// Time from start to the first painted main window, with 1,000 keys and with
// none, and PopulateKeyList over growing key lists. Runs offscreen.

#include "BenchSupport.h"

#include "keys/KeyParsing.h"

#include "app/MainForm.h"
#include "widgets/Prompts.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPaintEvent>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

void makeKeys(const QString &folder, int count)
{
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i) {
        QByteArray random(32, '\0');
        for (char &byte : random)
            byte = char(QRandomGenerator::global()->bounded(256));
        const QByteArray blob = SshWireString("ssh-ed25519") + SshWireString(random);
        QFile file(folder + QStringLiteral("/key%1.pub").arg(i));
        file.open(QIODevice::WriteOnly);
        file.write("ssh-ed25519 " + blob.toBase64() + " user" + QByteArray::number(i) + "@bench\n");
    }
}

// Silent prompts: a benchmark never waits for a box.
class NoPrompts : public Prompts
{
public:
    void information(QWidget *, const QString &) override {}
    void warning(QWidget *, const QString &) override {}
    void error(QWidget *, const QString &) override {}
    bool confirm(QWidget *, const QString &) override { return false; }
    bool confirmWarning(QWidget *, const QString &) override { return false; }
    bool inputText(QWidget *, const QString &, const QString &, QString &) override { return false; }
    QString openFileName(QWidget *, const FileDialogRequest &) override { return {}; }
    QString saveFileName(QWidget *, const FileDialogRequest &) override { return {}; }
};

class FirstPaint : public QObject
{
public:
    bool painted = false;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

// One child process per measurement, so each start is a real cold start of the program's code.
int startOnce(const QString &profile)
{
    qputenv("USERPROFILE", profile.toLocal8Bit());
    qputenv("LOCALAPPDATA", (profile + QStringLiteral("/appdata")).toLocal8Bit());
    qputenv("SSH_AUTH_SOCK", (profile + QStringLiteral("/no-agent")).toLocal8Bit());
    NoPrompts prompts;
    TMainForm form(prompts);
    FirstPaint paint;
    form.installEventFilter(&paint);
    form.show();
    while (!paint.painted)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return int(form.Keys().size());
}

double runChild(const QString &program, const QString &profile)
{
    QElapsedTimer clock;
    clock.start();
    QProcess child;
    child.start(program, {QStringLiteral("--start-once"), profile});
    child.waitForFinished(60000);
    return double(clock.elapsed());
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--start-once")
        return startOnce(QString::fromLocal8Bit(argv[2])) >= 0 ? 0 : 1;

    QTemporaryDir root;
    const QString empty = root.filePath(QStringLiteral("empty"));
    const QString thousand = root.filePath(QStringLiteral("thousand"));
    makeKeys(empty + QStringLiteral("/.ssh"), 0);
    makeKeys(thousand + QStringLiteral("/.ssh"), 1000);
    const QString self = QCoreApplication::applicationFilePath();
    runChild(self, empty); // warm the file cache
    std::vector<double> emptyTimes;
    std::vector<double> fullTimes;
    for (int run = 0; run < 5; ++run) {
        emptyTimes.push_back(runChild(self, empty));
        fullTimes.push_back(runChild(self, thousand));
    }
    std::sort(emptyTimes.begin(), emptyTimes.end());
    std::sort(fullTimes.begin(), fullTimes.end());
    std::printf("process start to first painted main window (median of 5, offscreen):\n");
    std::printf("  empty key folder   %7.1f ms\n", emptyTimes[2]);
    std::printf("  1,000 keys         %7.1f ms\n", fullTimes[2]);

    // PopulateKeyList over growing lists: the cost per key should stay flat.
    NoPrompts prompts;
    std::printf("PopulateKeyList (search text \"user\"), mean of 10 fills:\n");
    for (const int count : {2500, 5000, 10000}) {
        const QString profile = root.filePath(QStringLiteral("p%1").arg(count));
        makeKeys(profile + QStringLiteral("/.ssh"), count);
        qputenv("USERPROFILE", profile.toLocal8Bit());
        qputenv("SSH_AUTH_SOCK", (profile + QStringLiteral("/no-agent")).toLocal8Bit());
        TMainForm form(prompts);
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 10; ++i)
            form.PopulateKeyList(QStringLiteral("user"));
        const double ms = double(clock.elapsed()) / 10.0;
        std::printf("  %6d keys  %8.2f ms  (%.2f us per key)\n", count, ms, ms * 1000.0 / count);
    }
    std::printf("peak memory %.1f MB\n", benchsupport::PeakMemoryMegabytes());
    return 0;
}
