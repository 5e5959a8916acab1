// The engine that works through many server accounts at once, with steps that
// stand in for the ssh work: order, limits, counts, cancelling, failures.

#include "TestSupport.h"

#include "platform/ProcessRunner.h"
#include "servers/KeyLocations.h"
#include "servers/ServerRun.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

TServerResult done(const QString &text)
{
    return {TServerOutcome::soDone, text};
}

void pause(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Processes whose command line holds the word: children that outlived their run.
int processesWith(const QString &word)
{
    // pgrep -f matches the whole command line and prints one process number a line, so the
    // newlines are the count. It never reports itself.
    QProcess pgrep;
    pgrep.start(QStringLiteral("pgrep"), {QStringLiteral("-f"), word});
    pgrep.waitForFinished();
    return int(pgrep.readAllStandardOutput().count('\n'));
}

} // namespace

class TestServerRun : public QObject
{
    Q_OBJECT

private slots:
    void rowsComeInListOrderWhateverOrderTheyFinish();
    void neverMoreAtOnceThanAsked_data();
    void neverMoreAtOnceThanAsked();
    void countsFollowTheOutcomes();
    void aThrowingStepFailsOnlyItsRow();
    void cancelEndsRunningToolsAndSkipsTheRest();
    void notesOfEveryStepReachTheCallersBatch();
};

void TestServerRun::rowsComeInListOrderWhateverOrderTheyFinish()
{
    // Later rows finish first: the last row is the quickest.
    const int count = 12;
    // Row 0 sleeps 60 ms and row 11 only 5 ms. With six at once, row 5 (35 ms) is done well before
    // row 0, so list order has to be made by the run.
    TServerRun run(count, [&](int index) {
        pause((count - index) * 5);
        return done(QString::number(index));
    }, 6);
    QList<int> handed;
    // With true as the second argument rows are handed over in list order; the run further down
    // leaves it out and gets them as they finish. The list is filled without a lock, so the
    // callback must not run in two threads at once.
    run.Run([&](int index) { handed << index; }, true);
    QList<int> expected;
    for (int i = 0; i < count; ++i)
        expected << i;
    QCOMPARE(handed, expected);
    for (int i = 0; i < count; ++i)
        QCOMPARE(run.Result(i).Text, QString::number(i));

    // As they finish: every row once, the quick late ones first.
    TServerRun again(count, [&](int index) {
        pause((count - index) * 5);
        return done(QString());
    }, 6);
    QList<int> finished;
    again.Run([&](int index) { finished << index; });
    QCOMPARE(finished.size(), count);
    QVERIFY2(finished.first() != 0, "the slowest row came first");
}

void TestServerRun::neverMoreAtOnceThanAsked_data()
{
    QTest::addColumn<int>("jobs");
    QTest::addColumn<int>("rows");
    QTest::newRow("one at a time") << 1 << 6;
    QTest::newRow("eight of twenty") << 8 << 20;
    QTest::newRow("more jobs than rows") << 8 << 3;
}

void TestServerRun::neverMoreAtOnceThanAsked()
{
    QFETCH(int, jobs);
    QFETCH(int, rows);
    // The steps run side by side, so the number running now and the highest number seen are
    // atomics.
    std::atomic_int now {0};
    std::atomic_int most {0};
    std::mutex orderMutex;
    QList<int> started;
    TServerRun run(rows, [&](int index) {
        {
            // The lock guards the list alone and ends before the pause; held any longer it would
            // make the steps take turns.
            const std::lock_guard<std::mutex> lock(orderMutex);
            started << index;
        }
        const int running = ++now;
        int seen = most.load();
        // A failed exchange reloads seen with the current maximum. The loop ends when this thread
        // has stored its number or another has stored one at least as high.
        while (running > seen && !most.compare_exchange_weak(seen, running)) {
        }
        // Holding the step for 30 ms makes the rows overlap, so that the highest count reaches the
        // limit.
        pause(30);
        --now;
        return done(QString());
    }, jobs);
    run.Run();
    // Equality checks both sides: the limit is kept and also used. Eight jobs for three rows give
    // 3.
    QCOMPARE(most.load(), qMin(jobs, rows));
    if (jobs == 1) {
        QList<int> expected;
        for (int i = 0; i < rows; ++i)
            expected << i;
        QCOMPARE(started, expected);
    }
}

void TestServerRun::countsFollowTheOutcomes()
{
    // Seven outcomes, one a row, must add up as 4 done, 2 failed and 1 skipped; the progress text
    // leaves out counts that are zero.
    const QList<TServerOutcome> outcomes {TServerOutcome::soDone,           TServerOutcome::soNotInstalled,
                                          TServerOutcome::soNoLongerSignsIn, TServerOutcome::soWouldRun,
                                          TServerOutcome::soPartial,        TServerOutcome::soFailed,
                                          TServerOutcome::soSkippedUntrusted};
    TServerRun run(int(outcomes.size()), [&](int index) { return TServerResult {outcomes.at(index), QString()}; }, 3);
    run.Run();
    const TServerRunCounts counts = run.Counts();
    QCOMPARE(counts.Done, 4);
    QCOMPARE(counts.Failed, 2);
    QCOMPARE(counts.Skipped, 1);
    QCOMPARE(counts.Cancelled, 0);
    QCOMPARE(counts.Left, 0);
    QCOMPARE(ServerRunProgressText(counts), QStringLiteral("7 of 7 servers, 2 failed, 1 skipped"));
}

void TestServerRun::aThrowingStepFailsOnlyItsRow()
{
    // Row 2 throws a std::exception, whose what() ends up in the row's text. Row 3 throws an int,
    // which has no text, so only its outcome is checked.
    TServerRun run(5, [](int index) {
        if (index == 2)
            throw std::runtime_error("the step broke");
        if (index == 3)
            throw 42;
        return done(QStringLiteral("ok"));
    }, 2);
    run.Run();
    QCOMPARE(run.Result(2).Outcome, TServerOutcome::soFailed);
    QCOMPARE(run.Result(2).Text, QStringLiteral("Failed - the step broke"));
    QCOMPARE(run.Result(3).Outcome, TServerOutcome::soFailed);
    for (const int row : {0, 1, 4})
        QCOMPARE(run.Result(row).Text, QStringLiteral("ok"));
}

void TestServerRun::cancelEndsRunningToolsAndSkipsTheRest()
{
    // Each step runs a shell whose child would wait a minute, as a hanging ssh
    // would; the odd length of the wait finds any process that outlived the run.
    const QString word = QStringLiteral("sleep 60.%1").arg(QCoreApplication::applicationPid());
    const int rows = 50;
    std::atomic_int started {0};
    TServerRun run(rows, [&](int) {
        ++started;
        QString output;
        quint32 exitCode = 0;
        bool timedOut = false;
        bool authenticated = false;
        RunToolWithTimeout(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), word + QStringLiteral("; true")},
                           120000, false, output, exitCode, timedOut, authenticated);
        // The step itself reports a failure, yet the row must read "Cancelled": the run overrules
        // what a step returns after a cancel.
        return TServerResult {TServerOutcome::soFailed, QStringLiteral("Failed - timed out")};
    }, 8);
    // Run() blocks this thread, so the cancel comes from another one. It waits until eight steps
    // have begun and then 100 ms more, so that their shells are up.
    std::thread canceller([&] {
        while (started.load() < 8)
            pause(5);
        pause(100);
        run.Cancel();
    });
    QElapsedTimer clock;
    clock.start();
    run.Run();
    canceller.join();
    QVERIFY2(clock.elapsed() < 30000, "the running tools were not ended");
    // Eight rows were running and no further one may start; the other 42 count as cancelled
    // without their step being called.
    QCOMPARE(started.load(), 8);
    const TServerRunCounts counts = run.Counts();
    QCOMPARE(counts.Cancelled, rows);
    for (int i = 0; i < rows; ++i)
        QCOMPARE(run.Result(i).Text, QStringLiteral("Cancelled"));
    QCOMPARE(processesWith(word), 0);
}

void TestServerRun::notesOfEveryStepReachTheCallersBatch()
{
    const testsupport::IsolatedProfile profile;
    const int rows = 40;
    TKeyLocationBatch record;
    TServerRun run(rows, [](int index) {
        RecordKeyInstalled(QStringLiteral("SHA256:run"), QStringLiteral("127.0.0.%1").arg(index + 2), 22,
                           QStringLiteral("user"), KeyLocationMethod::Agent);
        return done(QString());
    }, 8);
    run.Run();
    // Nothing reaches the store until Save(), so the lookup is empty here.
    QVERIFY(LocationsOfKey(QStringLiteral("SHA256:run")).empty());
    QString message;
    QVERIFY2(record.Save(message), qPrintable(message));
    QCOMPARE(int(LocationsOfKey(QStringLiteral("SHA256:run")).size()), rows);
}

QTEST_GUILESS_MAIN(TestServerRun)
#include "tst_server_run.moc"
