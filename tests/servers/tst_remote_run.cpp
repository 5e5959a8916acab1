// What a failed ssh run against a server is reported as, read from ssh's own
// log lines and never from text the server chose.

#include "TestSupport.h"

#include "servers/RemoteRun.h"

#include <QtTest>

// Lets a QVariant hold a TSignIn, which is how the signIn column travels from the data table to
// QFETCH.
Q_DECLARE_METATYPE(TSignIn)

class RemoteRunTest : public QObject
{
    Q_OBJECT

private slots:
    void sshFailuresReadFromItsOwnLines_data();
    void sshFailuresReadFromItsOwnLines();
};

void RemoteRunTest::sshFailuresReadFromItsOwnLines_data()
{
    QTest::addColumn<QString>("output"); // ssh's log
    QTest::addColumn<TSignIn>("signIn");
    QTest::addColumn<QString>("expected");
    // This one log is used with two sign-in kinds. An agent run gets the text about too many keys,
    // while a password run falls through to "otherwise".
    const QString disconnect = "Received disconnect from 127.0.0.1 port 22:2: Too many authentication failures\r\n"
                               "Disconnected from 127.0.0.1 port 22\r\n";
    const QString offered = "debug1: Offering public key: /k/id RSA SHA256:x explicit\r\n";
    const QString noMutual = "debug1: send_pubkey_test: no mutual signature algorithm\r\n";
    const QString refused = "vantreltest@127.0.0.1: Permission denied (publickey).\r\n";
    QTest::newRow("agent run") << disconnect << TSignIn::siAgent << RemoteTexts::TooManyAuthFailures;
    QTest::newRow("password run") << disconnect << TSignIn::siPassword << "otherwise";
    // The order of the log decides: the refusal stands before the disconnect, so the row expects
    // "denied" and not the text of the agent row.
    QTest::newRow("refusal first") << refused + disconnect << TSignIn::siAgent << "denied";
    QTest::newRow("server's banner")
        << "debug1: Remote protocol version 2.0, remote software version Received disconnect from x: Too many "
           "authentication failures\r\n"
        << TSignIn::siAgent << "otherwise";
    // The bracketed list holds no "password", so the expected text names what the server offers,
    // rejoined with ", ". The next row lists password and stays a plain "denied".
    QTest::newRow("no password offered")
        << "vantreltest@127.0.0.1: Permission denied (publickey,keyboard-interactive).\r\n"
        << TSignIn::siPassword
        << "This server does not accept password sign-in for this account (it offers: publickey, "
           "keyboard-interactive).";
    QTest::newRow("password refused") << "vantreltest@127.0.0.1: Permission denied (publickey,password).\r\n"
                                      << TSignIn::siPassword << "denied";
    QTest::newRow("key file without a mutual signature")
        << offered + noMutual + refused << TSignIn::siKeyFile << RemoteTexts::NoMutualSignatureKeyFile;
    // Two keys are offered and one lacks a mutual signature, so the other was truly refused. The
    // special text is due when both offers fail that way, as in the next row.
    QTest::newRow("agent: one key of two without")
        << offered + noMutual + offered + refused << TSignIn::siAgent << "denied";
    QTest::newRow("agent: every key without")
        << offered + noMutual + offered + noMutual + refused << TSignIn::siAgent << RemoteTexts::NoMutualSignatureAgent;
}

void RemoteRunTest::sshFailuresReadFromItsOwnLines()
{
    QFETCH(QString, output);
    QFETCH(TSignIn, signIn);
    QFETCH(QString, expected);
    // The fields are filled by position, and the marker strings all differ, so the comparison
    // shows which one was picked.
    const TSshFailureTexts texts {"changed", "denied", signIn, "timed out", "otherwise"};
    QCOMPARE(ClassifySshFailure(output, 255, false, texts), expected);
}

QTEST_GUILESS_MAIN(RemoteRunTest)
#include "tst_remote_run.moc"
