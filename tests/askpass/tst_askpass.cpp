/*
 * Runs the askpass helper as a separate process, the way ssh does, and checks what it prints, its
 * exit code and its error text. The password and an optional marker file reach the helper through
 * environment variables, which runHelper sets for that one process. The last test starts the
 * helper by fork and exec instead, since it needs an output pipe that nobody reads.
 */
#include "TestSupport.h"

#include <QProcess>
#include <QtTest>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;

namespace {

struct Result
{
    int exitCode = -1;
    QByteArray output;
    QByteArray error;
};

// Removes both variables inherited from the caller first, so that one a test leaves out is really
// unset. The default argument is a prompt like those ssh passes.
Result runHelper(const QMap<QString, QString> &variables, const QStringList &arguments = {"Password for x@y: "})
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("VANTREL_PASSWORD");
    environment.remove("VANTREL_ASKPASS_MARKER");
    for (auto it = variables.cbegin(); it != variables.cend(); ++it)
        environment.insert(it.key(), it.value());
    process.setProcessEnvironment(environment);
    process.start(VANTREL_ASKPASS_PATH, arguments);
    process.waitForFinished(10000);
    return Result {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

} // namespace

class AskPassTest : public QObject
{
    Q_OBJECT

private slots:
    void printsPasswordExactly_data();
    void printsPasswordExactly();
    void unsetPasswordPrintsNothing();
    void markerFileRecordsTheStart();
    void markerInMissingFolderIsIgnored();
    void closedOutputIsAnError();
};

void AskPassTest::printsPasswordExactly_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("plain") << "s3cret";
    QTest::newRow("spaces around") << "  two words  ";
    QTest::newRow("shell characters") << "$(touch x); `id` \"'\\";
    // Needs a locale whose encoding can hold these characters, as the expected bytes are made with
    // toLocal8Bit.
    QTest::newRow("non-ASCII") << QString::fromUtf8("pässwörd-鍵");
}

void AskPassTest::printsPasswordExactly()
{
    QFETCH(QString, password);
    // Asked twice, as ssh does after a rejected password: the same answer each time.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Result result = runHelper({{"VANTREL_PASSWORD", password}});
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.output, password.toLocal8Bit()); // no line end
        QVERIFY(result.error.isEmpty());
    }
}

void AskPassTest::unsetPasswordPrintsNothing()
{
    Result result = runHelper({});
    QCOMPARE(result.exitCode, 0);
    QVERIFY(result.output.isEmpty());
    // A variable that is set but empty gives the same result as one that is missing.
    result = runHelper({{"VANTREL_PASSWORD", ""}});
    QCOMPARE(result.exitCode, 0);
    QVERIFY(result.output.isEmpty());
}

void AskPassTest::markerFileRecordsTheStart()
{
    QTemporaryDir folder;
    const QString marker = folder.filePath("marker");
    // Longer than the 15 bytes of "askpass invoked", so leftovers would show if the helper did not
    // truncate the file.
    WriteFile(marker, "an older and much longer content");
    const Result result = runHelper({{"VANTREL_PASSWORD", "pw"}, {"VANTREL_ASKPASS_MARKER", marker}});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.output, QByteArray("pw"));
    QCOMPARE(ReadFile(marker), QByteArray("askpass invoked"));
}

void AskPassTest::markerInMissingFolderIsIgnored()
{
    QTemporaryDir folder;
    // The parent folder does not exist, so the marker cannot be created; the password must still
    // come out, without a complaint.
    const QString marker = folder.filePath("missing/marker");
    const Result result = runHelper({{"VANTREL_PASSWORD", "pw"}, {"VANTREL_ASKPASS_MARKER", marker}});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.output, QByteArray("pw"));
    QVERIFY(result.error.isEmpty());
    QVERIFY(!QFile::exists(marker));
}

void AskPassTest::closedOutputIsAnError()
{
    // Standard output is a pipe whose reader has already gone.
    int output[2];
    int error[2];
    QVERIFY(::pipe(output) == 0 && ::pipe(error) == 0);
    ::close(output[0]);
    // The read end is closed before the fork, so the child does not inherit one and its write has
    // no reader.
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(error[1], STDERR_FILENO);
        ::setenv("VANTREL_PASSWORD", "pw", 1);
        ::execl(VANTREL_ASKPASS_PATH, VANTREL_ASKPASS_PATH, static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(output[1]);
    ::close(error[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    char buffer[256] = {};
    const ssize_t count = ::read(error[0], buffer, sizeof buffer - 1);
    ::close(error[0]);
    // Tells a normal exit from death by SIGPIPE, the default end of a process that writes to such
    // a pipe.
    QVERIFY(WIFEXITED(status));
    // A failed exec would give 127 instead.
    QCOMPARE(WEXITSTATUS(status), 1);
    // More than the two bytes of the line end, so there is a message in front of it.
    QVERIFY(count > 2);
    QVERIFY(QByteArray(buffer, int(count)).endsWith("\r\n"));
}

QTEST_GUILESS_MAIN(AskPassTest)
#include "tst_askpass.moc"
