#include "TestSupport.h"

#include "tools/AgentService.h"
#include "tools/KeyGeneration.h"

#include <QDir>
#include <QtTest>

#include <memory>

using namespace testsupport;

// Windows only. OpenSSH for Windows cannot run under Wine, so ssh-keygen.exe
// and ssh-add.exe here are a stand-in (tests/support/ToolStandIn.cpp) that
// records the arguments it received and answers as each test scripts it. The
// tools are found the program's own way (SearchPathW on PATH), and started the
// program's own way: in a console of their own through ShellExecuteExW, or
// hidden with their output captured.
class ConsoleTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void generationStartsSshKeygenInAConsole();
    void generationReportsTheToolsExitCode();
    void loadingStartsSshAddInAConsole();
    void hiddenRunPassesArgumentsAndReadsTheAnswer();

private:
    // The argument lists of the stand-in's runs, in order.
    QList<QStringList> runs() const;
    // A file in a folder whose name holds a blank, in the form Windows gives.
    QString keyPath(const QString &name) const;

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<ScopedEnvironment> m_environment;
};

void ConsoleTest::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    const QString tools = m_folder->filePath("tools");
    QVERIFY(QDir().mkpath(tools));
    QVERIFY(QFile::copy(VANTREL_STAND_IN_PATH, tools + "/ssh-keygen.exe"));
    QVERIFY(QFile::copy(VANTREL_STAND_IN_PATH, tools + "/ssh-add.exe"));
    QVERIFY(QDir().mkpath(m_folder->filePath("my keys")));
    m_environment = std::make_unique<ScopedEnvironment>();
    m_environment->set("PATH", QDir::toNativeSeparators(tools) + ";" + qEnvironmentVariable("PATH"));
    m_environment->set("VANTREL_STAND_IN_LOG", QDir::toNativeSeparators(m_folder->filePath("runs.log")));
    m_environment->set("VANTREL_STAND_IN_EXIT", "0");
    m_environment->unset("VANTREL_STAND_IN_OUTPUT");
}

void ConsoleTest::cleanup()
{
    m_environment.reset();
    m_folder.reset();
}

QList<QStringList> ConsoleTest::runs() const
{
    QList<QStringList> result;
    const QStringList lines = QString::fromUtf8(ReadFile(m_folder->filePath("runs.log"))).split('\n');
    for (const QString &line : lines) {
        if (line == "run")
            result.append(QStringList());
        else if (!result.isEmpty() && !line.isEmpty())
            result.last().append(line);
    }
    return result;
}

QString ConsoleTest::keyPath(const QString &name) const
{
    return QDir::toNativeSeparators(m_folder->filePath("my keys/" + name));
}

void ConsoleTest::generationStartsSshKeygenInAConsole()
{
    TKeyGenerationRequest request;
    request.Kind = TSSHKeyKind::skECDSA;
    request.Strength = "nistp384";
    request.Comment = QString::fromUtf8("say \"hi\" \\\" to M\xC3\xBCller");
    request.OutputFile = keyPath(QString::fromUtf8("schl\xC3\xBCssel work"));
    QString message;
    QVERIFY2(GenerateKeyPair(request, message), qPrintable(message));
    const QList<QStringList> expected {{"-t", "ecdsa", "-b", "384", "-C", request.Comment, "-f", request.OutputFile}};
    QCOMPARE(runs(), expected);
}

void ConsoleTest::generationReportsTheToolsExitCode()
{
    m_environment->set("VANTREL_STAND_IN_EXIT", "255");
    TKeyGenerationRequest request;
    request.OutputFile = keyPath("id_ed25519");
    QString message;
    QVERIFY(!GenerateKeyPair(request, message));
    QCOMPARE(message, QStringLiteral("ssh-keygen exited with code 255. No successful key was reported."));
    QCOMPARE(runs().size(), 1);
}

void ConsoleTest::loadingStartsSshAddInAConsole()
{
    const QString key = keyPath("-D id");
    QVERIFY(WriteFile(key, "private"));
    QString message;
    QVERIFY2(LoadKeyIntoAgent(key, message), qPrintable(message));
    m_environment->set("VANTREL_STAND_IN_EXIT", "1");
    QVERIFY(!LoadKeyIntoAgent(key, message));
    QCOMPARE(message, QStringLiteral("ssh-add exited with code 1. The key was not reported as loaded."));
    const QList<QStringList> expected {{"--", key}, {"--", key}};
    QCOMPARE(runs(), expected);
}

void ConsoleTest::hiddenRunPassesArgumentsAndReadsTheAnswer()
{
    const QString key = keyPath("id ed25519.pub");
    QVERIFY(WriteFile(key, "ssh-ed25519 AAAA"));
    QString message;
    QVERIFY2(UnloadKeyFromAgent(key, message), qPrintable(message));
    // The tool's own words come back as the message of a failure.
    m_environment->set("VANTREL_STAND_IN_OUTPUT", "Could not remove identity \"x\": agent refused operation\r\n");
    m_environment->set("VANTREL_STAND_IN_EXIT", "1");
    QVERIFY(!UnloadKeyFromAgent(key, message));
    QCOMPARE(message, QStringLiteral("Could not remove identity \"x\": agent refused operation"));
    const QList<QStringList> expected {{"-d", "--", key}, {"-d", "--", key}};
    QCOMPARE(runs(), expected);
}

QTEST_GUILESS_MAIN(ConsoleTest)
#include "tst_console.moc"
