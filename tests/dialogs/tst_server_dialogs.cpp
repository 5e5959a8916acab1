#include "GuiTestSupport.h"
#include "ScriptedPrompts.h"
#include "SshdFixture.h"
#include "TestSupport.h"

#include "dialogs/HostKeyDialog.h"
#include "servers/TrustStore.h"
#include "widgets/Theme.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>

using namespace testsupport;

namespace {

const QString kNotTrusted = QStringLiteral("Server not trusted yet - verify its fingerprints before approval.");
const QString kTrusted = QStringLiteral("Server trusted - its identity keys match Vantrel's trust store.");
const QString kChanged = QStringLiteral("WARNING: The server identity keys differ from the trusted keys.");
const QString kScanFailed = QStringLiteral("Host-key scan failed.");
const QColor kGreen {0, 128, 0};
const QColor kRed {255, 0, 0};

// A port on 127.0.0.1 where nothing listens.
int closedLoopbackPort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

QColor textColour(const QWidget *widget)
{
    return widget->palette().color(QPalette::WindowText);
}

// Runs the answer on the window of that type once it is open and modal, however
// long it takes to get there (a host key dialog scans before it opens). The flag
// turns true when the answer has run.
template <typename Window> std::shared_ptr<bool> AnswerWindow(std::function<void(Window *)> answer)
{
    auto done = std::make_shared<bool>(false);
    auto *timer = new QTimer(qApp);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer = std::move(answer), done] {
        if (auto *window = qobject_cast<Window *>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            answer(window);
            *done = true;
        }
    });
    timer->start();
    return done;
}

} // namespace

class ServerDialogsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void hostKeyTrustReplaceRemove();
    void hostKeyScanFailureKeepsRemove();
    void hostKeyStoreWriteFails();
    void hostKeyOutsideText_data();
    void hostKeyOutsideText();

private:
    // Starts the shared server on first use; false (after a skip or failure) when it cannot.
    bool sshd();
    QString hostPattern() const { return KnownHostsPattern(m_sshd.host(), m_sshd.port()); }
    // The fingerprints the real ssh-keygen gives for the server's host keys.
    QStringList hostKeyFingerprints();
    void screenshot(QWidget *window, const char *name);

    std::unique_ptr<IsolatedProfile> m_profile;
    std::unique_ptr<ScopedEnvironment> m_environment;
    ScriptedPrompts m_prompts;
    SshdFixture m_sshd;
    bool m_sshdTried = false;
    QString m_sshdError;
};

void ServerDialogsTest::initTestCase()
{
    QDir().mkpath(VANTREL_SCREENSHOT_DIR);
}

void ServerDialogsTest::init()
{
    m_profile = std::make_unique<IsolatedProfile>();
    m_environment = std::make_unique<ScopedEnvironment>();
    m_environment->set("SSH_AUTH_SOCK", m_profile->root() + "/no-agent.sock");
    m_environment->unset("DISPLAY");
    m_environment->unset("SSH_ASKPASS");
    m_prompts = ScriptedPrompts();
}

void ServerDialogsTest::cleanup()
{
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    m_environment.reset();
    m_profile.reset();
}

void ServerDialogsTest::cleanupTestCase()
{
    m_sshd.stop();
}

bool ServerDialogsTest::sshd()
{
    if (!m_sshdTried) {
        m_sshdTried = true;
        if (!m_sshd.start(m_sshdError))
            m_sshd.stop();
    }
    return m_sshd.port() != 0 && m_sshdError.isEmpty();
}

#define NEED_SSHD() VANTREL_REQUIRE(sshd(), QStringLiteral("a test sshd: ") + m_sshdError)

QStringList ServerDialogsTest::hostKeyFingerprints()
{
    QStringList fingerprints;
    for (const QString &line : m_sshd.hostKeyLines()) {
        const QString path = m_profile->root() + "/hostkey.pub";
        WriteFile(path, line.toUtf8() + "\n");
        fingerprints << line.section(' ', 0, 0) + "\n  " + SshKeygenFingerprint(path);
    }
    return fingerprints;
}

void ServerDialogsTest::screenshot(QWidget *window, const char *name)
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QVERIFY(window->grab().save(QStringLiteral(VANTREL_SCREENSHOT_DIR "/%1.png").arg(QLatin1String(name))));
}

void ServerDialogsTest::hostKeyTrustReplaceRemove()
{
    NEED_SSHD();
    // Another host's record and a comment that every change must leave as they are.
    const QByteArray kept = "# kept by hand\r\nother.example " + m_sshd.hostKeyLines().first().toUtf8() + "\r\n";
    QVERIFY(WriteFile(TrustStorePath(), kept));
    const auto storedRecords = [&] {
        const QByteArray bytes = ReadFile(TrustStorePath());
        if (!bytes.startsWith(kept) || !bytes.endsWith("\r\n"))
            return QStringList {QStringLiteral("store damaged: ") + QString::fromUtf8(bytes)};
        QStringList lines = QString::fromUtf8(bytes.mid(kept.size())).split("\r\n", Qt::SkipEmptyParts);
        lines.sort();
        return lines;
    };
    const auto expectedRecords = [&] {
        QStringList lines;
        for (const QString &line : m_sshd.hostKeyLines())
            lines << hostPattern() + ' ' + line;
        lines.sort();
        return lines;
    };

    THostKeyDialog dialog(nullptr, "  127.0.0.1 ", m_sshd.port(), "", m_prompts);
    auto *status = dialog.findChild<QLabel *>("FStatus");
    auto *memo = dialog.findChild<QPlainTextEdit *>("FFingerprints");
    auto *trust = dialog.findChild<QPushButton *>("FTrustButton");
    auto *remove = dialog.findChild<QPushButton *>("FRemoveButton");
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Verify Server Identity - 127.0.0.1"));
    QCOMPARE(dialog.findChild<QLabel *>("FAccount")->text(),
             QStringLiteral("Account being verified:  (user name not specified)  127.0.0.1:%1").arg(m_sshd.port()));
    QCOMPARE(status->text(), kNotTrusted);
    QCOMPARE(textColour(status), dialog.palette().color(QPalette::WindowText));
    QCOMPARE(trust->text(), QStringLiteral("Trust Server Keys..."));
    QVERIFY(trust->isEnabled());
    QVERIFY(!remove->isEnabled());
    QCOMPARE(memo->font().family(), FixedFontName());
    const QStringList fingerprints = hostKeyFingerprints();
    QCOMPARE(fingerprints.size(), 3);
    for (const QString &fingerprint : fingerprints)
        QVERIFY2(memo->toPlainText().contains(fingerprint), qPrintable(memo->toPlainText()));
    screenshot(&dialog, "hostkey-not-trusted");

    // No: nothing changes.
    m_prompts.answerYes(false);
    VANTREL_CLICK(&dialog, "FTrustButton");
    QCOMPARE(m_prompts.last().kind, QStringLiteral("confirmWarning"));
    const QString question = m_prompts.last().text;
    QVERIFY(question.startsWith("Trust these server keys only after verifying the fingerprints through an "
                                "independent, trusted source.\r\n\r\n"));
    QVERIFY(question.endsWith("\r\n\r\nStore these keys in Vantrel's private trust file?"));
    for (const QString &fingerprint : fingerprints)
        QVERIFY(question.contains(QString(fingerprint).replace("\n", "\r\n")));
    QCOMPARE(ReadFile(TrustStorePath()), kept);
    QCOMPARE(status->text(), kNotTrusted);
    QVERIFY(trust->isEnabled());

    // Yes: stored, rescanned, trusted.
    m_prompts.answerYes();
    VANTREL_CLICK(&dialog, "FTrustButton");
    QCOMPARE(storedRecords(), expectedRecords());
    QCOMPARE(status->text(), kTrusted);
    QCOMPARE(textColour(status), kGreen);
    QCOMPARE(trust->text(), QStringLiteral("Server Trusted"));
    QVERIFY(!trust->isEnabled());
    QVERIFY(remove->isEnabled());
    QCOMPARE(dialog.TrustState(), THostTrustState::htsTrusted);
    screenshot(&dialog, "hostkey-trusted");

    // The server gets new host keys: the warning, both listings, Replace.
    const QStringList oldFingerprints = fingerprints;
    QString error;
    QVERIFY2(m_sshd.restartWithNewHostKeys(error), qPrintable(error));
    const QByteArray trustedBefore = ReadFile(TrustStorePath());
    {
        THostKeyDialog changed(nullptr, "127.0.0.1", m_sshd.port(), m_sshd.userName(), m_prompts);
        auto *changedStatus = changed.findChild<QLabel *>("FStatus");
        auto *changedTrust = changed.findChild<QPushButton *>("FTrustButton");
        QCOMPARE(changed.findChild<QLabel *>("FAccount")->text(),
                 QStringLiteral("Account being verified:  %1@127.0.0.1:%2").arg(m_sshd.userName()).arg(m_sshd.port()));
        QCOMPARE(changedStatus->text(), kChanged);
        QCOMPARE(textColour(changedStatus), kRed);
        QCOMPARE(changedTrust->text(), QStringLiteral("Replace Server Trust..."));
        QVERIFY(changedTrust->isEnabled());
        QVERIFY(changed.findChild<QPushButton *>("FRemoveButton")->isEnabled());
        const QString listing = changed.findChild<QPlainTextEdit *>("FFingerprints")->toPlainText();
        QVERIFY2(listing.startsWith("SCANNED NOW\n"), qPrintable(listing));
        const qsizetype previous = listing.indexOf("\n\nPREVIOUSLY TRUSTED\n");
        QVERIFY(previous > 0);
        for (const QString &fingerprint : hostKeyFingerprints())
            QVERIFY(listing.indexOf(fingerprint) > 0 && listing.indexOf(fingerprint) < previous);
        for (const QString &fingerprint : oldFingerprints)
            QVERIFY(listing.indexOf(fingerprint) > previous);
        screenshot(&changed, "hostkey-changed");

        m_prompts.answerYes(false);
        VANTREL_CLICK(&changed, "FTrustButton");
        QVERIFY(m_prompts.last().text.startsWith(
            "The server keys have changed since they were trusted.\r\n\r\nAn unexpected change can indicate a "
            "man-in-the-middle attack. Replace the trusted keys only after verifying the new fingerprints through "
            "the server console or administrator.\r\n\r\n"));
        QCOMPARE(ReadFile(TrustStorePath()), trustedBefore);
        QCOMPARE(changedStatus->text(), kChanged);

        m_prompts.answerYes();
        VANTREL_CLICK(&changed, "FTrustButton");
        QCOMPARE(storedRecords(), expectedRecords());
        QCOMPARE(changedStatus->text(), kTrusted);
    }

    // Remove: No keeps everything; Yes takes the host's records out and rescans.
    const QByteArray replaced = ReadFile(TrustStorePath());
    m_prompts.answerYes(false);
    VANTREL_CLICK(&dialog, "FRemoveButton");
    QCOMPARE(m_prompts.last().kind, QStringLiteral("confirm"));
    QCOMPARE(m_prompts.last().text, QStringLiteral("Remove this host from Vantrel's trust store?\r\n\r\nThe normal "
                                                   "OpenSSH known_hosts file will not be changed."));
    QCOMPARE(ReadFile(TrustStorePath()), replaced);
    QCOMPARE(status->text(), kTrusted);
    m_prompts.answerYes();
    VANTREL_CLICK(&dialog, "FRemoveButton");
    QCOMPARE(ReadFile(TrustStorePath()), kept);
    QCOMPARE(status->text(), kNotTrusted);
    QVERIFY(!remove->isEnabled());
    QCOMPARE(trust->text(), QStringLiteral("Trust Server Keys..."));
}

void ServerDialogsTest::hostKeyScanFailureKeepsRemove()
{
    NEED_SSHD();
    const int port = closedLoopbackPort();
    const QString record = KnownHostsPattern("127.0.0.1", port) + ' ' + m_sshd.hostKeyLines().first();
    QVERIFY(WriteFile(TrustStorePath(), record.toUtf8() + "\r\n"));
    THostKeyDialog dialog(nullptr, "127.0.0.1", port, "", m_prompts);
    auto *status = dialog.findChild<QLabel *>("FStatus");
    QCOMPARE(status->text(), kScanFailed);
    QCOMPARE(textColour(status), kRed);
    QVERIFY(!dialog.findChild<QPlainTextEdit *>("FFingerprints")->toPlainText().isEmpty());
    QVERIFY(!dialog.findChild<QPushButton *>("FTrustButton")->isEnabled());
    QCOMPARE(dialog.findChild<QPushButton *>("FTrustButton")->text(), QStringLiteral("Trust Server Keys..."));
    QVERIFY(dialog.findChild<QPushButton *>("FRemoveButton")->isEnabled());
    screenshot(&dialog, "hostkey-scan-failed");

    // The stale trust can go; the rescan fails again, now with nothing left to remove.
    m_prompts.answerYes();
    VANTREL_CLICK(&dialog, "FRemoveButton");
    QCOMPARE(ReadFile(TrustStorePath()), QByteArray());
    QCOMPARE(status->text(), kScanFailed);
    QVERIFY(!dialog.findChild<QPushButton *>("FRemoveButton")->isEnabled());
}

void ServerDialogsTest::hostKeyStoreWriteFails()
{
    NEED_SSHD();
    const QByteArray before = "# a store that cannot grow\r\n";
    QVERIFY(WriteFile(TrustStorePath(), before));
    THostKeyDialog dialog(nullptr, "127.0.0.1", m_sshd.port(), "", m_prompts);
    QCOMPARE(dialog.findChild<QLabel *>("FStatus")->text(), kNotTrusted);
    const QString listing = dialog.findChild<QPlainTextEdit *>("FFingerprints")->toPlainText();
    {
        FileSizeLimit full(before.size());
        m_prompts.answerYes();
        VANTREL_CLICK(&dialog, "FTrustButton");
    }
    QCOMPARE(m_prompts.last().kind, QStringLiteral("error"));
    QVERIFY2(m_prompts.last().text.startsWith("The trust file could not be updated: "),
             qPrintable(m_prompts.last().text));
    QCOMPARE(ReadFile(TrustStorePath()), before);
    QCOMPARE(dialog.findChild<QLabel *>("FStatus")->text(), kNotTrusted);
    QCOMPARE(dialog.findChild<QPlainTextEdit *>("FFingerprints")->toPlainText(), listing);
    QVERIFY(dialog.findChild<QPushButton *>("FTrustButton")->isEnabled());
}

void ServerDialogsTest::hostKeyOutsideText_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("memo"); // the whole text, or how it begins when it ends in "..."
    const QString invalid = QStringLiteral("Enter a valid host name or IP address.");
    QTest::newRow("quotes") << "'127.0.0.1'" << 22 << "o'neil \"x\"" << invalid;
    QTest::newRow("space") << "127.0.0.1 localhost" << 22 << "a b" << invalid;
    QTest::newRow("command substitution") << "$(touch pwned)" << 22 << "$(touch pwned)" << invalid;
    QTest::newRow("leading dash") << "-oProxyCommand=touch pwned" << 22 << "-oProxyCommand=x" << invalid;
    // A name of letters only is a name: the scan tries it and reports what the tools said.
    QTest::newRow("10,000 characters") << QString(10000, 'h') << 22 << QString(10000, 'u')
                                       << QStringLiteral("OpenSSH ssh-keyscan reported:\n\ngetaddrinfo hhhh...");
    QTest::newRow("spaces only") << "   " << 22 << "" << QStringLiteral("Enter a host name or IP address.");
    QTest::newRow("port 0") << "127.0.0.1" << 0 << "" << QStringLiteral("The port must be between 1 and 65535.");
    QTest::newRow("port 65536") << "127.0.0.1" << 65536 << ""
                                << QStringLiteral("The port must be between 1 and 65535.");
}

void ServerDialogsTest::hostKeyOutsideText()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, user);
    QFETCH(QString, memo);
    const QString folder = QDir::currentPath();
    THostKeyDialog dialog(nullptr, host, port, user, m_prompts);
    QCOMPARE(dialog.findChild<QLabel *>("FStatus")->text(), kScanFailed);
    const QString shown = dialog.findChild<QPlainTextEdit *>("FFingerprints")->toPlainText();
    QVERIFY2(memo.endsWith("...") ? shown.startsWith(memo.chopped(3)) : shown == memo, qPrintable(shown.left(200)));
    QVERIFY(!dialog.findChild<QPushButton *>("FTrustButton")->isEnabled());
    QVERIFY(!dialog.findChild<QPushButton *>("FRemoveButton")->isEnabled());
    QVERIFY(!QFile::exists(folder + "/pwned"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.size(), QSize(650, 470));
    QVERIFY(dialog.findChild<QLabel *>("FAccount")->width() <= 606);
    if (QTest::currentDataTag() == QLatin1String("10,000 characters"))
        screenshot(&dialog, "hostkey-long-host");
}

QTEST_MAIN(ServerDialogsTest)
#include "tst_server_dialogs.moc"
