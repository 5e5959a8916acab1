#include "KeyPropertiesDialog.h"

#include "ConnectionTestDialog.h"
#include "ServerDialogParts.h"
#include "ServerResultList.h"
#include "keys/KeyDiscovery.h"
#include "servers/AuthenticationTest.h"
#include "servers/HostProfiles.h"
#include "servers/KeyFinding.h"
#include "servers/KeyLocations.h"
#include "servers/RemoteRun.h"
#include "servers/SshOptions.h"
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

QString skippedText(int ASkipped)
{
    return ASkipped > 0 ? QStringLiteral(" %1 skipped - host key not trusted.").arg(ASkipped) : QString();
}

} // namespace

TKeyPropertiesDialog::TKeyPropertiesDialog(const TSSHKeyInfo &AKey, Prompts &prompts, QWidget *AOwner)
    : QDialog(AOwner)
    , FKey(AKey)
    , FPrompts(prompts)
{
    EnsureResources();
    setWindowTitle(FKey.Name() + QStringLiteral(" - Key Properties"));
    setFixedSize(kWidth, kHeight);
    FPrivateKey = PrivateKeyForPublicKey(FKey.Location());
    ApplyUIFont(this, 9);

    MakeHeaderBand(this, QStringLiteral("Key Properties"), 56, 15);

    auto *bar = MakeButtonBar(this, kBarHeight);
    FCloseButton = MakeButton(bar, QStringLiteral("Close"), QRect(548, 12, 86, 28), QStringLiteral("CloseButton"));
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
    if (FKey.Format() == TKeyFileFormat::kffRfc4716) {
        auto *convert = MakeButton(content, QStringLiteral("Convert to OpenSSH format"), QRect(444, 206, 180, 28),
                                   QStringLiteral("ConvertButton"));
        const int needed = convert->fontMetrics().horizontalAdvance(convert->text()) + 24;
        if (needed > convert->width())
            convert->setGeometry(624 - needed, 206, needed, 28);
        connect(convert, &QPushButton::clicked, this, &TKeyPropertiesDialog::ConvertClick);
    }
    auto *preview = new QPlainTextEdit(FKey.PublicKey(), content);
    preview->setObjectName(QStringLiteral("PublicKeyMemo"));
    preview->setGeometry(24, 238, 600, 76);
    preview->setReadOnly(true);
    preview->setLineWrapMode(QPlainTextEdit::NoWrap);
    ApplyFixedFont(preview, 9);
    auto *note =
        MakeLabel(content, QStringLiteral("Public-key data only - no private-key material is displayed or accessed."),
                  QRect(24, 326, 600, 20));
    StyleLabel(note, 0, false, Theme::SubtleText);

    FTabs = new QTabWidget(content);
    FTabs->setObjectName(QStringLiteral("FPropertyTabs"));
    FTabs->setGeometry(24, kTabsTop, 600, kHeight - kHeaderHeight - kBarHeight - kTabsTop - 8);
    FollowThemeWhereTextClashes(FTabs);
    auto *servers = new QWidget(FTabs);
    servers->setObjectName(QStringLiteral("ServersPage"));
    AddServersSection(servers);
    FTabs->addTab(servers, QStringLiteral("Servers"));
    AddHealthPage();
    AddCertificatePage();
    LoadServers();
}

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
    FServerStatus = MakeLabel(parent, QString(), QRect(8, 156, 578, 36), QStringLiteral("FServerStatus"));
    FServerStatus->setWordWrap(true);
    FServerStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    StyleLabel(FServerStatus, 0, false, Theme::SubtleText);
}

void TKeyPropertiesDialog::LoadServers()
{
    FSummary = nullptr;
    FServers->SetLocations(LocationsOfKey(FKey.Fingerprint()), QString());
    for (int row = 0; row < FServers->Count(); ++row)
        FServers->SetResult(row, LocationVerificationText(FServers->Location(row)));
    if (FServers->Count() == 0)
        FServerStatus->setText(QStringLiteral("No server is recorded for this key yet. Installing it from Vantrel, "
                                              "or Find on Saved Hosts, records where it is."));
    else
        FServerStatus->setText(QStringLiteral("%1 server account(s) recorded for this key.").arg(FServers->Count()));
    if (FPrivateKey.isEmpty())
        FServerStatus->setText(FServerStatus->text() +
                               QStringLiteral(" Without its private-key file it cannot be checked here."));
    UpdateServerButtons();
}

void TKeyPropertiesDialog::UpdateServerButtons()
{
    FCheckNowButton->setEnabled(!FRunning && !FPrivateKey.isEmpty() && FServers->Count() > 0);
    FFindButton->setEnabled(!FRunning && !FPrivateKey.isEmpty());
    FVerifyServerButton->setEnabled(!FRunning && FServers->NeedsTrust(FServers->SelectedRow()));
}

void TKeyPropertiesDialog::AddPropertyRow(QWidget *parent, const QString &caption, const QString &value, int top)
{
    MakeFieldLabel(parent, caption, QRect(150, top, 100, 20));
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
    if (!FPrompts.confirm(this, question, DefaultAnswer::No))
        return;
    QString message;
    if (!ConvertPublicKeyFileToOpenSsh(FKey.Location(), message)) {
        FPrompts.error(this, message);
        return;
    }
    FPrompts.information(this, QStringLiteral("The public-key file was rewritten in OpenSSH format. The key list "
                                              "shows it after the next refresh."));
}

void TKeyPropertiesDialog::CheckNowClick()
{
    if (FRunning || FPrivateKey.isEmpty() || FServers->Count() == 0)
        return;
    int signsIn = 0;
    int skipped = 0;
    const int total = FServers->Count();
    // The run's notes are written once at its end.
    TKeyLocationBatch record;
    {
        FRunning = true;
        const auto running = qScopeGuard([this] { FRunning = false; });
        const BusyState busy({FCheckNowButton, FFindButton, FVerifyServerButton, FTestButton, FCloseButton},
                             BusyState::NoRepaint);
        for (int row = 0; row < total; ++row) {
            const TKeyLocation location = FServers->Location(row);
            FServers->SetResult(row, QStringLiteral("Checking..."));
            FServerStatus->setText(HostProgressText(QStringLiteral("Checking"), location.HostName, row + 1, total));
            QApplication::processEvents();
            // A server whose identity is not known is not contacted; the user may verify it and check again.
            const bool known = HostIsKnown(location.HostName, location.Port);
            FServers->SetNeedsTrust(row, !known);
            if (!known) {
                FServers->SetResult(row, kSkippedUntrusted);
                ++skipped;
                continue;
            }
            QString message;
            QString details;
            const bool ok = TestKeyAuthentication(location.HostName, location.Port, location.UserName, FPrivateKey,
                                                  message, details);
            if (ok)
                ++signsIn;
            FServers->SetResult(row, ok ? QStringLiteral("Signs in") : QStringLiteral("Failed - ") + message);
        }
    }
    QString notSaved;
    const bool saved = record.Save(notSaved);
    // The tests noted their outcomes in the record: show the new times of the last checks.
    const TKeyLocationList recorded = LocationsOfKey(FKey.Fingerprint());
    for (int row = 0; row < total; ++row) {
        const TKeyLocation listed = FServers->Location(row);
        for (const TKeyLocation &entry : recorded) {
            if (entry.IsFor(listed.HostName, listed.Port, listed.UserName))
                FServers->UpdateLocation(row, entry);
        }
    }
    const QString notRecorded = saved ? QString() : QLatin1Char(' ') + NotRecordedWarning(notSaved);
    FSummary = [signsIn, total, notRecorded](int AStillSkipped) {
        return QStringLiteral("Check finished: %1 of %2 host(s) sign in with this key.")
                   .arg(QString::number(signsIn), QString::number(total)) +
               skippedText(AStillSkipped) + notRecorded;
    };
    FServerStatus->setText(FSummary(skipped));
    NotifyRunFinished(windowTitle(), FServerStatus->text());
    UpdateServerButtons();
}

void TKeyPropertiesDialog::FindOnSavedHostsClick()
{
    if (FRunning || FPrivateKey.isEmpty())
        return;
    THostProfileList profiles;
    LoadHostProfiles(profiles);
    if (profiles.empty()) {
        FPrompts.information(this, QStringLiteral("There are no saved host profiles to look on. Add the servers "
                                                  "under Tools, Host Profiles first."));
        return;
    }
    const int total = int(profiles.size());
    TKeyLocationList skippedAccounts;
    TKeyLocationList found;
    TKeyLocationBatch record;
    {
        FRunning = true;
        const auto running = qScopeGuard([this] { FRunning = false; });
        const BusyState busy({FCheckNowButton, FFindButton, FVerifyServerButton, FTestButton, FCloseButton},
                             BusyState::NoRepaint);
        for (int i = 0; i < total; ++i) {
            const THostProfile &profile = *profiles[std::size_t(i)];
            FServerStatus->setText(HostProgressText(QStringLiteral("Trying"), profile.HostName, i + 1, total));
            QApplication::processEvents();
            if (!HostIsKnown(profile.HostName, profile.Port)) {
                TKeyLocation location;
                location.Fingerprint = FKey.Fingerprint();
                location.HostName = profile.HostName;
                location.Port = profile.Port;
                location.UserName = profile.UserName;
                skippedAccounts.push_back(location);
                continue;
            }
            QString message;
            if (FindKeyOnServer(FKey.Fingerprint(), FPrivateKey, profile.HostName, profile.Port, profile.UserName,
                                message)) {
                TKeyLocation location;
                location.HostName = profile.HostName;
                location.Port = profile.Port;
                location.UserName = profile.UserName;
                found.push_back(location);
            }
        }
    }
    QString notSaved;
    const bool saved = record.Save(notSaved);
    LoadServers();
    // The servers that were not tried are listed too, with why, so that each can be verified from here.
    TKeyLocationList listed = LocationsOfKey(FKey.Fingerprint());
    const int recorded = int(listed.size());
    for (const TKeyLocation &skipped : skippedAccounts) {
        const bool already = std::any_of(listed.begin(), listed.end(), [&](const TKeyLocation &location) {
            return location.IsFor(skipped.HostName, skipped.Port, skipped.UserName);
        });
        if (!already)
            listed.push_back(skipped);
    }
    FServers->SetLocations(listed, QString());
    for (int row = 0; row < FServers->Count(); ++row) {
        const TKeyLocation &location = FServers->Location(row);
        FServers->SetResult(row, row < recorded ? LocationVerificationText(location) : kSkippedUntrusted);
        for (const TKeyLocation &where : found) {
            if (location.IsFor(where.HostName, where.Port, where.UserName))
                FServers->SetResult(row, QStringLiteral("Found - signs in"));
        }
        for (const TKeyLocation &skipped : skippedAccounts) {
            if (location.IsFor(skipped.HostName, skipped.Port, skipped.UserName)) {
                FServers->SetNeedsTrust(row, true);
                FServers->SetResult(row, kSkippedUntrusted);
            }
        }
    }
    const auto foundCount = found.size();
    const QString notRecorded = saved ? QString() : QLatin1Char(' ') + NotRecordedWarning(notSaved);
    FSummary = [foundCount, total, notRecorded](int AStillSkipped) {
        return QStringLiteral("Found on %1 of %2 saved host(s).")
                   .arg(QString::number(foundCount), QString::number(total)) +
               skippedText(AStillSkipped) + notRecorded;
    };
    FServerStatus->setText(FSummary(int(skippedAccounts.size())));
    UpdateServerButtons();
}

void TKeyPropertiesDialog::VerifyServerClick()
{
    if (FRunning)
        return;
    FServers->VerifySelectedServer(FPrompts, QStringLiteral("Host key trusted - not checked yet"));
    // The last run's summary counts the servers that still wait for trust.
    if (FSummary) {
        int stillSkipped = 0;
        for (int row = 0; row < FServers->Count(); ++row)
            stillSkipped += FServers->NeedsTrust(row) ? 1 : 0;
        FServerStatus->setText(FSummary(stillSkipped));
    }
    UpdateServerButtons();
}

void TKeyPropertiesDialog::done(int result)
{
    if (FRunning)
        return;
    QDialog::done(result);
}

void TKeyPropertiesDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}
