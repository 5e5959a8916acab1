/*
 * Drives the host-key, host-profile and connection-test dialogs through their real widgets and
 * compares what they show with the files on disk, with ssh-keygen and with an sshd on loopback. A
 * fresh profile folder, environment and prompt script are made before each test run, while one
 * sshd starts on first need and serves the tests after it. Yes/no questions and messages go to
 * m_prompts, so answers have to be scripted before the click that asks. Windows opened by a click
 * are handled by a callback given to AnswerWindow beforehand, and the flag it returns is checked
 * afterwards to prove that the window appeared.
 */
#include "AgentFixture.h"
#include "GuiTestSupport.h"
#include "LoopbackListener.h"
#include "ScriptedPrompts.h"
#include "SshdFixture.h"
#include "TestSupport.h"

#include "app/MainForm.h"
#include "dialogs/ConnectionTestDialog.h"
#include "dialogs/HostKeyDialog.h"
#include "dialogs/HostProfileEditor.h"
#include "dialogs/HostProfilesDialog.h"
#include "dialogs/KeyPropertiesDialog.h"
#include "keys/KeyDiscovery.h"
#include "platform/PlatformTexts.h"
#include "servers/HostProfiles.h"
#include "servers/TrustStore.h"
#include "widgets/Theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QTcpServer>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QtTest>

using namespace testsupport;

namespace {

// These texts are compared in full, so a changed character in a dialog's wording fails the tests
// that use it. Change both together.
const QString kNotTrusted = QStringLiteral("Server not trusted yet - verify its fingerprints before approval.");
const QString kTrusted = QStringLiteral("Server trusted - its identity keys match Vantrel's trust store.");
const QString kChanged = QStringLiteral("WARNING: The server identity keys differ from the trusted keys.");
// Also the status when the host or port is refused before a scan, as the rows of
// hostKeyOutsideText expect.
const QString kScanFailed = QStringLiteral("Host-key scan failed.");
// Besides the first state of the result box, this shows that a refused command or a visit to the
// host-key window left the box untouched.
const QString kReady = QStringLiteral("Ready. No network connection has been made.");
const QString kSelectFirst = QStringLiteral("Select a host profile first.");
const QString kPortRange = QStringLiteral("Enter a port from 1 through 65535.");
// Expected both when the dialog opens on an empty store and after the last profile has been
// deleted.
const QString kEmptyState = QStringLiteral("No host profiles have been saved.\n\nChoose New to add a server. Profiles "
                                           "contain connection details only; passwords and passphrases are never "
                                           "stored.");

// The defaults make a profile with port 22, no user and no identity file, which the details pane
// shows as an empty user and "(OpenSSH default or agent)".
THostProfile Profile(const QString &name, const QString &host, int port = 22, const QString &user = QString(),
                     const QString &identity = QString())
{
    THostProfile profile;
    profile.Name = name;
    profile.HostName = host;
    profile.Port = port;
    profile.UserName = user;
    profile.IdentityFile = identity;
    return profile;
}

// Reads the rows of the widget rather than dialog.Profiles(), so that tests can compare what the
// user sees with what the store holds.
QStringList ListedNames(const THostProfilesDialog &dialog)
{
    QStringList names;
    auto *list = dialog.findChild<QListWidget *>("FList");
    for (int i = 0; i < list->count(); ++i)
        names << list->item(i)->text();
    return names;
}

// toPlainText() separates lines with "\n", so expected widget texts use "\n" while the prompt
// texts in this program use "\r\n".
QString ResultText(const QWidget *dialog)
{
    return dialog->findChild<QPlainTextEdit *>("FResult")->toPlainText();
}

// Finds a control by both type and object name, so a wrong T fails just as a wrong name does. It
// ends the whole run through qFatal() because QVERIFY leaves with a plain return, which does not
// fit a function that returns a pointer.
template <typename T> T *Child(const QWidget *root, const char *name)
{
    auto *child = root->findChild<T *>(QLatin1String(name));
    if (!child)
        qFatal("no control named %s", name);
    return child;
}

// A port on 127.0.0.1 where nothing listens.
int closedLoopbackPort()
{
    // Port 0 lets the system pick a free port. The number is read while the probe still listens,
    // and the probe's destructor then closes the port. A failed listen() gives 0.
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

} // namespace

// Qt Test runs the private slots in the order declared here, and calls init() and cleanup() around
// every data row, not just around every function. State that must not leak between rows therefore
// belongs in init(). The sshd members are the exception: they outlive single tests, so a test that
// changes the server's setup affects the ones after it.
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
    void hostKeyCertificateAuthorityAndRevocation();
    void hostKeyStoreWriteFails();
    void hostKeyOutsideText_data();
    void hostKeyOutsideText();

    void profilesEmptyStore();
    void profilesDetails();
    void profileCommands_data();
    void profileCommands();
    void profileEditorChecks();
    void profilesWriteFails_data();
    void profilesWriteFails();
    void profilesBrokenStore();
    void profilesKeepWhatAnotherProgramChanged();
    void longProfileTextStaysInside();

    void connectionTestWithoutProfiles();
    void connectionTestSelection_data();
    void connectionTestSelection();
    void connectionTestProfileChange();
    void connectionTestPortChecks_data();
    void connectionTestPortChecks();
    void connectionTestRunTest_data();
    void connectionTestRunTest();
    void connectionTestVerify();
    void connectionTestAuthentication_data();
    void connectionTestAuthentication();
    void connectionTestFromProfiles();

    void keyPropertiesTestsTheKey();
    void mainWindowEntries_data();
    void mainWindowEntries();

private:
    // Starts the shared server on first use; false (after a skip or failure) when it cannot.
    bool sshd();
    // Built on each call because host and port come from the fixture. Call it after NEED_SSHD(),
    // once the server has its port.
    QString hostPattern() const { return KnownHostsPattern(m_sshd.host(), m_sshd.port()); }
    // The fingerprints the real ssh-keygen gives for the server's host keys.
    QStringList hostKeyFingerprints();
    void screenshot(QWidget *window, const char *name);

    // Declared before m_environment, which holds a path inside this folder. cleanup() releases the
    // two in the opposite order.
    std::unique_ptr<IsolatedProfile> m_profile;
    std::unique_ptr<ScopedEnvironment> m_environment;
    // The dialogs work with this very object, not a copy: assigning a new ScriptedPrompts while a
    // dialog is open clears what it has recorded and still receives the next prompt.
    ScriptedPrompts m_prompts;
    SshdFixture m_sshd;
    // Set at the first attempt whether or not it succeeds, so a server that cannot start is tried
    // once per run and later tests report the same stored error.
    bool m_sshdTried = false;
    QString m_sshdError;
};

// Nothing to prepare for the whole run: per-test state is made in init() and the server starts on
// first use.
void ServerDialogsTest::initTestCase() {}

// Gives the coming test or data row an empty store, its own environment and no recorded prompts,
// so results do not depend on the order of tests.
void ServerDialogsTest::init()
{
    m_profile = std::make_unique<IsolatedProfile>();
    m_environment = std::make_unique<ScopedEnvironment>();
    // Names a socket in the fresh folder that nothing has created, which keeps the tests away from
    // the agent of whoever runs them. Tests that want an agent start an AgentFixture.
    m_environment->set("SSH_AUTH_SOCK", m_profile->root() + "/no-agent.sock");
    // Without DISPLAY and SSH_ASKPASS the OpenSSH tools have no graphical way to ask for a
    // passphrase, which would leave a test waiting. The application object already exists at this
    // point, so its own display connection is not affected.
    m_environment->unset("DISPLAY");
    m_environment->unset("SSH_ASKPASS");
    m_prompts = ScriptedPrompts();
}

void ServerDialogsTest::cleanup()
{
    // An override cursor left here means that a dialog set a busy cursor and did not take it back,
    // which would otherwise show up in no test.
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    // The environment goes first because it refers to a path in the profile folder.
    m_environment.reset();
    m_profile.reset();
}

// Runs even when no test asked for the server, so stop() has to accept a fixture that was not
// started.
void ServerDialogsTest::cleanupTestCase()
{
    m_sshd.stop();
}

// Makes one attempt and remembers the outcome. If start() fails, the error text stays in
// m_sshdError and stop() clears up. A second call skips the block and returns false again because
// that error is not empty.
bool ServerDialogsTest::sshd()
{
    if (!m_sshdTried) {
        m_sshdTried = true;
        if (!m_sshd.start(m_sshdError))
            m_sshd.stop();
    }
    // Both conditions count: the port shows that a server is up, the empty error that its start
    // was complete.
    return m_sshd.port() != 0 && m_sshdError.isEmpty();
}

// A macro so that VANTREL_REQUIRE expands in the test function itself. Inside a helper, leaving
// early would end the helper and not the test. Place it before any use of m_sshd's port, user name
// or host keys.
#define NEED_SSHD() VANTREL_REQUIRE(sshd(), QStringLiteral("a test sshd: ") + m_sshdError)

// Builds the blocks the dialogs should list, in the form "ssh-ed25519", line break, two blanks,
// fingerprint. The fingerprints come from ssh-keygen, so the dialog's own calculation is checked
// against an independent one. The keys are read anew on each call, so the result follows a change
// of the server's keys.
QStringList ServerDialogsTest::hostKeyFingerprints()
{
    QStringList fingerprints;
    for (const QString &line : m_sshd.hostKeyLines()) {
        // One path serves all keys in turn: each key is written and fingerprinted before the next
        // one overwrites it.
        const QString path = m_profile->root() + "/hostkey.pub";
        WriteFile(path, line.toUtf8() + "\n");
        fingerprints << line.section(' ', 0, 0) + "\n  " + SshKeygenFingerprint(path);
    }
    return fingerprints;
}

// Shows the window and leaves it shown, which profilesEmptyStore needs for its Escape check. A
// failed QVERIFY in here marks the test as failed but returns only from this helper, so the
// calling test goes on.
void ServerDialogsTest::screenshot(QWidget *window, const char *name)
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QVERIFY(SaveScreenshot(window, QLatin1String(name)));
}

// Takes one host through its whole trust life: unknown, trusted, changed, replaced, removed. The
// first dialog stays open throughout while a second one handles the changed keys. Every question
// is answered No before Yes, to show that a refusal leaves the file byte for byte as it was.
void ServerDialogsTest::hostKeyTrustReplaceRemove()
{
    NEED_SSHD();
    // Another host's record and a comment that every change must leave as they are.
    const QByteArray kept = "# kept by hand\r\nother.example " + m_sshd.hostKeyLines().first().toUtf8() + "\r\n";
    // Written with "\r\n" line ends, since the store's bytes are compared and a rewrite with other
    // line ends must fail.
    QVERIFY(WriteFile(TrustStorePath(), kept));
    // Returns the records that follow the kept part. If that part was altered or the last line is
    // not ended, it returns one "store damaged" entry instead, so the comparison fails and prints
    // the bytes.
    const auto storedRecords = [&] {
        const QByteArray bytes = ReadFile(TrustStorePath());
        if (!bytes.startsWith(kept) || !bytes.endsWith("\r\n"))
            return QStringList {QStringLiteral("store damaged: ") + QString::fromUtf8(bytes)};
        QStringList lines = QString::fromUtf8(bytes.mid(kept.size())).split("\r\n", Qt::SkipEmptyParts);
        // Both lists are sorted, so the order in which the dialog writes the records does not
        // matter.
        lines.sort();
        return lines;
    };
    // Asks the server for its keys on each call, so the same lambda gives the old keys before the
    // restart and the new ones after it.
    const auto expectedRecords = [&] {
        QStringList lines;
        for (const QString &line : m_sshd.hostKeyLines())
            lines << hostPattern() + ' ' + line;
        lines.sort();
        return lines;
    };

    // The blanks around the host must be gone in the title and account line, and the empty user
    // name must appear as a placeholder. The scan is over when the constructor returns: the status
    // is read below before the window is shown.
    THostKeyDialog dialog(nullptr, "  127.0.0.1 ", m_sshd.port(), "", m_prompts);
    auto *status = dialog.findChild<QLabel *>("FStatus");
    auto *memo = dialog.findChild<QPlainTextEdit *>("FFingerprints");
    auto *trust = dialog.findChild<QPushButton *>("FTrustButton");
    auto *remove = dialog.findChild<QPushButton *>("FRemoveButton");
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Verify Server Identity - 127.0.0.1"));
    QCOMPARE(dialog.findChild<QLabel *>("FAccount")->text(),
             QStringLiteral("Account being verified:  (user name not specified)  127.0.0.1:%1").arg(m_sshd.port()));
    QCOMPARE(status->text(), kNotTrusted);
    // An unknown host uses the normal text colour. Green and red are kept for trusted and for
    // changed, revoked or failed.
    QCOMPARE(TextColour(status), dialog.palette().color(QPalette::WindowText));
    QCOMPARE(trust->text(), QStringLiteral("Trust Server Keys..."));
    QVERIFY(trust->isEnabled());
    QVERIFY(!remove->isEnabled());
    QCOMPARE(memo->font().family(), FixedFontName());
    const QStringList fingerprints = hostKeyFingerprints();
    // Guards the loops below: with an empty list they would pass without checking anything.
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
    // The question carries "\r\n" line ends where the memo has "\n", so each expected block is
    // converted before the search.
    for (const QString &fingerprint : fingerprints)
        QVERIFY(question.contains(QString(fingerprint).replace("\n", "\r\n")));
    QCOMPARE(ReadFile(TrustStorePath()), kept);
    QCOMPARE(status->text(), kNotTrusted);
    QVERIFY(trust->isEnabled());

    // Yes: stored, rescanned, trusted.
    m_prompts.answerYes();
    VANTREL_CLICK(&dialog, "FTrustButton");
    // After Yes the file must be the kept part plus one record per host key, with nothing missing,
    // doubled or left over.
    QCOMPARE(storedRecords(), expectedRecords());
    QCOMPARE(status->text(), kTrusted);
    QCOMPARE(TextColour(status), kTrustGreen);
    QCOMPARE(trust->text(), QStringLiteral("Server Trusted"));
    QVERIFY(!trust->isEnabled());
    QVERIFY(remove->isEnabled());
    // Checked beside the label, because TrustState() is what other code can ask for and could
    // disagree with the text.
    QCOMPARE(dialog.TrustState(), THostTrustState::htsTrusted);
    screenshot(&dialog, "hostkey-trusted");

    // The server gets new host keys: the warning, both listings, Replace.
    const QStringList oldFingerprints = fingerprints;
    QString error;
    // Nothing puts the old keys back, so the new ones serve the tests that follow. That works
    // because tests read hostKeyLines() again instead of remembering keys.
    QVERIFY2(m_sshd.restartWithNewHostKeys(error), qPrintable(error));
    // Holds the records of the old keys, the state to which the file must be equal after the
    // replacement is refused.
    const QByteArray trustedBefore = ReadFile(TrustStorePath());
    {
        // A new dialog scans the new keys. It also gets a user name this time, which covers the
        // "user@host:port" form of the account line.
        THostKeyDialog changed(nullptr, "127.0.0.1", m_sshd.port(), m_sshd.userName(), m_prompts);
        auto *changedStatus = changed.findChild<QLabel *>("FStatus");
        auto *changedTrust = changed.findChild<QPushButton *>("FTrustButton");
        QCOMPARE(changed.findChild<QLabel *>("FAccount")->text(),
                 QStringLiteral("Account being verified:  %1@127.0.0.1:%2").arg(m_sshd.userName()).arg(m_sshd.port()));
        QCOMPARE(changedStatus->text(), kChanged);
        QCOMPARE(TextColour(changedStatus), kTrustRed);
        QCOMPARE(changedTrust->text(), QStringLiteral("Replace Server Trust..."));
        QVERIFY(changedTrust->isEnabled());
        QVERIFY(changed.findChild<QPushButton *>("FRemoveButton")->isEnabled());
        const QString listing = changed.findChild<QPlainTextEdit *>("FFingerprints")->toPlainText();
        QVERIFY2(listing.startsWith("SCANNED NOW\n"), qPrintable(listing));
        // The position of this heading divides the listing: new fingerprints have to stand before
        // it and old ones after it. Finding them just anywhere would not notice swapped sections.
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
        // expectedRecords() now holds only the new keys, so equality also proves that the old
        // records were taken out and not merely added to.
        QCOMPARE(storedRecords(), expectedRecords());
        QCOMPARE(changedStatus->text(), kTrusted);
    }

    // Remove: No keeps everything; Yes takes the host's records out and rescans.
    const QByteArray replaced = ReadFile(TrustStorePath());
    // Back to the first dialog, which was not told about the replacement made through the second.
    m_prompts.answerYes(false);
    VANTREL_CLICK(&dialog, "FRemoveButton");
    QCOMPARE(m_prompts.last().kind, QStringLiteral("confirm"));
    QCOMPARE(m_prompts.last().text, QStringLiteral("Remove this host from Vantrel's trust store?\r\n\r\nThe normal "
                                                   "OpenSSH known_hosts file will not be changed."));
    QCOMPARE(ReadFile(TrustStorePath()), replaced);
    QCOMPARE(status->text(), kTrusted);
    m_prompts.answerYes();
    // This dialog last scanned the old keys, yet the file must return to exactly the kept part.
    // Removal therefore has to go by the host as it stands in the file, not by the keys listed in
    // the window.
    VANTREL_CLICK(&dialog, "FRemoveButton");
    QCOMPARE(ReadFile(TrustStorePath()), kept);
    QCOMPARE(status->text(), kNotTrusted);
    QVERIFY(!remove->isEnabled());
    QCOMPARE(trust->text(), QStringLiteral("Trust Server Keys..."));
}

// Covers trust that does not come from a plain record of the host. With one server that presents a
// certificate, three stores are tried in turn: an authority line, a revoked key, and a plain
// record of another of the server's keys.
void ServerDialogsTest::hostKeyCertificateAuthorityAndRevocation()
{
    NEED_SSHD();
    // The server's ECDSA key gets a host certificate from an authority of the test's own.
    const QString authority = GenerateKey(m_profile->root(), "authority", "ed25519");
    // The order matters here: entry 0 is used as the Ed25519 key and entry 1 as the ECDSA key, the
    // one that gets certified.
    const QStringList hostKeys = m_sshd.hostKeyLines();
    const QString certified = m_profile->root() + "/host_ecdsa.pub";
    QVERIFY(WriteFile(certified, hostKeys.at(1).toUtf8() + "\n"));
    QCOMPARE(RunProgram("ssh-keygen", {"-q", "-s", authority, "-h", "-I", "test", "-n", "127.0.0.1", certified}), 0);
    m_sshd.setExtraConfig("HostCertificate " + QFile::encodeName(m_profile->root() + "/host_ecdsa-cert.pub") + "\n");
    QString error;
    QVERIFY2(m_sshd.restart(error), qPrintable(error));
    // Runs however the test ends, also when a failed check returns early. The restart is part of
    // it, since a changed configuration takes effect only when the server starts again. Without it
    // later tests would meet a server that still presents the certificate.
    const auto restore = qScopeGuard([&] {
        m_sshd.setExtraConfig(QByteArray());
        QString ignored;
        m_sshd.restart(ignored);
    });
    // Keeps the first two fields, key type and key, and drops the comment that follows them in a
    // .pub file.
    const QString authorityKey = QString::fromLatin1(ReadFile(authority + ".pub")).section(' ', 0, 1);
    const QString authorityFingerprint = SshKeygenFingerprint(authority + ".pub");
    const QString ecdsaFingerprint = SshKeygenFingerprint(certified);

    // Trusted through the authority: green, nothing to trust, and Remove says why it cannot.
    const QByteArray trustedByAuthority = ("@cert-authority " + hostPattern() + " " + authorityKey + "\r\n").toUtf8();
    QVERIFY(WriteFile(TrustStorePath(), trustedByAuthority));
    {
        THostKeyDialog dialog(nullptr, "127.0.0.1", m_sshd.port(), "", m_prompts);
        auto *status = dialog.findChild<QLabel *>("FStatus");
        auto *trust = dialog.findChild<QPushButton *>("FTrustButton");
        QCOMPARE(status->text(),
                 QStringLiteral("Server trusted through a certificate authority in Vantrel's trust store."));
        QCOMPARE(TextColour(status), kTrustGreen);
        QCOMPARE(dialog.TrustState(), THostTrustState::htsTrustedByCA);
        QCOMPARE(trust->text(), QStringLiteral("Server Trusted"));
        QVERIFY(!trust->isEnabled());
        const QString listing = dialog.findChild<QPlainTextEdit *>("FFingerprints")->toPlainText();
        QVERIFY2(listing.contains("\n\nHOST CERTIFICATE\necdsa-sha2-nistp256-cert-v01@openssh.com\n  " +
                                  ecdsaFingerprint +
                                  "\n\nCERTIFICATE AUTHORITY (line 1 of the trust store)\n"
                                  "ssh-ed25519\n  " +
                                  authorityFingerprint),
                 qPrintable(listing));
        screenshot(&dialog, "hostkey-trusted-by-ca");

        m_prompts.answerYes();
        // The button can be pressed, but the trust rests on an authority line, which the dialog
        // does not delete. The message has to name that line so the user can find it, and the file
        // must stay the same.
        VANTREL_CLICK(&dialog, "FRemoveButton");
        QCOMPARE(m_prompts.last().kind, QStringLiteral("error"));
        QVERIFY2(m_prompts.last().text.contains("line 1 (@cert-authority " + hostPattern() + " ssh-ed25519 " +
                                                authorityFingerprint + ")") &&
                     m_prompts.last().text.endsWith("Nothing was changed."),
                 qPrintable(m_prompts.last().text));
        QCOMPARE(ReadFile(TrustStorePath()), trustedByAuthority);
    }

    // Revoked: the certificate's key is revoked; red, nothing to trust or remove.
    QVERIFY(WriteFile(TrustStorePath(), ("@revoked " + hostPattern() + " " + hostKeys.at(1) + "\r\n").toUtf8()));
    {
        THostKeyDialog dialog(nullptr, "127.0.0.1", m_sshd.port(), "", m_prompts);
        auto *status = dialog.findChild<QLabel *>("FStatus");
        QCOMPARE(status->text(),
                 QStringLiteral("WARNING: The server presents a host key that Vantrel's trust store revokes."));
        QCOMPARE(TextColour(status), kTrustRed);
        QCOMPARE(dialog.TrustState(), THostTrustState::htsRevoked);
        QVERIFY(!dialog.findChild<QPushButton *>("FTrustButton")->isEnabled());
        QVERIFY(!dialog.findChild<QPushButton *>("FRemoveButton")->isEnabled());
        const QString listing = dialog.findChild<QPlainTextEdit *>("FFingerprints")->toPlainText();
        // Checking the start and the end fixes the order: the scan comes first, the revoked key
        // last.
        QVERIFY2(
            listing.startsWith("SCANNED NOW\n") &&
                listing.endsWith("\n\nREVOKED (line 1 of the trust store)\necdsa-sha2-nistp256\n  " + ecdsaFingerprint),
            qPrintable(listing));
        screenshot(&dialog, "hostkey-revoked");
    }

    // The Ed25519 key alone is trusted, but ssh is shown the ECDSA certificate
    // first and then checks its key: changed, and the listing says which key ssh saw.
    QVERIFY(WriteFile(TrustStorePath(), (hostPattern() + " " + hostKeys.at(0) + "\r\n").toUtf8()));
    {
        THostKeyDialog dialog(nullptr, "127.0.0.1", m_sshd.port(), "", m_prompts);
        QCOMPARE(dialog.findChild<QLabel *>("FStatus")->text(), kChanged);
        const QString listing = dialog.findChild<QPlainTextEdit *>("FFingerprints")->toPlainText();
        QVERIFY2(
            listing.contains("\n\nPREVIOUSLY TRUSTED\nssh-ed25519\n  ") &&
                listing.endsWith("\n\nSHOWN TO SSH\necdsa-sha2-nistp256-cert-v01@openssh.com\n  " + ecdsaFingerprint),
            qPrintable(listing));
        screenshot(&dialog, "hostkey-changed-certificate-shown");
        // Replacing stores the scanned keys, the certificate's among them: then ssh takes it.
        m_prompts.answerYes();
        VANTREL_CLICK(&dialog, "FTrustButton");
        // The plain ECDSA key is now on record, and this is the key inside the certificate that
        // ssh was shown, so the state changes to trusted.
        QCOMPARE(dialog.TrustState(), THostTrustState::htsTrusted);
        QVERIFY(!ReadFile(TrustStorePath()).contains("-cert-v01@openssh.com"));
    }
}

// An unreachable server must not lock the user out of old trust: Trust is disabled, but Remove
// still works from the file alone. The shared server is needed here only to supply a well-formed
// key line.
void ServerDialogsTest::hostKeyScanFailureKeepsRemove()
{
    NEED_SSHD();
    const int port = closedLoopbackPort();
    // The record must carry the closed port. A record for the running server's port would belong
    // to another host entry, and Remove would have nothing to take out.
    const QString record = KnownHostsPattern("127.0.0.1", port) + ' ' + m_sshd.hostKeyLines().first();
    QVERIFY(WriteFile(TrustStorePath(), record.toUtf8() + "\r\n"));
    THostKeyDialog dialog(nullptr, "127.0.0.1", port, "", m_prompts);
    auto *status = dialog.findChild<QLabel *>("FStatus");
    QCOMPARE(status->text(), kScanFailed);
    QCOMPARE(TextColour(status), kTrustRed);
    QVERIFY(!dialog.findChild<QPlainTextEdit *>("FFingerprints")->toPlainText().isEmpty());
    QVERIFY(!dialog.findChild<QPushButton *>("FTrustButton")->isEnabled());
    QCOMPARE(dialog.findChild<QPushButton *>("FTrustButton")->text(), QStringLiteral("Trust Server Keys..."));
    QVERIFY(dialog.findChild<QPushButton *>("FRemoveButton")->isEnabled());
    screenshot(&dialog, "hostkey-scan-failed");

    // The stale trust can go; the rescan fails again, now with nothing left to remove.
    m_prompts.answerYes();
    VANTREL_CLICK(&dialog, "FRemoveButton");
    // The record was the only line, so taking it out leaves no content.
    QCOMPARE(ReadFile(TrustStorePath()), QByteArray());
    QCOMPARE(status->text(), kScanFailed);
    QVERIFY(!dialog.findChild<QPushButton *>("FRemoveButton")->isEnabled());
}

// Checks that a failed write is reported and leaves both the file and the dialog as they were, so
// that the user can try again.
void ServerDialogsTest::hostKeyStoreWriteFails()
{
    NEED_SSHD();
    const QByteArray before = "# a store that cannot grow\r\n";
    QVERIFY(WriteFile(TrustStorePath(), before));
    THostKeyDialog dialog(nullptr, "127.0.0.1", m_sshd.port(), "", m_prompts);
    QCOMPARE(dialog.findChild<QLabel *>("FStatus")->text(), kNotTrusted);
    const QString listing = dialog.findChild<QPlainTextEdit *>("FFingerprints")->toPlainText();
    {
        // The limit equals the present size of 28 bytes: the old content would still fit, but the
        // first added record would not. The inner block ends the limit right after the click,
        // before anything else has to write.
        FileSizeLimit full(before.size());
        m_prompts.answerYes();
        VANTREL_CLICK(&dialog, "FTrustButton");
    }
    QCOMPARE(m_prompts.last().kind, QStringLiteral("error"));
    QVERIFY2(m_prompts.last().text.startsWith("The trust file could not be updated: "),
             qPrintable(m_prompts.last().text));
    QCOMPARE(ReadFile(TrustStorePath()), before);
    QCOMPARE(dialog.findChild<QLabel *>("FStatus")->text(), kNotTrusted);
    // The whole listing is compared, so neither a rescan nor an error text may have replaced it.
    QCOMPARE(dialog.findChild<QPlainTextEdit *>("FFingerprints")->toPlainText(), listing);
    QVERIFY(dialog.findChild<QPushButton *>("FTrustButton")->isEnabled());
}

// Values a user or a stored profile could hold. Those with shell syntax contain "touch pwned", so
// a file of that name would appear if a shell ran the text.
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
    // A blank host has a message of its own, different from the one for an invalid name.
    QTest::newRow("spaces only") << "   " << 22 << "" << QStringLiteral("Enter a host name or IP address.");
    QTest::newRow("port 0") << "127.0.0.1" << 0 << "" << QStringLiteral("The port must be between 1 and 65535.");
    // Together with the row before, this sits one step outside the valid range at either end.
    QTest::newRow("port 65536") << "127.0.0.1" << 65536 << ""
                                << QStringLiteral("The port must be between 1 and 65535.");
}

// Runs one row through the constructor and expects the failed state, with no key to trust and no
// record to remove.
void ServerDialogsTest::hostKeyOutsideText()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, user);
    QFETCH(QString, memo);
    // A relative "touch pwned" would create its file in the current folder, so that is where the
    // test looks.
    const QString folder = QDir::currentPath();
    THostKeyDialog dialog(nullptr, host, port, user, m_prompts);
    QCOMPARE(dialog.findChild<QLabel *>("FStatus")->text(), kScanFailed);
    const QString shown = dialog.findChild<QPlainTextEdit *>("FFingerprints")->toPlainText();
    // An expected text that ends in "..." is compared as a beginning: "getaddrinfo hhhh..." loses
    // its last three characters and the shown text must start with the rest. The message for a
    // failure is cut to 200 characters because one row holds 10,000.
    QVERIFY2(memo.endsWith("...") ? shown.startsWith(memo.chopped(3)) : shown == memo, qPrintable(shown.left(200)));
    QVERIFY(!dialog.findChild<QPushButton *>("FTrustButton")->isEnabled());
    QVERIFY(!dialog.findChild<QPushButton *>("FRemoveButton")->isEnabled());
    QVERIFY(!QFile::exists(folder + "/pwned"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The window must keep its size even when host and user have 10,000 characters each. Otherwise
    // long text would push it beyond the screen.
    QCOMPARE(dialog.size(), QSize(650, 470));
    QVERIFY(dialog.findChild<QLabel *>("FAccount")->width() <= 606);
    if (QTest::currentDataTag() == QLatin1String("10,000 characters"))
        screenshot(&dialog, "hostkey-long-host");
}

// ---------------------------------------------------------------------------
// Host profiles

void ServerDialogsTest::profilesEmptyStore()
{
    THostProfilesDialog dialog(nullptr, m_prompts);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("SSH Host Profiles"));
    QCOMPARE(ListedNames(dialog), QStringList());
    QCOMPARE(Child<QPlainTextEdit>(&dialog, "FDetails")->toPlainText(), kEmptyState);
    screenshot(&dialog, "profiles-empty");
    // These three commands need a selected profile, so with an empty list each must answer with a
    // hint instead of acting.
    for (const char *button : {"EditButton", "DeleteButton", "TestButton"}) {
        // A fresh object for each button makes the count of 1 below refer to that button alone.
        m_prompts = ScriptedPrompts();
        VANTREL_CLICK(&dialog, button);
        QCOMPARE(m_prompts.shown.size(), 1);
        QCOMPARE(m_prompts.last().kind, QStringLiteral("information"));
        QCOMPARE(m_prompts.last().text, kSelectFirst);
    }
    // Opening the dialog and refused commands must not create the store file.
    QVERIFY(!QFile::exists(HostProfileStorePath()));
    // Close is not a cancel button.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(dialog.isVisible());
}

// Checks the exact details of the first profile, which is selected on opening, then the alignment
// of the values on screen, and last that the pane follows the selection.
void ServerDialogsTest::profilesDetails()
{
    QVERIFY(SaveProfiles({Profile("Build server", "build.example", 2222, "ci", "/home/me/.ssh/id_build"),
                          Profile("Plain", "10.0.0.5")}));
    THostProfilesDialog dialog(nullptr, m_prompts);
    auto *details = Child<QPlainTextEdit>(&dialog, "FDetails");
    QCOMPARE(details->toPlainText(), QStringLiteral("Build server\n\n"
                                                    "Host:\tbuild.example\n"
                                                    "Port:\t2222\n"
                                                    "User:\tci\n"
                                                    "Identity:\t/home/me/.ssh/id_build\n\n"
                                                    "The Test command checks only whether this TCP port is reachable "
                                                    "and reads the server identification banner when available."));
    // The values stand in one column: the tab stop lies past the widest caption, in the font shown.
    const QFontMetrics metrics(details->font());
    QVERIFY(details->tabStopDistance() > metrics.horizontalAdvance("Identity:"));
    // The positions measured below come from the text layout, so the window is shown first to have
    // it laid out at its real size.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QTextDocument *document = details->document();
    qreal valueLeft = -1;
    for (const char *caption : {"Host:", "Port:", "User:", "Identity:"}) {
        const QTextBlock block = document->find(QString::fromLatin1(caption)).block();
        QVERIFY(block.isValid());
        const QTextLine line = block.layout()->lineAt(0);
        // Measures where the value begins. In "Host:" plus tab plus value, the caption fills
        // positions 0 to 4 and the tab is 5, so the value starts at 6, which is the caption's
        // length plus one.
        const qreal left = line.cursorToX(int(qstrlen(caption)) + 1);
        // -1 marks that no line has been measured yet. The first value's position becomes the one
        // the others must share.
        if (valueLeft < 0)
            valueLeft = left;
        QCOMPARE(left, valueLeft);
    }
    screenshot(&dialog, "profiles-list");
    // The details follow the keyboard too.
    auto *list = Child<QListWidget>(&dialog, "FList");
    list->setFocus();
    // Row 0 was current, so one Down reaches "Plain", whose empty identity must be shown as a
    // phrase and not as a blank.
    QTest::keyClick(list, Qt::Key_Down);
    QVERIFY(details->toPlainText().startsWith("Plain\n\nHost:\t10.0.0.5\nPort:\t22\nUser:\t\n"
                                              "Identity:\t(OpenSSH default or agent)\n"));
}

// An empty "typed" list stands for refusal: Cancel for New and Edit, No for Delete. "selected" is
// the row expected afterwards, with -1 for an empty list.
void ServerDialogsTest::profileCommands_data()
{
    QTest::addColumn<QStringList>("initial");
    QTest::addColumn<int>("select");
    QTest::addColumn<QString>("command");   // New, Edit or Delete
    QTest::addColumn<QStringList>("typed"); // name, host, port, user, identity; empty: Cancel or No
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("selected");

    const QStringList abc {"A", "B", "C"};
    // Most values have blanks around them, which must be gone from both the list and the store.
    const QStringList typedNew {"  Web  ", " web.example ", "2222", " deploy ", " /keys/id_web "};
    QTest::newRow("new into an empty store") << QStringList() << -1 << "New" << typedNew << QStringList {"Web"} << 0;
    QTest::newRow("new goes to the end") << QStringList {"B", "A"} << 0 << "New" << typedNew
                                         << QStringList {"B", "A", "Web"} << 2;
    // Names need not be unique: a second "A" is accepted and becomes row 1.
    QTest::newRow("new with a name in use")
        << QStringList {"A"} << 0 << "New" << QStringList {"A", "other.example", "22", "", ""} << QStringList {"A", "A"}
        << 1;
    QTest::newRow("new cancelled after typing")
        << QStringList {"A"} << 0 << "New" << QStringList() << QStringList {"A"} << 0;
    QTest::newRow("edit") << abc << 1 << "Edit" << QStringList {" B2 ", "b2.example", "2200", "root", ""}
                          << QStringList {"A", "B2", "C"} << 1;
    QTest::newRow("edit cancelled after typing") << abc << 1 << "Edit" << QStringList() << abc << 1;
    // The selection stays at its row number: without B, row 1 holds C. In the next row of data the
    // last entry goes, so the selection moves up from 2 to 1.
    QTest::newRow("delete the middle") << abc << 1 << "Delete" << QStringList {"yes"} << QStringList {"A", "C"} << 1;
    QTest::newRow("delete the last") << abc << 2 << "Delete" << QStringList {"yes"} << QStringList {"A", "B"} << 1;
    QTest::newRow("delete the only one") << QStringList {"A"} << 0 << "Delete" << QStringList {"yes"} << QStringList()
                                         << -1;
    QTest::newRow("delete answered No") << abc << 1 << "Delete" << QStringList() << abc << 1;
}

// Runs one command from a prepared store and compares four views of the result: list, selection,
// details pane and file.
void ServerDialogsTest::profileCommands()
{
    QFETCH(QStringList, initial);
    QFETCH(int, select);
    QFETCH(QString, command);
    QFETCH(QStringList, typed);
    QFETCH(QStringList, expected);
    QFETCH(int, selected);

    QList<THostProfile> profiles;
    // Gives each profile distinct fields made from its name. "A" becomes host "a.example", user
    // "user-A" and key "/keys/id_A", so a mix-up between profiles shows in the editor checks.
    for (const QString &name : initial)
        profiles << Profile(name, name.toLower() + ".example", 22, "user-" + name, "/keys/id_" + name);
    // For an empty start no file is written at all, so that row begins without a store.
    if (!initial.isEmpty())
        QVERIFY(SaveProfiles(profiles));
    const QByteArray before = ReadFile(HostProfileStorePath());

    THostProfilesDialog dialog(nullptr, m_prompts);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *list = Child<QListWidget>(&dialog, "FList");
    list->setCurrentRow(select);

    // Stays null for Delete, which opens no editor. The check after the click is skipped in that
    // case.
    std::shared_ptr<bool> answered;
    if (command == "Delete") {
        m_prompts.answerYes(!typed.isEmpty());
    } else {
        const THostProfile shownFirst = command == "New" ? THostProfile() : profiles.value(select);
        // Has to be set up before the click that opens the editor. The lambda captures copies, so
        // it does not depend on when it runs.
        answered = AnswerWindow<THostProfileEditor>([=](THostProfileEditor *editor) {
            // The editor shows the profile (a new one: port 22, empty boxes) ...
            QCOMPARE(Child<QLineEdit>(editor, "FNameEdit")->text(), shownFirst.Name);
            QCOMPARE(Child<QLineEdit>(editor, "FHostEdit")->text(), shownFirst.HostName);
            QCOMPARE(Child<QLineEdit>(editor, "FPortEdit")->text(), QString::number(shownFirst.Port));
            QCOMPARE(Child<QLineEdit>(editor, "FUserEdit")->text(), shownFirst.UserName);
            QCOMPARE(Child<QLineEdit>(editor, "FIdentityEdit")->text(), shownFirst.IdentityFile);
            // ... takes what is typed, and keeps it only on Save.
            const QStringList values = typed.isEmpty() ? QStringList {"Changed", "changed", "1", "x", "y"} : typed;
            // Same order as the entries of "typed" and "values", which the loop pairs by index.
            const char *boxes[] = {"FNameEdit", "FHostEdit", "FPortEdit", "FUserEdit", "FIdentityEdit"};
            for (int i = 0; i < 5; ++i)
                Child<QLineEdit>(editor, boxes[i])->setText(values.at(i));
            if (QTest::currentDataTag() == QLatin1String("new into an empty store"))
                QVERIFY(SaveScreenshot(editor, "profile-editor"));
            // On Cancel the boxes hold other values by now, so the test shows that typed text is
            // really thrown away and not just that nothing was typed.
            VANTREL_CLICK(editor, typed.isEmpty() ? "CancelButton" : "SaveButton");
        });
    }
    VANTREL_CLICK(&dialog, command + "Button");
    // Without this check an editor that did not open would leave the checks in the lambda unrun
    // and unnoticed.
    if (answered)
        QTRY_VERIFY(*answered);

    QCOMPARE(ListedNames(dialog), expected);
    QCOMPARE(list->currentRow(), selected);
    auto *details = Child<QPlainTextEdit>(&dialog, "FDetails");
    if (selected < 0)
        QCOMPARE(details->toPlainText(), kEmptyState);
    else
        QVERIFY(details->toPlainText().startsWith(expected.at(selected) + "\n\nHost:"));
    // A refused command must leave the file identical byte for byte, which also rules out a
    // needless rewrite. The checks of saved values do not apply then.
    if (typed.isEmpty()) {
        QCOMPARE(ReadFile(HostProfileStorePath()), before);
        return;
    }
    QCOMPARE(StoredProfileNames(), expected);
    if (command != "Delete") {
        // Saved trimmed, at once.
        THostProfileList stored;
        LoadHostProfiles(stored);
        // The list shows the profiles in store order, so the selected row is also the index in the
        // loaded store.
        const THostProfile &saved = *stored.at(std::size_t(selected));
        QCOMPARE(saved.HostName, typed.at(1).trimmed());
        QCOMPARE(saved.Port, typed.at(2).toInt());
        QCOMPARE(saved.UserName, typed.at(3).trimmed());
        QCOMPARE(saved.IdentityFile, typed.at(4).trimmed());
    }
}

// Tests the editor on its own, without the list dialog: which input it refuses, where it puts the
// focus, how Browse works, and that Cancel hands back an unchanged profile.
void ServerDialogsTest::profileEditorChecks()
{
    THostProfile profile = Profile("Keep", "keep.example", 22, "me", "/keys/id_old");
    THostProfileEditor editor(nullptr, m_prompts);
    QCOMPARE(editor.windowTitle(), QStringLiteral("Host Profile"));
    // Capturing by reference is enough here: Execute() below returns after the editor has closed,
    // while the locals are still alive.
    auto done = AnswerWindow<THostProfileEditor>([&](THostProfileEditor *shown) {
        auto *name = Child<QLineEdit>(shown, "FNameEdit");
        auto *host = Child<QLineEdit>(shown, "FHostEdit");
        auto *port = Child<QLineEdit>(shown, "FPortEdit");
        // Name first, even when the host is empty too; focus to the box named; the editor stays open.
        const struct
        {
            QString name, host, port, message;
            QLineEdit *focus;
        } refusals[] = {
            {"  ", "", "22", "Enter a recognizable profile name.", name},
            {"Name", "  ", "22", "Enter a host name or IP address.", host},
            {"Name", "h.example", "0", kPortRange, port},
            {"Name", "h.example", "65536", kPortRange, port},
            {"Name", "h.example", "", kPortRange, port},
        };
        for (const auto &refusal : refusals) {
            name->setText(refusal.name);
            host->setText(refusal.host);
            port->setText(refusal.port);
            // Puts the focus on a box that no refusal names, so the focus check below passes only
            // if the refusal itself moved it.
            shown->findChild<QLineEdit *>("FUserEdit")->setFocus();
            VANTREL_CLICK(shown, "SaveButton");
            QCOMPARE(m_prompts.last().kind, QStringLiteral("information"));
            QCOMPARE(m_prompts.last().text, refusal.message);
            // focusWidget() gives the child that holds the focus within this window, and so does
            // not depend on the window being the active one.
            QCOMPARE(shown->focusWidget(), refusal.focus);
            QVERIFY(shown->isVisible());
        }
        // The port box takes digits only.
        port->clear();
        port->setFocus();
        // Typed as key presses so that the box can filter them: from "2-a2 " the dash, the letter
        // and the blank are dropped and "22" remains.
        QTest::keyClicks(port, "2-a2 ");
        QCOMPARE(port->text(), QStringLiteral("22"));

        // Browse starts in the folder of the identity box and puts the choice there.
        auto *identity = Child<QLineEdit>(shown, "FIdentityEdit");
        // An empty answer stands for a cancelled file dialog, after which the box must keep its
        // old path.
        m_prompts.answerText(QString());
        VANTREL_CLICK(shown, "BrowseButton");
        QCOMPARE(m_prompts.fileRequests.last().Title, QStringLiteral("Select an OpenSSH private key"));
        QCOMPARE(m_prompts.fileRequests.last().Filter, QStringLiteral("Private key files (*.*)|*.*"));
        // The folder part of "/keys/id_old". Once the box has been cleared, the request below
        // carries an empty path instead.
        QCOMPARE(m_prompts.fileRequests.last().InitialPath, QStringLiteral("/keys/"));
        QCOMPARE(identity->text(), QStringLiteral("/keys/id_old"));
        m_prompts.answerText("/chosen/id_new");
        VANTREL_CLICK(shown, "BrowseButton");
        QCOMPARE(identity->text(), QStringLiteral("/chosen/id_new"));
        identity->clear();
        VANTREL_CLICK(shown, "BrowseButton");
        QCOMPARE(m_prompts.fileRequests.last().InitialPath, QString());
        VANTREL_CLICK(shown, "CancelButton");
    });
    // The identity box was changed and then cleared before Cancel, so the unchanged profile below
    // shows that edits reach the caller's object only on Save.
    QVERIFY(!editor.Execute(profile));
    QTRY_VERIFY(*done);
    QCOMPARE(profile.Name, QStringLiteral("Keep"));
    QCOMPARE(profile.IdentityFile, QStringLiteral("/keys/id_old"));
}

void ServerDialogsTest::profilesWriteFails_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("new") << "New";
    QTest::newRow("edit") << "Edit";
    QTest::newRow("delete") << "Delete";
}

// When saving fails, the dialog must take its own change back, so that list, details and file
// still agree. The middle row is used because a wrong selection afterwards would then show.
void ServerDialogsTest::profilesWriteFails()
{
    QFETCH(QString, command);
    QVERIFY(SaveProfiles({Profile("A", "a.example"), Profile("B", "b.example"), Profile("C", "c.example")}));
    const QByteArray before = ReadFile(HostProfileStorePath());
    THostProfilesDialog dialog(nullptr, m_prompts);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *list = Child<QListWidget>(&dialog, "FList");
    list->setCurrentRow(1);
    const QString details = Child<QPlainTextEdit>(&dialog, "FDetails")->toPlainText();

    m_prompts.answerYes();
    // Delete opens no editor: an answerer left waiting would answer the next test's editor.
    std::shared_ptr<bool> done;
    // For Delete the flag stays null and the question is answered by the script above.
    if (command != "Delete")
        done = AnswerWindow<THostProfileEditor>([](THostProfileEditor *editor) {
            Child<QLineEdit>(editor, "FNameEdit")->setText("Renamed");
            Child<QLineEdit>(editor, "FHostEdit")->setText("renamed.example");
            VANTREL_CLICK(editor, "SaveButton");
        });
    {
        // A full disk: no write can get past the first bytes.
        FileSizeLimit full(16);
        VANTREL_CLICK(&dialog, command + "Button");
        // The wait is inside the block so that the limit is still in force when the editor's Save
        // is carried out.
        if (command != "Delete")
            QTRY_VERIFY(*done);
    }
    QCOMPARE(m_prompts.last().kind, QStringLiteral("error"));
    // The store's own reason follows the lead line.
    QVERIFY(m_prompts.last().text.startsWith("The host profiles could not be saved.\r\n\r\n"));
    // The lead line and its two line breaks take 41 characters, so a length above 45 means that at
    // least five characters of a reason follow.
    QVERIFY(m_prompts.last().text.size() > 45);

    // The list, the details and the file agree, as before the command.
    QCOMPARE(ReadFile(HostProfileStorePath()), before);
    QCOMPARE(ListedNames(dialog), (QStringList {"A", "B", "C"}));
    QCOMPARE(list->currentRow(), 1);
    QCOMPARE(Child<QPlainTextEdit>(&dialog, "FDetails")->toPlainText(), details);
    // The profiles in memory are checked too, since the next command starts from them and not from
    // the visible rows.
    QCOMPARE(dialog.Profiles().size(), std::size_t(3));
    QCOMPARE(dialog.Profiles().at(1)->Name, QStringLiteral("B"));
    QCOMPARE(dialog.Profiles().at(1)->HostName, QStringLiteral("b.example"));

    // The next command works on what is shown.
    m_prompts.answerYes();
    // The limit is gone now. B is still in row 1 and is the profile deleted, which would fail if
    // the dialog had kept a half-made change.
    VANTREL_CLICK(&dialog, "DeleteButton");
    QCOMPARE(StoredProfileNames(), (QStringList {"A", "C"}));
    QCOMPARE(ListedNames(dialog), (QStringList {"A", "C"}));
}

void ServerDialogsTest::profilesBrokenStore()
{
    // Combines a count at the top of the int range, a line that is no key, a port in words, a
    // section that occurs twice, a far index equal to the count minus one, bytes that are not
    // UTF-8, and a foreign section.
    const QByteArray broken = "garbage before any section\r\n"
                              "[Hosts]\r\nCount=2147483647\r\nnot a key at all\r\n"
                              "[Host.0]\r\nName=First\r\nHostName=first.example\r\nPort=twenty-two\r\n"
                              "[Host.0]\r\nName=Again\r\nHostName=again.example\r\n"
                              "[Host.2147483646]\r\nName=Far\r\nHostName=far.example\r\n"
                              "\xff\xfe binary line\r\n"
                              "[Custom]\r\nkept=yes\r\n";
    QVERIFY(WriteFile(HostProfileStorePath(), broken));
    QElapsedTimer clock;
    clock.start();
    {
        THostProfilesDialog dialog(nullptr, m_prompts);
        // Time is the check for the huge count: the reader has to go by the sections that exist,
        // because stepping through two thousand million indexes would not fit into two seconds.
        QVERIFY2(clock.elapsed() < 2000, "opening took too long");
        const QStringList names = ListedNames(dialog);
        // "Far" must be found despite its index, and a profile from the repeated section must come
        // before it. Which of the two names that section gives is left open.
        QVERIFY2(names.contains("Far") && !names.isEmpty() && names.first() != "Far", qPrintable(names.join(',')));
        // "twenty-two" is not a number, so the profile falls back to the default port.
        QCOMPARE(dialog.Profiles().front()->Port, 22);
        screenshot(&dialog, "profiles-broken-store");
    }
    // Opening and closing writes nothing.
    QCOMPARE(ReadFile(HostProfileStorePath()), broken);

    // A change keeps every line outside the profile sections.
    THostProfilesDialog dialog(nullptr, m_prompts);
    m_prompts.answerYes();
    // Deletes the profile that is selected on opening.
    VANTREL_CLICK(&dialog, "DeleteButton");
    const QByteArray after = ReadFile(HostProfileStorePath());
    // One sample from before the first section, one from inside [Hosts] and one whole foreign
    // section. The binary line is left out because it stands inside a profile section.
    for (const QByteArray &line : {QByteArray("garbage before any section\r\n"), QByteArray("not a key at all\r\n"),
                                   QByteArray("[Custom]\r\nkept=yes\r\n")})
        QVERIFY2(after.contains(line), after.constData());
    // The file is read again, so a store that came out unreadable after the change would not match
    // the list.
    QCOMPARE(StoredProfileNames(), ListedNames(dialog));
}

// The window's list may be older than the file. Each step changes the store through the command
// line first and then uses the window, whose command must be applied to the file as it is now and
// not to the list it shows.
void ServerDialogsTest::profilesKeepWhatAnotherProgramChanged()
{
    QVERIFY(SaveProfiles({Profile("A", "a.example"), Profile("B", "b.example"), Profile("C", "c.example")}));
    THostProfilesDialog dialog(nullptr, m_prompts);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *list = Child<QListWidget>(&dialog, "FList");
    // Returns the flag of the waiting callback. Name and host are captured by value because they
    // arrive as references to temporaries, which are gone before the editor opens.
    const auto editTo = [](const QString &name, const QString &host) {
        return AnswerWindow<THostProfileEditor>([=](THostProfileEditor *editor) {
            Child<QLineEdit>(editor, "FNameEdit")->setText(name);
            Child<QLineEdit>(editor, "FHostEdit")->setText(host);
            VANTREL_CLICK(editor, "SaveButton");
        });
    };

    // vantrel-cli changes the store while the window shows it.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "add", "D", "d.example"}), 0);
    // The file now holds A, B, D while the window still shows A, B, C. Adding E has to give A, B,
    // D, E, so C must not come back.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "remove", "C"}), 0);
    // The window's New adds to the store as it is now, and then shows it.
    auto done = editTo("E", "e.example");
    VANTREL_CLICK(&dialog, "NewButton");
    QTRY_VERIFY(*done);
    QCOMPARE(StoredProfileNames(), (QStringList {"A", "B", "D", "E"}));
    QCOMPARE(ListedNames(dialog), StoredProfileNames());
    QCOMPARE(list->currentItem()->text(), QStringLiteral("E"));

    // Edit and Delete touch only the profile they were given.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "add", "F", "f.example"}), 0);
    // Row 1 is B in the list as shown. F exists only in the file so far and must survive the edit.
    list->setCurrentRow(1);
    done = editTo("B2", "b2.example");
    VANTREL_CLICK(&dialog, "EditButton");
    QTRY_VERIFY(*done);
    QCOMPARE(StoredProfileNames(), (QStringList {"A", "B2", "D", "E", "F"}));
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "add", "G", "g.example"}), 0);
    // Row 2 is D, since the list was reloaded after the edit as A, B2, D, E, F. G is in the file
    // only.
    list->setCurrentRow(2);
    m_prompts.answerYes();
    VANTREL_CLICK(&dialog, "DeleteButton");
    QCOMPARE(StoredProfileNames(), (QStringList {"A", "B2", "E", "F", "G"}));
    // The one prompt so far is the question for Delete: New and Edit went through without a
    // message, although the file had changed underneath them.
    QVERIFY(m_prompts.shown.size() == 1);

    // A profile another program changed meanwhile is not overwritten: the
    // window says so and shows the store.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "edit", "A", "--host", "elsewhere.example"}), 0);
    const QByteArray before = ReadFile(HostProfileStorePath());
    // The window still shows A with its old host, so what it would replace no longer matches the
    // file.
    list->setCurrentRow(0);
    done = editTo("A2", "a2.example");
    VANTREL_CLICK(&dialog, "EditButton");
    QTRY_VERIFY(*done);
    QCOMPARE(m_prompts.last().kind, QStringLiteral("error"));
    QCOMPARE(m_prompts.last().text,
             QStringLiteral("The host profiles could not be saved.\r\n\r\nAnother program changed or deleted this "
                            "profile while it was shown here. The list now shows the saved profiles; nothing was "
                            "changed."));
    QCOMPARE(ReadFile(HostProfileStorePath()), before);
    // The list was reloaded after the refusal, so the other program's host name is now the one
    // shown.
    QCOMPARE(dialog.Profiles().front()->HostName, QStringLiteral("elsewhere.example"));
    // Deleting what is gone already is no error.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"hosts", "remove", "A"}), 0);
    // Row 0 still shows A, which the command above has just taken out of the file.
    list->setCurrentRow(0);
    const int shown = m_prompts.shown.size();
    m_prompts.answerYes();
    VANTREL_CLICK(&dialog, "DeleteButton");
    QCOMPARE(m_prompts.shown.size(), shown + 1); // the question only
    QCOMPARE(StoredProfileNames(), (QStringList {"B2", "E", "F", "G"}));
    QCOMPARE(ListedNames(dialog), StoredProfileNames());
}

// Stored text of any length must not stretch a window beyond its size or the screen. Both the
// profile list and the connection test are tried with 10,000 characters in each field.
void ServerDialogsTest::longProfileTextStaysInside()
{
    const QString name = "Name " + QString(10000, 'n');
    QVERIFY(SaveProfiles({Profile(name, QString(10000, 'h'), 22, QString(10000, 'u'), QString(10000, 'i'))}));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    {
        THostProfilesDialog dialog(nullptr, m_prompts);
        QCOMPARE(ListedNames(dialog), QStringList {name});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.size(), QSize(720, 430));
        QVERIFY(dialog.frameGeometry().width() <= screen.width());
        screenshot(&dialog, "profiles-long-texts");
    }
    TConnectionTestDialog dialog(nullptr, nullptr, "", "", "", m_prompts);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.size(), QSize(620, 540));
    auto *box = Child<QComboBox>(&dialog, "FProfileBox");
    // The first saved profile is chosen without a preset, so the longest name is in the box right
    // away.
    QCOMPARE(box->currentText(), name);
    box->showPopup();
    // The drop-down list is a window of its own, which could follow its longest entry and outgrow
    // the screen even when the dialog keeps its size.
    QWidget *popup = box->view()->window();
    // Waits in a loop because the list need not be visible as soon as showPopup() returns.
    QTRY_VERIFY(popup->isVisible());
    QVERIFY2(popup->width() <= screen.width(), qPrintable(QString::number(popup->width())));
    box->hidePopup();
}

// ---------------------------------------------------------------------------
// Connection test

void ServerDialogsTest::connectionTestWithoutProfiles()
{
    // The second argument is a preset profile, here none. The three texts after it are the
    // selected key's path, name and fingerprint, and an empty path means profile mode.
    TConnectionTestDialog dialog(nullptr, nullptr, "", "", "", m_prompts);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Test SSH Connection"));
    auto *box = Child<QComboBox>(&dialog, "FProfileBox");
    QCOMPARE(box->count(), 1);
    QCOMPARE(box->itemText(0), QStringLiteral("(Custom address)"));
    QCOMPARE(box->currentIndex(), 0);
    QCOMPARE(Child<QLineEdit>(&dialog, "FHostEdit")->text(), QString());
    QCOMPARE(Child<QLineEdit>(&dialog, "FPortEdit")->text(), QStringLiteral("22"));
    QCOMPARE(Child<QLineEdit>(&dialog, "FUserEdit")->text(), QString());
    QCOMPARE(ResultText(&dialog), kReady);
    QCOMPARE(Child<QLabel>(&dialog, "ModeText")->text(), Text(TPlatformText::ConnectionTestProfileMode));
    QVERIFY(!dialog.SelectedKeyMode());
    QCOMPARE(dialog.IdentityFile(), QString());
    // Every caption ends before its box, in whatever font the system gives.
    const QList<QPair<QString, const char *>> rows {{"Saved profile", "FProfileBox"},
                                                    {"Host or IP address", "FHostEdit"},
                                                    {"Port", "FPortEdit"},
                                                    {"Remote user name", "FUserEdit"}};
    for (const auto &row : rows) {
        QLabel *caption = nullptr;
        // Captions are found by their text, as the loop has only that to go by. A renamed caption
        // is reported by the check below with the expected name.
        for (QLabel *label : dialog.findChildren<QLabel *>()) {
            if (label->text() == row.first)
                caption = label;
        }
        QVERIFY2(caption, qPrintable(row.first));
        // Measures the drawn text and not the label's frame, which may be wider than its text. The
        // check of the label's width below makes sure that the text is not cut off.
        const int textRight = caption->x() + caption->fontMetrics().horizontalAdvance(caption->text());
        QVERIFY2(textRight < Child<QWidget>(&dialog, row.second)->x(), qPrintable(row.first));
        QVERIFY(caption->width() >= caption->fontMetrics().horizontalAdvance(caption->text()));
    }
    // Tool output keeps its lines whole, in the fixed-width font.
    auto *result = Child<QPlainTextEdit>(&dialog, "FResult");
    QCOMPARE(result->lineWrapMode(), QPlainTextEdit::NoWrap);
    QVERIFY(DrawsMonospaced(result));
    screenshot(&dialog, "connection-test-ready");
}

// The box has "(Custom address)" at index 0, so Alpha, Beta and Gamma are at 1, 2 and 3.
// "identityUsed" is the public-key path the dialog should settle on.
void ServerDialogsTest::connectionTestSelection_data()
{
    QTest::addColumn<bool>("preset");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("identity");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("shownHost");
    QTest::addColumn<QString>("identityUsed");

    QTest::newRow("no preset: the first profile") << false << ""
                                                  << "" << 0 << "" << 1 << "alpha.example"
                                                  << "/k/id_alpha.pub";
    // Name and host match a saved profile regardless of case, but the box shows the host as the
    // preset wrote it. The path is trimmed, and its ".PUB" already counts as the ending, so no
    // second one is added.
    QTest::newRow("preset, name and host in other case")
        << true << "BETA"
        << "Beta.Example" << 2222 << " /k/id_beta.PUB " << 2 << "Beta.Example"
        << "/k/id_beta.PUB";
    // Beta is saved with port 2222, so the same name and host with port 22 is no match and falls
    // back to the custom entry. The preset's own values and key still apply.
    QTest::newRow("preset with another port") << true << "Beta"
                                              << "beta.example" << 22 << "/k/id_beta" << 0 << "beta.example"
                                              << "/k/id_beta.pub";
    QTest::newRow("preset not saved") << true << "Delta"
                                      << "delta.example" << 22 << "/k/id_delta" << 0 << "delta.example"
                                      << "/k/id_delta.pub";
    // With no key file in the profile the path stays empty: ".pub" must not be added to nothing.
    QTest::newRow("preset without key") << true << "Gamma"
                                        << "gamma.example" << 22 << "" << 3 << "gamma.example"
                                        << "";
}

void ServerDialogsTest::connectionTestSelection()
{
    QFETCH(bool, preset);
    QFETCH(QString, name);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, identity);
    QFETCH(int, index);
    QFETCH(QString, shownHost);
    QFETCH(QString, identityUsed);
    QVERIFY(SaveProfiles({Profile("Alpha", "alpha.example", 22, "alice", "/k/id_alpha"),
                          Profile("Beta", "beta.example", 2222, "bob", "/k/id_beta.PUB"),
                          Profile("Gamma", "gamma.example", 22, "", "")}));
    const THostProfile given = Profile(name, host, port, "preset-user", identity);
    // The pointer decides whether there is a preset. The row without one passes null, although the
    // local profile object exists.
    TConnectionTestDialog dialog(nullptr, preset ? &given : nullptr, "", "", "", m_prompts);
    // Three saved profiles and the custom entry. A preset that is not saved must not add an entry
    // of its own.
    QCOMPARE(Child<QComboBox>(&dialog, "FProfileBox")->count(), 4);
    QCOMPARE(Child<QComboBox>(&dialog, "FProfileBox")->currentIndex(), index);
    QCOMPARE(Child<QLineEdit>(&dialog, "FHostEdit")->text(), shownHost);
    QCOMPARE(Child<QLineEdit>(&dialog, "FPortEdit")->text(), QString::number(preset ? port : 22));
    QCOMPARE(Child<QLineEdit>(&dialog, "FUserEdit")->text(), preset ? QStringLiteral("preset-user") : "alice");
    QCOMPARE(dialog.IdentityFile(), identityUsed);
}

void ServerDialogsTest::connectionTestProfileChange()
{
    QVERIFY(SaveProfiles({Profile("Alpha", "alpha.example", 22, "alice", "/k/id_alpha"),
                          Profile("Beta", "beta.example", 2222, "bob", "/k/id_beta")}));
    {
        TConnectionTestDialog dialog(nullptr, nullptr, "", "", "", m_prompts);
        auto *box = Child<QComboBox>(&dialog, "FProfileBox");
        // Choosing another profile must refill all boxes and switch the key file as well.
        box->setCurrentIndex(2);
        QCOMPARE(Child<QLineEdit>(&dialog, "FHostEdit")->text(), QStringLiteral("beta.example"));
        QCOMPARE(Child<QLineEdit>(&dialog, "FPortEdit")->text(), QStringLiteral("2222"));
        QCOMPARE(Child<QLineEdit>(&dialog, "FUserEdit")->text(), QStringLiteral("bob"));
        QCOMPARE(dialog.IdentityFile(), QStringLiteral("/k/id_beta.pub"));
        // The custom address keeps the boxes but uses the agent.
        box->setCurrentIndex(0);
        QCOMPARE(Child<QLineEdit>(&dialog, "FHostEdit")->text(), QStringLiteral("beta.example"));
        QCOMPARE(Child<QLineEdit>(&dialog, "FUserEdit")->text(), QStringLiteral("bob"));
        QCOMPARE(dialog.IdentityFile(), QString());
    }
    // Selected-key mode: the key stays whatever profile is chosen.
    TConnectionTestDialog dialog(nullptr, nullptr, " /keys/id_selected ", " My key ", " SHA256:abc ", m_prompts);
    QVERIFY(dialog.SelectedKeyMode());
    QCOMPARE(Child<QLabel>(&dialog, "ModeText")->text(),
             QStringLiteral("Selected-key test only: My key. Authentication uses this key's private-key file and never "
                            "opens a shell."));
    // The path given above had blanks around it and no ending. It is trimmed and ".pub" is added.
    QCOMPARE(dialog.IdentityFile(), QStringLiteral("/keys/id_selected.pub"));
    auto *box = Child<QComboBox>(&dialog, "FProfileBox");
    QCOMPARE(box->currentIndex(), 1);
    // The box starts at 1, so each step in 2, 0, 1 is a real change. Setting the index it already
    // has would send no signal and test nothing.
    for (const int index : {2, 0, 1}) {
        box->setCurrentIndex(index);
        QCOMPARE(dialog.IdentityFile(), QStringLiteral("/keys/id_selected.pub"));
    }
    // The address still follows the chosen profile in this mode; only the key is fixed.
    QCOMPARE(Child<QLineEdit>(&dialog, "FHostEdit")->text(), QStringLiteral("alpha.example"));
    screenshot(&dialog, "connection-test-selected-key");
}

void ServerDialogsTest::connectionTestPortChecks_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("port");
    for (const char *button : {"FTestButton", "FVerifyButton", "FAuthButton"}) {
        // Both values just outside the range and an empty box, tried with each of the three
        // commands, make nine rows.
        for (const char *port : {"0", "65536", ""})
            QTest::addRow("%s, port \"%s\"", button, port) << button << port;
    }
}

void ServerDialogsTest::connectionTestPortChecks()
{
    QFETCH(QString, button);
    QFETCH(QString, port);
    TConnectionTestDialog dialog(nullptr, nullptr, "", "", "", m_prompts);
    // Host and user are filled in so that the port is the one thing left to complain about.
    Child<QLineEdit>(&dialog, "FHostEdit")->setText("127.0.0.1");
    Child<QLineEdit>(&dialog, "FUserEdit")->setText("someone");
    Child<QLineEdit>(&dialog, "FPortEdit")->setText(port);
    VANTREL_CLICK(&dialog, button);
    QCOMPARE(m_prompts.shown.size(), 1);
    QCOMPARE(m_prompts.last().kind, QStringLiteral("information"));
    QCOMPARE(m_prompts.last().text, kPortRange);
    // The untouched result box shows that the command stopped before it started a connection.
    QCOMPARE(ResultText(&dialog), kReady);
}

// "peer" says what stands behind the port. A result that ends in "OpenSSH_" is compared as a
// beginning, since the server's version follows it; the others must match in full. An empty
// picture name means no screenshot.
void ServerDialogsTest::connectionTestRunTest_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("peer"); // sshd, silent, closed
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("picture");
    const QString success = QStringLiteral("Connection successful.\n\nThe TCP port accepted a connection.\n\n");
    QTest::newRow("ssh server") << " 127.0.0.1 "
                                << "sshd" << success + "Server banner: SSH-2.0-OpenSSH_"
                                << "connection-test-banner";
    QTest::newRow("silent listener")
        << "127.0.0.1"
        << "silent"
        << success + "No SSH banner arrived during the short read window. The port is reachable, but this alone does "
                     "not prove it is an SSH service."
        << "connection-test-no-banner";
    QTest::newRow("closed port") << "127.0.0.1"
                                 << "closed"
                                 << "Connection failed.\n\nConnection refused"
                                 << "connection-test-refused";
    QTest::newRow("empty host") << "  "
                                << "closed"
                                << "Connection failed.\n\nEnter a host name or IP address."
                                << "";
    // These hosts must be refused by the dialog itself, so the result is the message about the
    // name and not a network error.
    for (const char *host : {"'127.0.0.1'", "127.0.0.1 x", "$(touch pwned)", "-oProxyCommand=x"})
        QTest::addRow("host %s", host) << host << "closed"
                                       << "Connection failed.\n\nEnter a valid host name or IP address."
                                       << "";
}

void ServerDialogsTest::connectionTestRunTest()
{
    QFETCH(QString, host);
    QFETCH(QString, peer);
    QFETCH(QString, result);
    QFETCH(QString, picture);
    // Declared at function level so that it lives until the checks are done, but started only for
    // the silent row.
    LoopbackListener silent;
    // A port with no listener is the default; the two other kinds of peer overwrite it.
    int port = closedLoopbackPort();
    if (peer == "sshd") {
        NEED_SSHD();
        port = m_sshd.port();
    } else if (peer == "silent") {
        QString error;
        // With no bytes to send, the connection is accepted while no banner arrives, which tells
        // an open port apart from an SSH server.
        QVERIFY2(silent.start("127.0.0.1", 0, {QByteArray(), 4000}, error), qPrintable(error));
        port = silent.port();
    }
    TConnectionTestDialog dialog(nullptr, nullptr, "", "", "", m_prompts);
    Child<QLineEdit>(&dialog, "FHostEdit")->setText(host);
    Child<QLineEdit>(&dialog, "FPortEdit")->setText(QString::number(port));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The result is read straight after the click, so the command has to have finished by the time
    // the click returns.
    VANTREL_CLICK(&dialog, "FTestButton");
    QVERIFY2(result.endsWith("OpenSSH_") ? ResultText(&dialog).startsWith(result) : ResultText(&dialog) == result,
             qPrintable(ResultText(&dialog)));
    // The button must be usable again after success and failure alike.
    QVERIFY(Child<QPushButton>(&dialog, "FTestButton")->isEnabled());
    QVERIFY(m_prompts.shown.isEmpty());
    QVERIFY(!QFile::exists(QDir::currentPath() + "/pwned"));
    if (!picture.isEmpty())
        screenshot(&dialog, qPrintable(picture));
}

// Goes from the connection test to the host-key window and back: the address typed in the first
// must arrive trimmed in the second, and trust given there must be in the store afterwards.
void ServerDialogsTest::connectionTestVerify()
{
    NEED_SSHD();
    TConnectionTestDialog dialog(nullptr, nullptr, "", "", "", m_prompts);
    Child<QLineEdit>(&dialog, "FHostEdit")->setText("   ");
    VANTREL_CLICK(&dialog, "FVerifyButton");
    QCOMPARE(m_prompts.last().text, QStringLiteral("Enter a host name or IP address."));

    Child<QLineEdit>(&dialog, "FHostEdit")->setText(" 127.0.0.1");
    Child<QLineEdit>(&dialog, "FPortEdit")->setText(QString::number(m_sshd.port()));
    Child<QLineEdit>(&dialog, "FUserEdit")->setText(" " + m_sshd.userName() + " ");
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The answer for the trust question must be ready before the host-key window opens, because
    // Trust is pressed inside the callback.
    m_prompts.answerYes();
    auto done = AnswerWindow<THostKeyDialog>([&](THostKeyDialog *hostKeys) {
        QCOMPARE(hostKeys->windowTitle(), QStringLiteral("Verify Server Identity - 127.0.0.1"));
        QCOMPARE(Child<QLabel>(hostKeys, "FAccount")->text(),
                 QStringLiteral("Account being verified:  %1@127.0.0.1:%2").arg(m_sshd.userName()).arg(m_sshd.port()));
        // The store is empty for each test, so trust given to this same server by earlier tests
        // does not count here.
        QCOMPARE(hostKeys->TrustState(), THostTrustState::htsNotTrusted);
        VANTREL_CLICK(hostKeys, "FTrustButton");
        QCOMPARE(Child<QLabel>(hostKeys, "FStatus")->text(), kTrusted);
        QTest::keyClick(hostKeys, Qt::Key_Escape);
    });
    VANTREL_CLICK(&dialog, "FVerifyButton");
    QTRY_VERIFY(*done);
    QVERIFY(IsHostTrusted("127.0.0.1", m_sshd.port()));
    // Verifying is not a connection test and must leave the result box as it was.
    QCOMPARE(ResultText(&dialog), kReady);
}

// Combines the source of the key with whether the server accepts it and whether the host is
// trusted. Expected results that end in a blank line are compared as a beginning only, since the
// reason after it is left open.
void ServerDialogsTest::connectionTestAuthentication_data()
{
    QTest::addColumn<QString>("keyFrom"); // profile, agent, selected
    QTest::addColumn<bool>("authorized");
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<QString>("user"); // "@" stands for the test account
    QTest::addColumn<QString>("result");

    // The doubled sentence is intended: the first is the heading, the second begins the detail
    // text.
    const QString success =
        QStringLiteral("Authentication successful.\n\nAuthentication successful. The server accepted a public key.");
    // A key file is named as the selected key; only the agent's keys are the agent's.
    const QString confirm =
        "\"@\". Confirm that the matching public key is in this account's ~/.ssh/authorized_keys file.";
    const QString refused = "Authentication failed.\n\nAuthentication reached the server, but it did not accept the "
                            "selected key for user " +
                            confirm;
    const QString agentRefused =
        QStringLiteral("Authentication failed.\n\n") + Text(TPlatformText::AgentKeyNotAcceptedForUser) + confirm;
    QTest::newRow("key file of the profile") << "profile" << true << true << "@" << success;
    QTest::newRow("agent") << "agent" << true << true << "@" << success;
    QTest::newRow("refused") << "profile" << false << true << "@" << refused;
    QTest::newRow("agent refused") << "agent" << false << true << "@" << agentRefused;
    QTest::newRow("host not trusted")
        << "agent" << true << false << "@"
        << "Authentication failed.\n\nThis host is not trusted yet. Verify its host key first, or connect once with "
           "the normal ssh client.";
    QTest::newRow("selected key") << "selected" << true << true << "@" << success;
    QTest::newRow("selected key refused") << "selected" << false << true << "@" << refused;
    // The key is accepted and the host trusted in these rows, so the odd user name is what must
    // make the login fail.
    for (const char *user : {"o'neil \"x\"", "$(touch pwned)", "-oProxyCommand=touch pwned", "a b"})
        QTest::addRow("user %s", user) << "profile" << true << true << user << "Authentication failed.\n\n";
    QTest::newRow("user of 10,000 characters")
        << "profile" << true << true << QString(10000, 'u') << "Authentication failed.\n\n";
}

void ServerDialogsTest::connectionTestAuthentication()
{
    QFETCH(QString, keyFrom);
    QFETCH(bool, authorized);
    QFETCH(bool, trusted);
    QFETCH(QString, user);
    QFETCH(QString, result);
    NEED_SSHD();
    // The account name is known only while the server runs, so the "@" in the table is replaced
    // here, after NEED_SSHD(). In the result just the quoted form is replaced.
    user.replace("@", m_sshd.userName());
    result.replace("\"@\"", '"' + m_sshd.userName() + '"');

    const QString key = GenerateKey(m_profile->sshFolder(), "id_work", "ed25519", 0, "work@laptop");
    const QString other = GenerateKey(m_profile->sshFolder(), "id_other", "ed25519", 0, "other@laptop");
    QString error;
    // In the refused rows the file holds the other key instead of being empty, so the server has a
    // key to compare and turns this one down.
    QVERIFY2(m_sshd.writeAuthorizedKeys(authorized ? ReadFile(key + ".pub") : ReadFile(other + ".pub"), error),
             qPrintable(error));
    // Skipped for the untrusted row, which begins with an empty store like every other test.
    if (trusted) {
        QStringList records;
        for (const QString &line : m_sshd.hostKeyLines())
            records << hostPattern() + ' ' + line;
        QVERIFY(ReplaceHostTrust("127.0.0.1", m_sshd.port(), records, error));
    }
    AgentFixture agent;
    if (keyFrom == "agent") {
        VANTREL_REQUIRE(agent.start(error), error);
        QCOMPARE(agent.sshAdd({key}), 0);
    }
    // A saved profile for the server, with a key file that is not the one tested in selected-key mode.
    QVERIFY(SaveProfiles({Profile("Fixture", "127.0.0.1", m_sshd.port(), user, keyFrom == "profile" ? key : other)}));
    const QString fingerprint = SshKeygenFingerprint(key + ".pub");
    // Key name and fingerprint are passed to the dialog in every row, but without a path they must
    // not switch it to selected-key mode.
    const bool selected = keyFrom == "selected";
    TConnectionTestDialog dialog(nullptr, nullptr, selected ? key + ".pub" : QString(), "Work key", fingerprint,
                                 m_prompts);
    // The custom entry keeps the address and user filled in from the profile but drops its key
    // file, so that the agent's keys are used.
    if (keyFrom == "agent")
        Child<QComboBox>(&dialog, "FProfileBox")->setCurrentIndex(0);
    QCOMPARE(Child<QLineEdit>(&dialog, "FUserEdit")->text(), user);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    VANTREL_CLICK(&dialog, "FAuthButton");
    const QString shown = ResultText(&dialog);
    // In this mode the dialog adds the key's name and fingerprint, after success and refusal
    // alike.
    if (selected)
        result += "\n\nSelected key: Work key\nFingerprint: " + fingerprint;
    QVERIFY2(result.endsWith("\n\n") ? shown.startsWith(result) : shown == result, qPrintable(shown.left(400)));
    for (const char *button : {"FTestButton", "FVerifyButton", "FAuthButton"})
        QVERIFY(Child<QPushButton>(&dialog, button)->isEnabled());
    QVERIFY(m_prompts.shown.isEmpty());
    QVERIFY(!QFile::exists(QDir::currentPath() + "/pwned"));
    QCOMPARE(dialog.size(), QSize(620, 540));
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    // The picture is named after the first two words of the row: "key file of the profile" gives
    // "key-file" and "user of 10,000 characters" gives "user-of".
    if (tag == "key file of the profile" || tag == "refused" || tag == "selected key refused" ||
        tag == "user of 10,000 characters")
        screenshot(&dialog, qPrintable("connection-test-auth-" + tag.section(' ', 0, 1).replace(' ', '-')));
}

void ServerDialogsTest::connectionTestFromProfiles()
{
    QVERIFY(SaveProfiles({Profile("Alpha", "alpha.example", 22, "alice", "/k/id_alpha"),
                          Profile("Beta", "beta.example", 2200, "bob", "/k/id_beta")}));
    THostProfilesDialog profiles(nullptr, m_prompts);
    profiles.show();
    QVERIFY(QTest::qWaitForWindowExposed(&profiles));
    // Row 1 in the list is Beta. In the connection test it becomes index 2, since the custom entry
    // comes first there.
    Child<QListWidget>(&profiles, "FList")->setCurrentRow(1);
    auto done = AnswerWindow<TConnectionTestDialog>([](TConnectionTestDialog *test) {
        QCOMPARE(Child<QComboBox>(test, "FProfileBox")->currentIndex(), 2);
        QCOMPARE(Child<QLineEdit>(test, "FHostEdit")->text(), QStringLiteral("beta.example"));
        QCOMPARE(Child<QLineEdit>(test, "FPortEdit")->text(), QStringLiteral("2200"));
        QCOMPARE(Child<QLineEdit>(test, "FUserEdit")->text(), QStringLiteral("bob"));
        QVERIFY(!test->SelectedKeyMode());
        QCOMPARE(test->IdentityFile(), QStringLiteral("/k/id_beta.pub"));
        QCOMPARE(ResultText(test), kReady);
        QVERIFY(SaveScreenshot(test, "connection-test-from-profiles"));
        VANTREL_CLICK(test, "CloseButton");
    });
    VANTREL_CLICK(&profiles, "TestButton");
    // The callback's checks count only if the window really opened, which this flag proves.
    QTRY_VERIFY(*done);
}

// ---------------------------------------------------------------------------
// Entries from the other windows

void ServerDialogsTest::keyPropertiesTestsTheKey()
{
    const QString key = GenerateKey(m_profile->sshFolder(), "id_work", "ed25519", 0, "work@laptop");
    std::unique_ptr<TSSHKeyInfo> record;
    QString message;
    QVERIFY(LoadPublicKeyFile(key + ".pub", record, message));
    TKeyPropertiesDialog properties(*record, m_prompts);
    properties.show();
    QVERIFY(QTest::qWaitForWindowExposed(&properties));
    auto done = AnswerWindow<TConnectionTestDialog>([&](TConnectionTestDialog *test) {
        QVERIFY(test->SelectedKeyMode());
        // Location() must come back unchanged: the record was loaded from a ".pub" file, so there
        // is no ending to add.
        QCOMPARE(test->IdentityFile(), record->Location());
        QCOMPARE(Child<QLabel>(test, "ModeText")->text(),
                 "Selected-key test only: " + record->Name() +
                     ". Authentication uses this key's private-key file and never opens a shell.");
        Child<QLineEdit>(test, "FHostEdit")->setText("127.0.0.1");
        Child<QLineEdit>(test, "FUserEdit")->setText("nobody");
        VANTREL_CLICK(test, "FAuthButton");
        QVERIFY(ResultText(test).endsWith("\n\nSelected key: " + record->Name() +
                                          "\nFingerprint: " + record->Fingerprint()));
        test->reject();
    });
    VANTREL_CLICK(&properties, "TestAuthenticationButton");
    QTRY_VERIFY(*done);
    // Closing the connection test must return to the properties window and not close it too.
    QVERIFY(properties.isVisible());
}

// Each row names a menu action or a button by its object name and the class of the dialog it
// should open. Host profiles can be reached in two ways, the connection test in three.
void ServerDialogsTest::mainWindowEntries_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("isAction");
    QTest::addColumn<QString>("window");
    QTest::newRow("Tools > Host Profiles") << "HostProfilesAction" << true << "THostProfilesDialog";
    QTest::newRow("navigation Hosts") << "NavButton11" << false << "THostProfilesDialog";
    QTest::newRow("Tools > Test Connection") << "TestConnectionAction" << true << "TConnectionTestDialog";
    QTest::newRow("command button Test Connection") << "Test ConnectionButton" << false << "TConnectionTestDialog";
    QTest::newRow("navigation Test Connection") << "NavButton12" << false << "TConnectionTestDialog";
}

void ServerDialogsTest::mainWindowEntries()
{
    QFETCH(QString, entry);
    QFETCH(bool, isAction);
    QFETCH(QString, window);
    // Puts a key in the folder, so the main window has one that could wrongly be passed on to the
    // connection test.
    GenerateKey(m_profile->sshFolder(), "id_work", "ed25519");
    TMainForm form(m_prompts);
    const QString shown = ShowMainWindow(form);
    QVERIFY2(shown.isEmpty(), qPrintable(shown));
    // Accepts any dialog and compares the class inside. Waiting for the expected class alone would
    // turn a wrong window into a mere timeout.
    auto done = AnswerWindow<QDialog>([&](QDialog *opened) {
        QCOMPARE(QString::fromLatin1(opened->metaObject()->className()), window);
        if (auto *test = qobject_cast<TConnectionTestDialog *>(opened)) {
            // Profile mode with nothing preset: the selected key is not passed.
            QVERIFY(!test->SelectedKeyMode());
            QCOMPARE(Child<QLabel>(test, "ModeText")->text(), Text(TPlatformText::ConnectionTestProfileMode));
        }
        // Closes the window by code, so that control returns to the main window whichever dialog
        // came up.
        opened->reject();
    });
    if (isAction)
        VANTREL_TRIGGER(&form, entry);
    else
        VANTREL_CLICK(&form, entry);
    QTRY_VERIFY(*done);
    QVERIFY(m_prompts.shown.isEmpty());
}

// Creates the QApplication before the test object runs. The include after it is needed because the
// class with Q_OBJECT is defined in this source file, so its generated code has to be compiled
// here.
QTEST_MAIN(ServerDialogsTest)
#include "tst_server_dialogs.moc"
