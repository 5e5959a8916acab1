/*
 * Shows one key with its properties and public text, and finds out on which servers it signs in.
 * The server tab is filled from the recorded locations of the key's fingerprint and from runs, in
 * which FRun is given a step for one server and handlers for the results. Check Now goes over the
 * listed rows and Find on Saved Hosts over the profiles. Both end by setting FSummary, which can
 * word the status line again with fewer skipped servers once VerifyServerClick has made one
 * trusted. FPrivateKey is looked up once at the start, and without it neither run is possible.
 */
#include "KeyPropertiesDialog.h"

#include "ConnectionTestDialog.h"
#include "ServerDialogParts.h"
#include "ServerResultList.h"
#include "ServerRunView.h"
#include "keys/KeyDiscovery.h"
#include "servers/HostProfiles.h"
#include "servers/KeyAuthentication.h"
#include "servers/KeyFinding.h"
#include "servers/KeyLocationTexts.h"
#include "servers/KeyLocations.h"
#include "servers/RemoteRun.h"
#include "servers/SshOptions.h"
#include "servers/TrustStore.h"
#include "widgets/BusyState.h"
#include "widgets/DesktopNotifications.h"
#include "widgets/FormParts.h"
#include "widgets/Prompts.h"
#include "widgets/Resources.h"
#include "widgets/Theme.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <algorithm>

namespace {

// The window as it first was, 650 x 430, with the tabs of the key's servers,
// health and certificate added below the preview.
constexpr int kWidth = 650;
constexpr int kHeight = 700;
constexpr int kTabsTop = 356;
constexpr int kHeaderHeight = 56;
constexpr int kBarHeight = 54;

const QString kSkippedUntrusted = QStringLiteral("Skipped - host key not trusted");

// The text begins with a blank and is empty for zero, so the summaries can append it without a
// test of their own. CancelledText works the same way.
QString SkippedText(int ASkipped)
{
    return ASkipped > 0 ? QStringLiteral(" %1 skipped - host key not trusted.").arg(ASkipped) : QString();
}

QString CancelledText(int ACancelled)
{
    return ACancelled > 0 ? QStringLiteral(" %1 cancelled.").arg(ACancelled) : QString();
}

} // namespace

TKeyPropertiesDialog::TKeyPropertiesDialog(const TSSHKeyInfo &AKey, TPrompts &prompts, QWidget *AOwner)
    : QDialog(AOwner)
    , FKey(AKey)
    , FPrompts(prompts)
{
    EnsureResources();
    setWindowTitle(FKey.Name() + QStringLiteral(" - Key Properties"));
    setFixedSize(kWidth, kHeight);
    // Looked up before the tabs are built, because LoadServers and UpdateServerButtons decide by
    // it. An empty path means that the window shows the key but cannot try it on a server.
    FPrivateKey = ExistingPrivateKeyFile(FKey);
    ApplyUIFont(this, 9);

    MakeHeaderBand(this, QStringLiteral("Key Properties"), 56, 15);

    auto *bar = MakeButtonBar(this, kBarHeight);
    FCloseButton = MakeButton(bar, QStringLiteral("Close"), QRect(548, 12, 86, 28), QStringLiteral("CloseButton"));
    // Enter closes the window unless another button has the focus.
    FCloseButton->setDefault(true);
    connect(FCloseButton, &QPushButton::clicked, this, &QDialog::accept);
    auto *copyKey = MakeButton(bar, QStringLiteral("Copy Public Key"), QRect(18, 12, 128, 28),
                               QStringLiteral("CopyPublicKeyButton"));
    connect(copyKey, &QPushButton::clicked, this, &TKeyPropertiesDialog::CopyPublicKeyClick);
    auto *copyFingerprint = MakeButton(bar, QStringLiteral("Copy Fingerprint"), QRect(154, 12, 128, 28),
                                       QStringLiteral("CopyFingerprintButton"));
    connect(copyFingerprint, &QPushButton::clicked, this, &TKeyPropertiesDialog::CopyFingerprintClick);
    FTestButton = MakeButton(bar, QStringLiteral("Test Authentication..."), QRect(290, 12, 156, 28),
                             QStringLiteral("TestAuthenticationButton"));
    connect(FTestButton, &QPushButton::clicked, this, &TKeyPropertiesDialog::TestAuthenticationClick);

    auto *content = new QFrame(this);
    content->setObjectName(QStringLiteral("Content"));
    // The content fills what the header and the button bar leave: 700 - 56 - 54 = 590 pixels.
    // Positions inside it count from its own top edge, not from that of the window.
    content->setGeometry(0, kHeaderHeight, kWidth, kHeight - kHeaderHeight - kBarHeight);
    SetBackground(content, Qt::white);

    auto *picture = MakeLabel(content, QString(), QRect(26, 22, 96, 166), QStringLiteral("Picture"));
    picture->setAlignment(Qt::AlignCenter);
    picture->setPixmap(QPixmap(QStringLiteral(":/KEY_PROPERTIES")));

    auto *name = MakeLabel(content, FKey.Name(), QRect(150, 24, 450, 28), QStringLiteral("NameLabel"));
    StyleLabel(name, 13, true);
    auto *kind = MakeLabel(content, FKey.KindText() + QStringLiteral("  ") + FKey.Strength(), QRect(150, 52, 450, 20),
                           QStringLiteral("KindLabel"));
    StyleLabel(kind, 0, false, Theme::SubtleText);
    // A file no key could be read from has no fingerprint: the reason stands in its place.
    AddPropertyRow(content, QStringLiteral("Fingerprint"),
                   FKey.IsReadable() ? FKey.Fingerprint() : QStringLiteral("(none) ") + FKey.Problem(), 88);
    AddPropertyRow(content, QStringLiteral("Comment"), FKey.Comment(), 116);
    AddPropertyRow(content, QStringLiteral("Location"), FKey.Location(), 144);
    AddPropertyRow(content, QStringLiteral("Status"), FKey.Status(), 172);

    MakeFieldLabel(content, QStringLiteral("Public-key preview"), QRect(24, 214, 400, 20));
    // Offered only for a file in the RFC 4716 form, the one that ConvertClick rewrites.
    if (FKey.Format() == TKeyFileFormat::kffRfc4716) {
        auto *convert = MakeButton(content, QStringLiteral("Convert to OpenSSH format"), QRect(444, 206, 180, 28),
                                   QStringLiteral("ConvertButton"));
        // The text plus 24 pixels of margin must fit. If it does not, the button grows to the left
        // and its right edge stays at 624, in line with the preview: a need of 210 pixels puts the
        // left edge at 414.
        const int needed = convert->fontMetrics().horizontalAdvance(convert->text()) + 24;
        if (needed > convert->width())
            convert->setGeometry(624 - needed, 206, needed, 28);
        connect(convert, &QPushButton::clicked, this, &TKeyPropertiesDialog::ConvertClick);
    }
    auto *preview = new QPlainTextEdit(FKey.PublicKey(), content);
    preview->setObjectName(QStringLiteral("PublicKeyMemo"));
    preview->setGeometry(24, 238, 600, 76);
    preview->setReadOnly(true);
    // The key is one long line; wrapped, it would look like several.
    preview->setLineWrapMode(QPlainTextEdit::NoWrap);
    ApplyFixedFont(preview, 9);
    auto *note =
        MakeLabel(content, QStringLiteral("Public-key data only - no private-key material is displayed or accessed."),
                  QRect(24, 326, 600, 20));
    StyleLabel(note, 0, false, Theme::SubtleText);

    FTabs = new QTabWidget(content);
    FTabs->setObjectName(QStringLiteral("FPropertyTabs"));
    // With the content 590 pixels high, the tabs get 590 - 356 - 8 = 226, and 8 pixels stay free
    // below them.
    FTabs->setGeometry(24, kTabsTop, 600, kHeight - kHeaderHeight - kBarHeight - kTabsTop - 8);
    FollowThemeWhereTextClashes(FTabs);
    auto *servers = new QWidget(FTabs);
    servers->setObjectName(QStringLiteral("ServersPage"));
    AddServersSection(servers);
    FTabs->addTab(servers, QStringLiteral("Servers"));
    AddHealthPage();
    AddCertificatePage();
    // Runs after AddServersSection, which creates the list, the status label and the buttons that
    // it fills and sets.
    LoadServers();
}

// Creates the buttons, the list and the run view together, because UpdateServerButtons uses all of
// them. Rows are added only later by LoadServers, when FRun exists and IsRunning can ask it.
void TKeyPropertiesDialog::AddServersSection(QWidget *parent)
{
    FCheckNowButton =
        MakeButton(parent, QStringLiteral("Check Now"), QRect(8, 8, 104, 28), QStringLiteral("CheckNowButton"));
    connect(FCheckNowButton, &QPushButton::clicked, this, &TKeyPropertiesDialog::CheckNowClick);
    FFindButton = MakeButton(parent, QStringLiteral("Find on Saved Hosts"), QRect(120, 8, 148, 28),
                             QStringLiteral("FindOnSavedHostsButton"));
    connect(FFindButton, &QPushButton::clicked, this, &TKeyPropertiesDialog::FindOnSavedHostsClick);
    FVerifyServerButton = MakeButton(parent, QStringLiteral("Verify Server Identity..."), QRect(276, 8, 160, 28),
                                     QStringLiteral("VerifyServerButton"));
    connect(FVerifyServerButton, &QPushButton::clicked, this, &TKeyPropertiesDialog::VerifyServerClick);

    FServers = new TServerResultList(parent, false, QStringLiteral("FServerList"));
    FServers->setGeometry(8, 42, 578, 110);
    connect(FServers, &QTableWidget::itemSelectionChanged, this, &TKeyPropertiesDialog::UpdateServerButtons);

    // Two lines: a summary may name skipped servers, or why the key cannot be checked.
    FRun = new TServerRunView(parent, QRect(8, 156, 578, 36), QStringLiteral("FServerStatus"));
    // The status label belongs to the run view; this is a second pointer to it, so the dialog and
    // the run write to the same line.
    FServerStatus = FRun->Status();
    // A run switches the buttons off when it starts and on again when it ends through this signal,
    // without the click handlers having to do so.
    connect(FRun, &TServerRunView::RunningChanged, this, &TKeyPropertiesDialog::UpdateServerButtons);
}

void TKeyPropertiesDialog::LoadServers()
{
    // Dropped because the rows it spoke of are being replaced. Otherwise a later verification
    // would bring back the summary of an older run.
    FSummary = nullptr;
    FServers->SetLocations(LocationsOfKey(FKey.Fingerprint()), QString());
    // Each row first shows what the record knows of its last check; no server is contacted for
    // this.
    for (int row = 0; row < FServers->Count(); ++row)
        FServers->SetResult(row, VerificationText(FServers->Location(row), TRecordTextUse::rtuWindow));
    if (FServers->Count() == 0)
        FServerStatus->setText(QStringLiteral("No server is recorded for this key yet. Installing it from Vantrel, "
                                              "or Find on Saved Hosts, records where it is."));
    else
        FServerStatus->setText(QStringLiteral("%1 server account(s) recorded for this key.").arg(FServers->Count()));
    // Appended to either text above, as it explains why the two run buttons are off.
    if (FPrivateKey.isEmpty())
        FServerStatus->setText(FServerStatus->text() +
                               QStringLiteral(" Without its private-key file it cannot be checked here."));
    UpdateServerButtons();
}

// Has to follow whatever changes the run state, the rows, the selection or the trust marks.
// Checking needs listed servers, while finding takes its servers from the profiles and so works
// with an empty list. Verifying does without the private key, since it concerns only the server.
void TKeyPropertiesDialog::UpdateServerButtons()
{
    FCheckNowButton->setEnabled(!IsRunning() && !FPrivateKey.isEmpty() && FServers->Count() > 0);
    FFindButton->setEnabled(!IsRunning() && !FPrivateKey.isEmpty());
    FVerifyServerButton->setEnabled(!IsRunning() && FServers->NeedsTrust(FServers->SelectedRow()));
}

void TKeyPropertiesDialog::AddPropertyRow(QWidget *parent, const QString &caption, const QString &value, int top)
{
    MakeFieldLabel(parent, caption, QRect(150, top, 100, 20));
    // The value's object name is made from the caption, so \"Comment\" gives \"CommentValue\".
    // Changing a caption changes that name as well.
    MakeValueLabel(parent, value, QRect(260, top, 360, 20), caption + QStringLiteral("Value"));
}

void TKeyPropertiesDialog::CopyPublicKeyClick()
{
    QGuiApplication::clipboard()->setText(FKey.PublicKey());
}

void TKeyPropertiesDialog::CopyFingerprintClick()
{
    QGuiApplication::clipboard()->setText(FKey.Fingerprint());
}

void TKeyPropertiesDialog::TestAuthenticationClick()
{
    ShowConnectionTestDialog(this, nullptr, FKey.Location(), FKey.Name(), FKey.Fingerprint(), FPrompts);
}

void TKeyPropertiesDialog::ConvertClick()
{
    const QString question = QStringLiteral("Rewrite this public-key file in OpenSSH's one-line format?") +
                             QStringLiteral("\r\n\r\n") + QStringLiteral("File:  ") +
                             MessageLine(FKey.Location(), 200) + QStringLiteral("\r\n\r\n") +
                             QStringLiteral("The key stays the same; the file's RFC 4716 form is replaced.");
    // The file is overwritten, so No is the preselected answer.
    if (!FPrompts.Confirm(this, question, TDefaultAnswer::No))
        return;
    QString message;
    if (!ConvertPublicKeyFileToOpenSsh(FKey.Location(), message)) {
        FPrompts.Error(this, message);
        return;
    }
    FPrompts.Information(this, QStringLiteral("The public-key file was rewritten in OpenSSH format. The key list "
                                              "shows it after the next refresh."));
}

// Tries the key on each listed server and writes the outcome into its row. The servers are taken
// in row order, so the index that the step and the handlers receive is also the row number.
void TKeyPropertiesDialog::CheckNowClick()
{
    if (IsRunning() || FPrivateKey.isEmpty() || FServers->Count() == 0)
        return;
    TKeyLocationList servers;
    for (int row = 0; row < FServers->Count(); ++row)
        servers.push_back(FServers->Location(row));
    const QString privateKey = FPrivateKey;
    // A server whose identity is not known is not contacted; the user may verify it and check again.
    const auto step = [servers, privateKey](int row) {
        const TKeyLocation &location = servers.at(std::size_t(row));
        if (!IsHostKnown(location.HostName, location.Port))
            return TServerResult {TServerOutcome::soSkippedUntrusted, kSkippedUntrusted};
        QString message;
        QString details;
        const bool signedIn =
            TestKeyAuthentication(location.HostName, location.Port, location.UserName, privateKey, message, details);
        return TServerResult {signedIn ? TServerOutcome::soDone : TServerOutcome::soFailed,
                              VerificationText(signedIn, message, TRecordTextUse::rtuWindow)};
    };
    TServerRunView::THandlers handlers;
    handlers.RowStarted = [this](int row) { FServers->SetResult(row, QStringLiteral("Checking...")); };
    // The trust mark is set for a skipped server and removed for any other outcome, so a mark from
    // an earlier check does not outlive a server that has since become trusted.
    handlers.RowFinished = [this](int row, const TServerResult &result) {
        FServers->SetNeedsTrust(row, result.Outcome == TServerOutcome::soSkippedUntrusted);
        FServers->SetResult(row, result.Text);
    };
    handlers.Finished = [this](const QList<TServerResult> &results, const QString &notRecorded) {
        ShowCheckSummary(results, notRecorded);
    };
    FServerStatus->setText(QStringLiteral("Checking the key on %1 server(s)...").arg(servers.size()));
    FRun->Start(int(servers.size()), step, handlers);
}

// Closes a check: refreshes the rows' locations from the record, counts the outcomes and builds
// the summary. The result texts set while the run went on are not rewritten here.
void TKeyPropertiesDialog::ShowCheckSummary(const QList<TServerResult> &results, const QString &notRecorded)
{
    // The tests noted their outcomes in the record: show the new times of the last checks.
    const TKeyLocationList recorded = LocationsOfKey(FKey.Fingerprint());
    // Matched by host, port and user rather than by position, since the record need not hold the
    // servers in the order of the rows. A row without a matching entry keeps the location it had.
    for (int row = 0; row < FServers->Count(); ++row) {
        const TKeyLocation listed = FServers->Location(row);
        for (const TKeyLocation &entry : recorded) {
            if (entry.IsFor(listed.HostName, listed.Port, listed.UserName))
                FServers->UpdateLocation(row, entry);
        }
    }
    TServerRunCounts counts;
    for (const TServerResult &result : results)
        counts.Add(result.Outcome);
    const int total = int(results.size());
    const int signsIn = counts.Done;
    const QString cancelled = CancelledText(counts.Cancelled);
    const QString notSaved = notRecorded.isEmpty() ? QString() : QLatin1Char(' ') + notRecorded;
    // Everything except the number of skipped servers is captured by value, so the text can be
    // made again long after the results are gone. With 5 servers, 3 sign-ins and 2 skipped it
    // reads \"3 of 5 host(s)\" and \"2 skipped\"; after one verification the same call is made
    // with 1.
    FSummary = [signsIn, total, cancelled, notSaved](int AStillSkipped) {
        return QStringLiteral("Check finished: %1 of %2 host(s) sign in with this key.")
                   .arg(QString::number(signsIn), QString::number(total)) +
               SkippedText(AStillSkipped) + cancelled + notSaved;
    };
    FServerStatus->setText(FSummary(counts.Skipped));
    NotifyRunFinished(windowTitle(), FServerStatus->text());
    UpdateServerButtons();
}

// Searches the saved profiles for this key, whether or not the record knows the servers. Each
// profile becomes an account under the key's fingerprint, and the position in that list ties the
// step, its result and the summary together.
void TKeyPropertiesDialog::FindOnSavedHostsClick()
{
    if (IsRunning() || FPrivateKey.isEmpty())
        return;
    THostProfileList profiles;
    LoadHostProfiles(profiles);
    if (profiles.empty()) {
        FPrompts.Information(this, QStringLiteral("There are no saved host profiles to look on. Add the servers "
                                                  "under Tools, Host Profiles first."));
        return;
    }
    TKeyLocationList accounts;
    for (const auto &profile : profiles) {
        TKeyLocation account;
        account.Fingerprint = FKey.Fingerprint();
        account.HostName = profile->HostName;
        account.Port = profile->Port;
        account.UserName = profile->UserName;
        accounts.push_back(account);
    }
    const QString privateKey = FPrivateKey;
    const auto step = [accounts, privateKey](int index) {
        const TKeyLocation &account = accounts.at(std::size_t(index));
        if (!IsHostKnown(account.HostName, account.Port))
            return TServerResult {TServerOutcome::soSkippedUntrusted, kSkippedUntrusted};
        QString message;
        // Accepted without a sign-in still counts as found, because the server knows the key and
        // only its passphrase is missing. Refused is a clear answer that the key does not work
        // there. Unknown leaves the switch and is reported as not searched, so that silence is not
        // taken for a refusal.
        switch (FindKeyOnServer(account.Fingerprint, privateKey, account.HostName, account.Port, account.UserName,
                                message)) {
        case TSignInProbe::spSignsIn:
            return TServerResult {TServerOutcome::soDone, QStringLiteral("Found - signs in")};
        case TSignInProbe::spAccepted:
            return TServerResult {TServerOutcome::soDone, QStringLiteral("Found - needs its passphrase to sign in")};
        case TSignInProbe::spRefused:
            return TServerResult {TServerOutcome::soNotInstalled, message};
        case TSignInProbe::spUnknown:
            break;
        }
        // No answer, or a changed host key: the key may well be there.
        return TServerResult {TServerOutcome::soFailed, QStringLiteral("Not searched - ") + message};
    };
    TServerRunView::THandlers handlers;
    // No row handlers are given: an index here means a saved host, not a row of the list, which
    // ShowFindSummary fills anew at the end.
    handlers.Finished = [this, accounts](const QList<TServerResult> &results, const QString &notRecorded) {
        ShowFindSummary(accounts, results, notRecorded);
    };
    FServerStatus->setText(QStringLiteral("Trying the key on %1 saved host(s)...").arg(accounts.size()));
    FRun->Start(int(accounts.size()), step, handlers);
}

// Rebuilds the list after a search from the recorded servers and those that could not be searched,
// then lays the fresh results over the rows. It depends on accounts and results having the same
// order.
void TKeyPropertiesDialog::ShowFindSummary(const TKeyLocationList &accounts, const QList<TServerResult> &results,
                                           const QString &notRecorded)
{
    int foundCount = 0;
    int notSearched = 0;
    // Every saved host the search could not look on is listed with why: skipped
    // ones can be verified from here, and a changed host key must not pass for
    // a key that is not there.
    TKeyLocationList unsearched;
    TServerRunCounts counts;
    for (int i = 0; i < results.size(); ++i) {
        const TServerResult &result = results.at(i);
        counts.Add(result.Outcome);
        foundCount += result.Outcome == TServerOutcome::soDone ? 1 : 0;
        notSearched += result.Outcome == TServerOutcome::soFailed ? 1 : 0;
        // Accounts that refused the key or were cancelled are left out, so the search adds no row
        // for them.
        if (result.Outcome == TServerOutcome::soSkippedUntrusted || result.Outcome == TServerOutcome::soFailed)
            unsearched.push_back(accounts.at(std::size_t(i)));
    }
    const int total = int(results.size());
    // Must come before FSummary is set further down, since it clears it. The status text it writes
    // is replaced at the end.
    LoadServers();
    TKeyLocationList listed = LocationsOfKey(FKey.Fingerprint());
    // Recorded servers stay in front and the others are appended, so the row number alone tells
    // them apart: with 3 recorded and 2 appended, rows 0 to 2 have a record and rows 3 and 4 have
    // none.
    const int recorded = int(listed.size());
    for (const TKeyLocation &account : unsearched) {
        // Looks through the growing list, not just the recorded part, so two profiles for the same
        // account give one row.
        const bool already = std::any_of(listed.begin(), listed.end(), [&](const TKeyLocation &location) {
            return location.IsFor(account.HostName, account.Port, account.UserName);
        });
        if (!already)
            listed.push_back(account);
    }
    FServers->SetLocations(listed, QString());
    for (int row = 0; row < FServers->Count(); ++row) {
        const TKeyLocation &location = FServers->Location(row);
        if (row < recorded)
            FServers->SetResult(row, VerificationText(location, TRecordTextUse::rtuWindow));
        // Results belong to profiles and rows to accounts, so each row looks for its result by
        // host, port and user. Where two profiles name the same account, the later result is the
        // one that stays.
        for (int i = 0; i < results.size(); ++i) {
            const TKeyLocation &account = accounts.at(std::size_t(i));
            const TServerResult &result = results.at(i);
            if (!location.IsFor(account.HostName, account.Port, account.UserName))
                continue;
            // Found and failed replace the recorded text. A refusal does not, so such a row keeps
            // showing what the record says about it.
            if (result.Outcome == TServerOutcome::soDone || result.Outcome == TServerOutcome::soFailed)
                FServers->SetResult(row, result.Text);
            if (result.Outcome == TServerOutcome::soSkippedUntrusted) {
                FServers->SetNeedsTrust(row, true);
                FServers->SetResult(row, kSkippedUntrusted);
            }
        }
    }
    const QString cancelled = CancelledText(counts.Cancelled);
    const QString unsearchedText =
        notSearched > 0 ? QStringLiteral(" %1 could not be searched.").arg(notSearched) : QString();
    const QString notSaved = notRecorded.isEmpty() ? QString() : QLatin1Char(' ') + notRecorded;
    // Skipped and unsearched hosts are separate numbers because only the skipped ones can drop
    // through a verification. With 6 hosts, 2 found, 1 skipped and 1 failed it gives \"Found on 2
    // of 6\", \"1 skipped\" and \"1 could not be searched\".
    FSummary = [foundCount, total, unsearchedText, cancelled, notSaved](int AStillSkipped) {
        return QStringLiteral("Found on %1 of %2 saved host(s).")
                   .arg(QString::number(foundCount), QString::number(total)) +
               SkippedText(AStillSkipped) + unsearchedText + cancelled + notSaved;
    };
    FServerStatus->setText(FSummary(counts.Skipped));
    UpdateServerButtons();
}

void TKeyPropertiesDialog::VerifyServerClick()
{
    if (IsRunning())
        return;
    // The text is for a row that has become trusted: the server's identity is now known, but the
    // key has not been tried there yet.
    FServers->VerifySelectedServer(FPrompts, QStringLiteral("Host key trusted - not checked yet"));
    // The last run's summary counts the servers that still wait for trust.
    if (FSummary) {
        // Counted afresh from the rows' marks instead of subtracting one, which stays right when
        // the user cancels the verification or when it settles more than one row.
        int stillSkipped = 0;
        for (int row = 0; row < FServers->Count(); ++row)
            stillSkipped += FServers->NeedsTrust(row) ? 1 : 0;
        FServerStatus->setText(FSummary(stillSkipped));
    }
    UpdateServerButtons();
}

bool TKeyPropertiesDialog::IsRunning() const
{
    return FRun->IsRunning();
}

// Close, the window's close button and other ways out of a QDialog all pass through here, so one
// question to the run view covers them. Returning without the base call leaves the window open.
void TKeyPropertiesDialog::done(int result)
{
    if (!FRun->MayClose(FPrompts))
        return;
    QDialog::done(result);
}

void TKeyPropertiesDialog::keyPressEvent(QKeyEvent *event)
{
    // QDialog would close the window on Escape. The plain key is stopped here, while Escape with a
    // modifier and the other keys, Enter for the default button among them, go on to QDialog.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}
