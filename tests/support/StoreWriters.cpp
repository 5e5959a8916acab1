#include "StoreWriters.h"

#include "TestSupport.h"

#include "platform/Paths.h"
#include "platform/StoreLock.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <QtTest>

namespace testsupport {

void KillWritersMidChange(const QString &cli, const ChangedStore &store)
{
    const QStringList initial = store.contents();
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(RunProgram(cli, store.change(0)), 0);
    const qint64 oneRun = clock.elapsed();
    QStringList before = store.contents();
    QCOMPARE(before, store.changed(initial, 0));
    const QString name = QFileInfo(store.path).fileName();
    const auto beside = [&name] {
        QStringList files = QDir(DataFolder()).entryList(QDir::Files | QDir::Hidden);
        files.removeAll(name);
        files.removeAll(name + ".lock");
        return files;
    };
    // A writer that finishes leaves nothing of its own beside the store.
    QCOMPARE(beside(), QStringList());
    int cut = 0;
    QString message;
    for (int i = 1; i <= 20; ++i) {
        QProcess writer;
        writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer.start(cli, store.change(i));
        QVERIFY(writer.waitForStarted());
        // Anywhere from the start to a little past the end of a whole run.
        QThread::msleep(ulong(QRandomGenerator::global()->bounded(oneRun + oneRun / 5 + 1)));
        writer.kill();
        writer.waitForFinished();
        const QStringList after = store.contents();
        QVERIFY2(after == before || after == store.changed(before, i), qPrintable(QStringLiteral("kill %1").arg(i)));
        cut += after == before;
        before = after;
        TStoreLock lock;
        QVERIFY2(lock.Acquire(store.path, message, 0), qPrintable(message));
    }
    qInfo("%d of 20 writers were killed before their change was in place", cut);
    // A writer killed while it wrote leaves its temporary file (named after the
    // store) beside it, never in its place; the next one to finish adds none.
    const QStringList leftBehind = beside();
    for (const QString &file : leftBehind)
        QVERIFY2(file.startsWith(name + "."), qPrintable(file));
    QCOMPARE(RunProgram(cli, store.change(21)), 0);
    QCOMPARE(store.contents(), store.changed(before, 21));
    QCOMPARE(beside(), leftBehind);
}

} // namespace testsupport
