#include "DialogFixture.h"
#include "GuiTestSupport.h"
#include "LoopbackListener.h"
#include "ScriptedPrompts.h"
#include "SshdFixture.h"
#include "TestSupport.h"

#include "app/MainForm.h"
#include "dialogs/DeployToLanDialog.h"
#include "dialogs/ServerRunView.h"
#include "keys/DisplayNames.h"
#include "platform/PlatformTexts.h"
#include "servers/HostKeyScan.h"
#include "servers/RemoteRun.h"
#include "servers/TrustStore.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <pwd.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// The sweep probes port 22 of the seed's /24; these tests seed it with a
// loopback address only, inside the suite's own network namespace.
const QString kSeed = QStringLiteral("127.0.0.1");
// One sshd on three addresses; the account is refused on the last one, as if it did not exist there.
const QStringList kSshHosts {QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.10"), QStringLiteral("127.0.0.9")};
const QString kNoAccountHost = QStringLiteral("127.0.0.9");
const QString kMailHost = QStringLiteral("127.0.0.3");   // a service that is not SSH
const QString kSilentHost = QStringLiteral("127.0.0.5"); // accepts, says nothing: every sweep takes a moment
// The rows in address order.
const QStringList kRows {QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.5"),
                         QStringLiteral("127.0.0.9"), QStringLiteral("127.0.0.10")};

} // namespace

class DeployDialogTest : public QObject, protected DialogFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void startsWithKeysMethodsAndUser();
    void startsWithAccountNameWithoutUser();
    void noKeysNotice();
    void sweepListsHostsByAddress();
    void noSeedAddressWarns();
    void deployRefusals_data();
    void deployRefusals();
    void clearedTrustSkipsUnknownHostsWithoutAsking();
    void identityRunAsksOnceForUnknownHostsAndGoesOn();
    void passwordOnlyWhereTheKeyIsRefused();
    void closingDuringSweepWaitsForIt();
    void freeingDuringSweepWaitsForIt();
    void openedFromTheMainWindow();
    void hostileKeyNamesStayText_data();
    void hostileKeyNamesStayText();

private:
    std::unique_ptr<TDeployToLanDialog> makeDialog();
    QTableWidget *hosts(QWidget *dialog) const { return dialog->findChild<QTableWidget *>("FHostList"); }
    QString status(QWidget *dialog) const { return dialog->findChild<QLabel *>("FStatus")->text(); }
    [[nodiscard]] bool sweep(TDeployToLanDialog &dialog);
    int rowOf(QWidget *dialog, const QString &address) const;
    void check(QWidget *dialog, const QStringList &addresses);
    QString result(QWidget *dialog, const QString &address) const;
    void chooseKey(QWidget *dialog, const QString &name);
    void trustAllHosts();
    void resetAuthorizedKeys();

    LoopbackListener m_mail;
    LoopbackListener m_silent;
};

void DeployDialogTest::initTestCase()
{
    makeProfile();
    GenerateKey(m_ssh, "deploy", "ecdsa", 256, "deploy@vantrel");
    QFile::remove(GenerateKey(m_ssh, "lonely", "ed25519", 0, "no private half"));

    m_sshd.setListenAddresses(kSshHosts, 22);
    m_sshd.setExtraConfig("Match LocalAddress " + kNoAccountHost.toLatin1() + "\n    DenyUsers " +
                          m_sshd.userName().toLatin1() + "\n");
    VANTREL_START_SSHD(m_sshd);
    QString error;
    QVERIFY2(acceptAdminKey(error), qPrintable(error));
    QVERIFY2(m_mail.start(kMailHost, 22, {"220 mail.example ESMTP ready\r\n", 3000, 64, 0}, error), qPrintable(error));
    QVERIFY2(m_silent.start(kSilentHost, 22, {"", 3000, 64, 0}, error), qPrintable(error));
}

void DeployDialogTest::cleanupTestCase()
{
    m_silent.stop();
    m_mail.stop();
    m_sshd.stop();
    m_profile.reset();
}

void DeployDialogTest::init()
{
    startTest();
    m_environment->set("USER", "tolvin");
    resetAuthorizedKeys();
}

void DeployDialogTest::cleanup()
{
    endTest();
}

std::unique_ptr<TDeployToLanDialog> DeployDialogTest::makeDialog()
{
    auto dialog = std::make_unique<TDeployToLanDialog>(
        nullptr, [] { return kSeed; }, m_prompts);
    dialog->show();
    return dialog;
}

bool DeployDialogTest::sweep(TDeployToLanDialog &dialog)
{
    const QString why = ClickWidget(&dialog, "FScanButton");
    if (!why.isEmpty()) {
        qWarning("%s", qPrintable(why));
        return false;
    }
    if (!dialog.IsScanning()) {
        qWarning("no sweep started");
        return false;
    }
    QDeadlineTimer deadline(30000);
    while (dialog.IsScanning() && !deadline.hasExpired())
        QTest::qWait(20);
    return !dialog.IsScanning();
}

int DeployDialogTest::rowOf(QWidget *dialog, const QString &address) const
{
    QTableWidget *list = hosts(dialog);
    for (int row = 0; row < list->rowCount(); ++row) {
        if (list->item(row, 0)->text() == address)
            return row;
    }
    return -1;
}

void DeployDialogTest::check(QWidget *dialog, const QStringList &addresses)
{
    for (const QString &address : addresses) {
        const int row = rowOf(dialog, address);
        QVERIFY2(row >= 0, qPrintable(address));
        hosts(dialog)->item(row, 0)->setCheckState(Qt::Checked);
    }
}

QString DeployDialogTest::result(QWidget *dialog, const QString &address) const
{
    const int row = rowOf(dialog, address);
    return row < 0 ? QStringLiteral("(no row)") : hosts(dialog)->item(row, 2)->text();
}

void DeployDialogTest::chooseKey(QWidget *dialog, const QString &name)
{
    auto *box = dialog->findChild<QComboBox *>("FKeyBox");
    const int index = box->findText(name, Qt::MatchStartsWith);
    QVERIFY2(index >= 0, qPrintable(name));
    box->setCurrentIndex(index);
}

void DeployDialogTest::trustAllHosts()
{
    for (const QString &host : kSshHosts) {
        QString message;
        QVERIFY2(TrustServerKeys(host, 22, message), qPrintable(message));
    }
}

void DeployDialogTest::resetAuthorizedKeys()
{
    QString error;
    QVERIFY2(m_sshd.writeAuthorizedKeys(QByteArray(), error), qPrintable(error));
}

void DeployDialogTest::startsWithKeysMethodsAndUser()
{
    auto dialog = makeDialog();
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Deploy Key Across the LAN"));
    QCOMPARE(dialog->findChild<QLineEdit *>("FUserEdit")->text(), QStringLiteral("tolvin"));
    QCOMPARE(dialog->findChild<QLineEdit *>("FPortEdit")->text(), QStringLiteral("22"));
    QVERIFY(dialog->findChild<QCheckBox *>("FAcceptUnknown")->isChecked());
    QCOMPARE(dialog->findChild<QLineEdit *>("FPasswordEdit")->echoMode(), QLineEdit::Password);
    QCOMPARE(status(dialog.get()), QStringLiteral("Not scanned yet."));
    QVERIFY(!dialog->findChild<QPushButton *>("FDeployButton")->isEnabled());
    QVERIFY(!dialog->findChild<QPushButton *>("FCheckOpenSSHButton")->isEnabled());
    QCOMPARE(hosts(dialog.get())->rowCount(), 0);

    // Every key is offered; the first is chosen and its fingerprint shown.
    auto *keys = dialog->findChild<QComboBox *>("FKeyBox");
    QCOMPARE(keys->count(), 3);
    QVERIFY(keys->findText("lonely  (ED25519)") >= 0);
    QVERIFY(keys->findText("deploy  (ECDSA)") >= 0);
    QCOMPARE(keys->currentIndex(), 0);
    const QString firstName = keys->currentText().section("  (", 0, 0);
    QCOMPARE(dialog->findChild<QLabel *>("FLocationLabel")->text(),
             SshKeygenFingerprint(m_ssh + "/" + firstName + ".pub"));

    // The agent first, then every key that has its private half; the agent is chosen: the key
    // being deployed is not on the hosts yet, so it cannot be what signs in.
    auto *methods = dialog->findChild<QComboBox *>("FMethodBox");
    QCOMPARE(methods->itemText(0), Text(TPlatformText::AgentSignInMethod));
    QStringList keyMethods;
    for (int i = 1; i < methods->count(); ++i)
        keyMethods << methods->itemText(i);
    keyMethods.sort();
    QCOMPARE(keyMethods, (QStringList {"admin  (" + SshKeygenFingerprint(m_ssh + "/admin.pub") + ")",
                                       "deploy  (" + SshKeygenFingerprint(m_ssh + "/deploy.pub") + ")"}));
    QCOMPARE(methods->currentIndex(), 0);

    // Choosing another key changes the fingerprint line, not the method...
    QVERIFY(ChooseSignInMethod(dialog.get(), "deploy"));
    chooseKey(dialog.get(), "lonely");
    QCOMPARE(dialog->findChild<QLabel *>("FLocationLabel")->text(), SshKeygenFingerprint(m_ssh + "/lonely.pub"));
    QCOMPARE(methods->currentText().section("  (", 0, 0), QStringLiteral("deploy"));
    // ...unless the key chosen to deploy is the one chosen to sign in with.
    chooseKey(dialog.get(), "deploy");
    QCOMPARE(methods->currentIndex(), 0);
    QVERIFY(SaveScreenshot(dialog.get(), "deploy-not-scanned"));
}

void DeployDialogTest::startsWithAccountNameWithoutUser()
{
    m_environment->unset("USER");
    auto dialog = makeDialog();
    const passwd *account = ::getpwuid(::geteuid());
    QVERIFY(account);
    QCOMPARE(dialog->findChild<QLineEdit *>("FUserEdit")->text(), QString::fromLocal8Bit(account->pw_name));
}

void DeployDialogTest::noKeysNotice()
{
    IsolatedProfile empty;
    TDeployToLanDialog dialog(
        nullptr, [] { return kSeed; }, m_prompts);
    QCOMPARE(dialog.findChild<QComboBox *>("FKeyBox")->count(), 0);
    QCOMPARE(dialog.findChild<QLabel *>("FLocationLabel")->text(),
             "No public keys in " + empty.root() + "/.ssh - generate one first.");
    QCOMPARE(dialog.findChild<QComboBox *>("FMethodBox")->count(), 1);
    QVERIFY(!dialog.findChild<QPushButton *>("FDeployButton")->isEnabled());
}

void DeployDialogTest::sweepListsHostsByAddress()
{
    // A dropbear server for this test only: its banner counts as OpenSSH-like in any letter case.
    LoopbackListener dropbear;
    QString error;
    QVERIFY2(dropbear.start("127.0.0.4", 22, {"SSH-2.0-DropBear_2022.83\r\n", 3000, 64, 0}, error), qPrintable(error));

    // A banner with bytes that are not UTF-8 and a right-to-left override.
    LoopbackListener tricky;
    QVERIFY2(
        tricky.start("127.0.0.11", 22,
                     {QByteArray("SSH-2.0-Tricky\xff\xfe_") + QString(QChar(0x202E)).toUtf8() + "1.0\r\n", 3000, 64, 0},
                     error),
        qPrintable(error));

    auto dialog = makeDialog();
    QVERIFY(sweep(*dialog));
    QTableWidget *list = hosts(dialog.get());
    QStringList rows;
    for (int row = 0; row < list->rowCount(); ++row)
        rows << list->item(row, 0)->text();
    // By address: .9 before .10 before .11.
    QStringList expected = kRows;
    expected.insert(2, "127.0.0.4");
    expected << "127.0.0.11";
    QCOMPARE(rows, expected);
    // Shown escaped, as vantrel-cli sweep shows it; nothing of it reorders the row.
    QCOMPARE(list->item(rowOf(dialog.get(), "127.0.0.11"), 1)->text(), QStringLiteral("Tricky\\377\\376_\\u202E1.0"));
    tricky.stop();
    for (int row = 0; row < list->rowCount(); ++row) {
        QCOMPARE(list->item(row, 0)->checkState(), Qt::Unchecked);
        QCOMPARE(list->item(row, 2)->text(), QStringLiteral("Not deployed"));
    }
    QVERIFY(list->item(rowOf(dialog.get(), "127.0.0.2"), 1)->text().startsWith("OpenSSH_"));
    QCOMPARE(list->item(rowOf(dialog.get(), kMailHost), 1)->text(), QStringLiteral("220 mail.example ESMTP ready"));
    QCOMPARE(list->item(rowOf(dialog.get(), kSilentHost), 1)->text(), QStringLiteral("SSH (no banner)"));
    QCOMPARE(status(dialog.get()),
             QStringLiteral("7 SSH host(s) found. Nothing is checked - select the hosts to deploy to."));
    QVERIFY(!dialog->findChild<QPushButton *>("FDeployButton")->isEnabled());
    QVERIFY(dialog->findChild<QPushButton *>("FScanButton")->isEnabled());
    QVERIFY(dialog->findChild<QPushButton *>("FCheckOpenSSHButton")->isEnabled());
    QVERIFY(SaveScreenshot(dialog.get(), "deploy-listed"));
    // Widened, the header band follows the width: no grey strip at its right.
    dialog->resize(1300, 700);
    QCOMPARE(dialog->findChild<QWidget *>("Header")->width(), 1300);
    QVERIFY(SaveScreenshot(dialog.get(), "deploy-widened"));
    dialog->resize(980, 600);

    // One row checked by hand.
    check(dialog.get(), {kMailHost});
    QVERIFY(dialog->findChild<QPushButton *>("FDeployButton")->isEnabled());
    QCOMPARE(status(dialog.get()), QStringLiteral("7 host(s) listed, 1 checked."));

    // The OpenSSH-like rows, and nothing else (the mail row is unchecked again).
    VANTREL_CLICK(dialog.get(), "FCheckOpenSSHButton");
    QStringList checked;
    for (int row = 0; row < list->rowCount(); ++row) {
        if (list->item(row, 0)->checkState() == Qt::Checked)
            checked << list->item(row, 0)->text();
    }
    QCOMPARE(checked, (QStringList {"127.0.0.2", "127.0.0.4", "127.0.0.9", "127.0.0.10"}));
    QCOMPARE(status(dialog.get()), QStringLiteral("7 host(s) listed, 4 checked."));
    QVERIFY(SaveScreenshot(dialog.get(), "deploy-checked"));

    // A new sweep replaces the rows and their marks.
    dropbear.stop();
    QVERIFY(sweep(*dialog));
    QCOMPARE(list->rowCount(), kRows.size());
    QCOMPARE(list->item(0, 0)->checkState(), Qt::Unchecked);
    QVERIFY(!dialog->findChild<QPushButton *>("FDeployButton")->isEnabled());
}

void DeployDialogTest::noSeedAddressWarns()
{
    TDeployToLanDialog dialog(
        nullptr, [] { return QString(); }, m_prompts);
    dialog.show();
    VANTREL_CLICK(&dialog, "FScanButton");
    QCOMPARE(m_prompts.last().kind, QStringLiteral("warning"));
    QCOMPARE(m_prompts.last().text, QStringLiteral("No usable local IPv4 address was found."));
    QVERIFY(!dialog.IsScanning());
    QCOMPARE(status(&dialog), QStringLiteral("Not scanned yet."));
    QVERIFY(dialog.findChild<QPushButton *>("FScanButton")->isEnabled());
}

void DeployDialogTest::deployRefusals_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("checkOne");
    QTest::addColumn<QString>("warning");
    QTest::newRow("no user") << "  "
                             << "x" << false << "Enter the remote user name.";
    QTest::newRow("port not a number") << "tolvin"
                                       << "twenty" << true << "Enter a TCP port between 1 and 65535.";
    QTest::newRow("port zero") << "tolvin"
                               << "0" << true << "Enter a TCP port between 1 and 65535.";
    QTest::newRow("port too big") << "tolvin"
                                  << "65536" << true << "Enter a TCP port between 1 and 65535.";
    QTest::newRow("nothing checked") << "tolvin"
                                     << " 22 " << false << "Check at least one host.";
}

void DeployDialogTest::deployRefusals()
{
    QFETCH(QString, user);
    QFETCH(QString, port);
    QFETCH(bool, checkOne);
    QFETCH(QString, warning);
    auto dialog = makeDialog();
    QVERIFY(sweep(*dialog));
    if (checkOne)
        check(dialog.get(), {"127.0.0.2"});
    dialog->findChild<QLineEdit *>("FUserEdit")->setText(user);
    dialog->findChild<QLineEdit *>("FPortEdit")->setText(port);
    m_prompts.clear();
    dialog->DeployClick();
    QCOMPARE(m_prompts.shown.size(), 1);
    QCOMPARE(m_prompts.last().kind, QStringLiteral("warning"));
    QCOMPARE(m_prompts.last().text, warning);
    QCOMPARE(result(dialog.get(), "127.0.0.2"), QStringLiteral("Not deployed"));
    QCOMPARE(ReadFile(m_sshd.authorizedKeysPath()), QByteArray());
}

void DeployDialogTest::clearedTrustSkipsUnknownHostsWithoutAsking()
{
    auto dialog = makeDialog();
    QVERIFY(sweep(*dialog));
    chooseKey(dialog.get(), "deploy");
    QVERIFY(ChooseSignInMethod(dialog.get(), "admin"));
    dialog->findChild<QLineEdit *>("FUserEdit")->setText(m_sshd.userName());
    dialog->findChild<QCheckBox *>("FAcceptUnknown")->setChecked(false);
    check(dialog.get(), kSshHosts);
    m_prompts.answerYes();
    VANTREL_CLICK(dialog.get(), "FDeployButton");
    // The one question before the run, none per host.
    QCOMPARE(m_prompts.shown.size(), 1);
    QCOMPARE(m_prompts.last().kind, QStringLiteral("confirm"));
    QCOMPARE(m_prompts.last().text, "Deploy \"deploy\" to 3 host(s) as " + m_sshd.userName() +
                                        "?\r\n\r\n"
                                        "Each host is verified afterwards by authenticating with this key.");
    for (const QString &host : kSshHosts)
        QCOMPARE(result(dialog.get(), host), QStringLiteral("Skipped - host key not trusted"));
    QCOMPARE(result(dialog.get(), kMailHost), QStringLiteral("Not deployed"));
    QCOMPARE(status(dialog.get()), QStringLiteral("Deployment finished."));
    QVERIFY(!QFile::exists(TrustStorePath()));
    QCOMPARE(ReadFile(m_sshd.authorizedKeysPath()), QByteArray());
    QVERIFY(dialog->findChild<QPushButton *>("FDeployButton")->isEnabled());
    QVERIFY(dialog->findChild<QPushButton *>("FCloseButton")->isEnabled());
    QVERIFY(dialog->findChild<QPushButton *>("FScanButton")->isEnabled());
}

void DeployDialogTest::identityRunAsksOnceForUnknownHostsAndGoesOn()
{
    auto dialog = makeDialog();
    QVERIFY(sweep(*dialog));
    chooseKey(dialog.get(), "deploy");
    QVERIFY(ChooseSignInMethod(dialog.get(), "admin"));
    dialog->findChild<QLineEdit *>("FUserEdit")->setText(" " + m_sshd.userName() + " ");
    check(dialog.get(), kSshHosts);
    // Deploy; then one list of the unknown hosts in row order, of which .9 and .10 are accepted.
    m_prompts.answerYes();
    m_prompts.answerChoice({1, 2});
    // The progress bar as each run starts: taken from the run's own signal, since
    // a run may be over before the event loop's next pass.
    auto *bar = dialog->findChild<QProgressBar *>("FRunProgress");
    QStringList started;
    connect(dialog->findChild<TServerRunView *>(), &TServerRunView::RunningChanged, this, [&](bool running) {
        if (running)
            started << (bar->isVisible() ? bar->text() : QStringLiteral("(no progress bar)"));
    });
    {
        // The Cancel button beside the progress bar while the hosts are worked on.
        const EachEventLoopPass watch(
            [&] { QVERIFY(!bar->isVisible() || dialog->findChild<QPushButton *>("FRunCancelButton")->isVisible()); });
        VANTREL_CLICK(dialog.get(), "FDeployButton");
    }
    // Reading the three host keys, then installing on the three hosts.
    QCOMPARE(started, QStringList({"0 of 3 servers", "0 of 3 servers"}));

    QCOMPARE(m_prompts.shown.size(), 2);
    QCOMPARE(m_prompts.shown[1].kind, QStringLiteral("choose"));
    QCOMPARE(m_prompts.shown[1].text,
             QStringLiteral("3 host(s) are not known yet. Check each host key to accept and remember from now on; "
                            "the hosts left unchecked are skipped."));
    QStringList records;
    QString message;
    QVERIFY(ScanHostKeys("127.0.0.10", 22, records, message));
    // The servers' keys with their fingerprints, in whatever order ssh-keyscan printed them this time.
    const QStringList items = m_prompts.lastChoiceItems;
    QCOMPARE(items.size(), 3);
    QVERIFY(items[0].startsWith("127.0.0.2\r\n"));
    QVERIFY(items[1].startsWith("127.0.0.9\r\n"));
    QVERIFY(items[2].startsWith("127.0.0.10\r\n"));
    QCOMPARE(records.size(), 3);
    for (const QString &record : records)
        QVERIFY(items[2].contains(FormatTrustFingerprints({record})));

    QCOMPARE(result(dialog.get(), "127.0.0.10"), QStringLiteral("Installed and verified"));
    QCOMPARE(result(dialog.get(), "127.0.0.2"), QStringLiteral("Skipped - host key not trusted"));
    // Signed in with a key file: the file is what the server refused.
    QCOMPARE(result(dialog.get(), kNoAccountHost), "Failed - " + RemoteTexts::KeyFileNotAccepted);
    QCOMPARE(status(dialog.get()), QStringLiteral("Deployment finished."));
    QVERIFY(IsHostTrusted("127.0.0.10", 22));
    QVERIFY(!IsHostTrusted("127.0.0.2", 22));
    QVERIFY(IsHostTrusted(kNoAccountHost, 22));
    QCOMPARE(QString::fromUtf8(ReadFile(m_sshd.authorizedKeysPath())), keyLine("deploy") + "\n");
    QVERIFY(SaveScreenshot(dialog.get(), "deploy-finished-identity"));

    // Trust now known: a second run asks nothing per host and finds the key already there.
    m_prompts.clear();
    m_prompts.answerYes();
    VANTREL_CLICK(dialog.get(), "FDeployButton");
    QCOMPARE(m_prompts.shown.size(), 2); // the run's question and the list of the one still unknown host
    QCOMPARE(m_prompts.lastChoiceItems.size(), 1);
    QCOMPARE(result(dialog.get(), "127.0.0.10"), QStringLiteral("Installed and verified"));
    QCOMPARE(result(dialog.get(), "127.0.0.2"), QStringLiteral("Skipped - host key not trusted"));
}

void DeployDialogTest::passwordOnlyWhereTheKeyIsRefused()
{
    trustAllHosts();
    auto dialog = makeDialog();
    QVERIFY(sweep(*dialog));
    chooseKey(dialog.get(), "deploy");
    // The agent entry, and there is no agent: every host refuses the sign-in, so the password is used.
    dialog->findChild<QComboBox *>("FMethodBox")->setCurrentIndex(0);
    dialog->findChild<QLineEdit *>("FUserEdit")->setText(m_sshd.userName());
    dialog->findChild<QLineEdit *>("FPasswordEdit")->setText(m_sshd.password());
    check(dialog.get(), kSshHosts);
    m_prompts.answerYes();
    VANTREL_CLICK(dialog.get(), "FDeployButton");
    QCOMPARE(m_prompts.shown.size(), 1); // every host trusted: no question per host
    QCOMPARE(result(dialog.get(), "127.0.0.10"), QStringLiteral("Installed and verified"));
    QCOMPARE(result(dialog.get(), "127.0.0.2"), QStringLiteral("Installed and verified"));
    QCOMPARE(result(dialog.get(), kNoAccountHost),
             "Failed - The server rejected the password for user \"" + m_sshd.userName() + "\".");
    QCOMPARE(QString::fromUtf8(ReadFile(m_sshd.authorizedKeysPath())), keyLine("deploy") + "\n");
    // The password appears nowhere in the window and left no trace in the environment.
    for (int row = 0; row < hosts(dialog.get())->rowCount(); ++row)
        QVERIFY(!hosts(dialog.get())->item(row, 2)->text().contains(m_sshd.password()));
    QVERIFY(!qEnvironmentVariableIsSet("VANTREL_PASSWORD"));
    QVERIFY(SaveScreenshot(dialog.get(), "deploy-finished-password"));

    // A key that signs in comes first: a wrong password is never even tried where it works.
    resetAuthorizedKeys();
    QVERIFY(ChooseSignInMethod(dialog.get(), "admin"));
    dialog->findChild<QLineEdit *>("FPasswordEdit")->setText("not the password");
    m_prompts.answerYes();
    VANTREL_CLICK(dialog.get(), "FDeployButton");
    QCOMPARE(result(dialog.get(), "127.0.0.2"), QStringLiteral("Installed and verified"));
    QCOMPARE(result(dialog.get(), "127.0.0.10"), QStringLiteral("Installed and verified"));
    QCOMPARE(QString::fromUtf8(ReadFile(m_sshd.authorizedKeysPath())), keyLine("deploy") + "\n");
    // Where the key is refused, the password is what is tried, and what failed.
    QCOMPARE(result(dialog.get(), kNoAccountHost),
             "Failed - The server rejected the password for user \"" + m_sshd.userName() + "\".");

    // A password of blanks counts as none: the key's refusal is the result.
    resetAuthorizedKeys();
    dialog->findChild<QLineEdit *>("FPasswordEdit")->setText("   ");
    m_prompts.answerYes();
    VANTREL_CLICK(dialog.get(), "FDeployButton");
    QCOMPARE(result(dialog.get(), "127.0.0.2"), QStringLiteral("Installed and verified"));
    QCOMPARE(result(dialog.get(), kNoAccountHost), "Failed - " + RemoteTexts::KeyFileNotAccepted);
}

void DeployDialogTest::closingDuringSweepWaitsForIt()
{
    QPointer<TDeployToLanDialog> seen;
    bool scanningAtClose = false;
    const auto answered = AnswerModal([&](QWidget *modal) {
        seen = qobject_cast<TDeployToLanDialog *>(modal);
        QVERIFY(seen);
        QTest::mouseClick(modal->findChild<QPushButton *>("FScanButton"), Qt::LeftButton);
        scanningAtClose = seen->IsScanning();
        QTest::mouseClick(modal->findChild<QPushButton *>("FCloseButton"), Qt::LeftButton);
        // Back here only once the sweep has ended: its rows are in, the window closed.
        QVERIFY(!seen->IsScanning());
        QCOMPARE(hosts(modal)->rowCount(), kRows.size());
        QVERIFY(!modal->isVisible());
    });
    ShowDeployToLanDialog(
        nullptr, [] { return kSeed; }, m_prompts);
    QTRY_VERIFY(*answered);
    QVERIFY(scanningAtClose);
    QVERIFY(seen.isNull()); // freed when it closed
}

void DeployDialogTest::freeingDuringSweepWaitsForIt()
{
    auto dialog = makeDialog();
    VANTREL_CLICK(dialog.get(), "FScanButton");
    QVERIFY(dialog->IsScanning());
    // Esc while the sweep runs: the window waits, painted, then closes.
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(hosts(dialog.get())->rowCount(), kRows.size());
    // And freed at once after a new sweep started: the destructor waits, no completion touches freed memory.
    dialog->show();
    VANTREL_CLICK(dialog.get(), "FScanButton");
    QVERIFY(dialog->IsScanning());
    dialog.reset();
    QCoreApplication::processEvents();
}

void DeployDialogTest::openedFromTheMainWindow()
{
    TMainForm form(m_prompts);
    form.show();
    const auto answered = AnswerModal([&](QWidget *modal) {
        QVERIFY(qobject_cast<TDeployToLanDialog *>(modal));
        QCOMPARE(modal->parentWidget(), &form);
        // Never swept from here: the window's own seed is this machine's real address.
        QCOMPARE(hosts(modal)->rowCount(), 0);
        VANTREL_CLICK(modal, "FCloseButton");
    });
    // No selection is needed.
    VANTREL_TRIGGER(&form, "DeployKeyAction");
    QTRY_VERIFY(*answered);
    QVERIFY(m_prompts.shown.isEmpty());
}

void DeployDialogTest::hostileKeyNamesStayText_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("storedName");
    QTest::addColumn<QString>("questionStart");
    QTest::newRow("file name") << "x\"$(touch pwned)`touch pwned2`;\nrm -rf ~" << QString()
                               << "Deploy \"x\"$(touch pwned)`touch pwned2`; rm -rf ~\" to 1 host(s) as tolvin?";
    QTest::newRow("stored name") << "long"
                                 << "';touch pwned;' " + QString(10000, 'k') << "Deploy \"';touch pwned;' kkk";
}

void DeployDialogTest::hostileKeyNamesStayText()
{
    QFETCH(QString, fileName);
    QFETCH(QString, storedName);
    QFETCH(QString, questionStart);
    const QString privateKey = GenerateKey(m_profile->root(), "hostile", "ed25519", 0, "$(touch pwned) `id`");
    const QString publicKey = m_ssh + "/" + fileName + ".pub";
    QVERIFY(QFile::rename(privateKey + ".pub", publicKey));
    const auto removeKey = qScopeGuard([&] {
        QFile::remove(publicKey);
        QFile::remove(privateKey);
        QFile::remove(DisplayNameStorePath());
    });
    QString message;
    if (!storedName.isEmpty())
        QVERIFY2(SaveDisplayName(SshKeygenFingerprint(publicKey), storedName, message), qPrintable(message));

    auto dialog = makeDialog();
    QVERIFY(sweep(*dialog));
    chooseKey(dialog.get(), storedName.isEmpty() ? fileName.left(9) : storedName.left(9));
    check(dialog.get(), {"127.0.0.2"});
    m_prompts.answerYes(false);
    VANTREL_CLICK(dialog.get(), "FDeployButton");
    const QString question = m_prompts.last().text;
    QVERIFY2(question.startsWith(questionStart), qPrintable(question.left(300)));
    // Short lines only: a long name is cut in the middle, a line break in it is gone.
    const QStringList lines = question.split("\r\n");
    QCOMPARE(lines.size(), 3);
    for (const QString &line : lines)
        QVERIFY2(line.size() < 200, qPrintable(line.left(300)));
    QCOMPARE(result(dialog.get(), "127.0.0.2"), QStringLiteral("Not deployed"));
    QVERIFY(SaveScreenshot(dialog.get(), "deploy-hostile-name"));
    QVERIFY(!QFile::exists(QDir::currentPath() + "/pwned"));
    QVERIFY(!QFile::exists(m_profile->root() + "/pwned"));
}

QTEST_MAIN(DeployDialogTest)
#include "tst_deploy_dialog.moc"
