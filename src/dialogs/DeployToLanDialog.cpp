#include "DeployToLanDialog.h"

#include "ServerDialogParts.h"
#include "ServerRunView.h"
#include "discovery/ScanThread.h"
#include "keys/KeyDiscovery.h"
#include "platform/PlatformTexts.h"
#include "platform/TextLines.h"
#include "platform/UserAccount.h"
#include "servers/HostKeyScan.h"
#include "servers/KeyAuthentication.h"
#include "servers/KeyInstallation.h"
#include "servers/KeyLocations.h"
#include "servers/RemoteRun.h"
#include "servers/SshOptions.h"
#include "servers/TrustStore.h"
#include "widgets/DesktopNotifications.h"
#include "widgets/FormParts.h"
#include "widgets/GradientPanel.h"
#include "widgets/Prompts.h"
#include "widgets/Theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableWidget>

#include <algorithm>

namespace {

constexpr int kClientWidth = 980;
constexpr int kClientHeight = 600;
constexpr int kListTop = 274;
constexpr int kPanelHeight = 78;

enum TColumn
{
    ColumnHost = 0,
    ColumnSoftware = 1,
    ColumnResult = 2,
};

QLabel *GreyLabel(QWidget *parent, const QString &text, const QRect &geometry, const QString &objectName = QString())
{
    QLabel *label = MakeLabel(parent, text, geometry, objectName);
    StyleLabel(label, 0, false, Theme::SubtleText);
    return label;
}

// The dotted address's numbers as one value; an address that is not a dotted
// IPv4 address sorts after those that are, by its text.
bool AddressBefore(const QString &a, const QString &b)
{
    const auto value = [](const QString &address, quint64 &number) {
        const QStringList parts = address.split(QLatin1Char('.'));
        if (parts.size() != 4)
            return false;
        number = 0;
        for (const QString &part : parts) {
            bool ok = false;
            const uint byte = part.toUInt(&ok);
            if (!ok || byte > 255)
                return false;
            number = number * 256 + byte;
        }
        return true;
    };
    quint64 first = 0;
    quint64 second = 0;
    const bool firstIsAddress = value(a, first);
    const bool secondIsAddress = value(b, second);
    if (firstIsAddress != secondIsAddress)
        return firstIsAddress;
    if (firstIsAddress)
        return first < second;
    return a < b;
}

QTableWidgetItem *ReadOnlyItem(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

} // namespace

TDeployToLanDialog::TDeployToLanDialog(QWidget *AOwner, TSeedProvider seedProvider, TPrompts &prompts,
                                       const TSSHKeyList *AKeys)
    : QDialog(AOwner)
    , FPrompts(prompts)
    , FSeedProvider(std::move(seedProvider))
{
    setWindowTitle(QStringLiteral("Deploy Key Across the LAN"));
    resize(kClientWidth, kClientHeight);
    // Narrower than this, the fixed row of key, user, port and Scan LAN would be cut off.
    setMinimumSize(kClientWidth, 480);
    ApplyUIFont(this, 9);

    FHeader = MakeHeaderBand(this, QStringLiteral("Deploy Key Across the LAN"), 58, 15);

    QLabel *intro = GreyLabel(
        this,
        QStringLiteral("Scan the local subnet for SSH servers, choose one key and a remote account, then install that "
                       "public key on the selected hosts. Each host is verified afterwards by authenticating with the "
                       "key itself. Nothing is checked by default - embedded devices are opt-in."),
        QRect(22, 68, 936, 42), QStringLiteral("IntroLabel"));
    intro->setWordWrap(true);

    MakeLabel(this, QStringLiteral("Key"), QRect(22, 120, 36, 20));
    FKeyBox = new QComboBox(this);
    FKeyBox->setObjectName(QStringLiteral("FKeyBox"));
    FKeyBox->setGeometry(64, 116, 400, 25);
    connect(FKeyBox, &QComboBox::currentIndexChanged, this, &TDeployToLanDialog::KeyChange);

    FLocationLabel = GreyLabel(this, QString(), QRect(22, 214, 900, 18), QStringLiteral("FLocationLabel"));

    MakeLabel(this, QStringLiteral("Server password"), QRect(22, 186, 110, 20));
    FPasswordEdit = MakeEdit(this, QString(), QRect(140, 182, 300, 25), QStringLiteral("FPasswordEdit"));
    FPasswordEdit->setEchoMode(QLineEdit::Password);
    GreyLabel(this, QStringLiteral("optional - used once per host when no key works, never saved"),
              QRect(452, 186, 420, 20));

    MakeLabel(this, QStringLiteral("Remote user"), QRect(486, 120, 80, 20));
    FUserEdit = MakeEdit(this, LoginUserName(), QRect(570, 116, 110, 25), QStringLiteral("FUserEdit"));
    MakeLabel(this, QStringLiteral("Port"), QRect(696, 120, 34, 20));
    FPortEdit = MakeEdit(this, QStringLiteral("22"), QRect(732, 116, 56, 25), QStringLiteral("FPortEdit"));
    FScanButton = MakeButton(this, QStringLiteral("Scan LAN"), QRect(812, 114, 146, 28), QStringLiteral("FScanButton"));
    connect(FScanButton, &QPushButton::clicked, this, &TDeployToLanDialog::ScanClick);

    FCheckOpenSSHButton = MakeButton(this, QStringLiteral("Check OpenSSH hosts"), QRect(22, 240, 170, 28),
                                     QStringLiteral("FCheckOpenSSHButton"));
    FCheckOpenSSHButton->setEnabled(false);
    connect(FCheckOpenSSHButton, &QPushButton::clicked, this, &TDeployToLanDialog::CheckOpenSSHClick);
    FAcceptUnknown = new QCheckBox(QStringLiteral("Trust unknown host keys after showing me the fingerprint"), this);
    FAcceptUnknown->setObjectName(QStringLiteral("FAcceptUnknown"));
    FAcceptUnknown->setGeometry(206, 244, 420, 24);
    FAcceptUnknown->setChecked(true);

    MakeLabel(this, QStringLiteral("Authenticate with"), QRect(22, 152, 110, 20));
    FMethodBox = new QComboBox(this);
    FMethodBox->setObjectName(QStringLiteral("FMethodBox"));
    FMethodBox->setGeometry(140, 148, 480, 25);

    FHostList = new QTableWidget(0, 3, this);
    FHostList->setObjectName(QStringLiteral("FHostList"));
    LetTabLeave(FHostList);
    FHostList->setHorizontalHeaderLabels(
        {QStringLiteral("Host"), QStringLiteral("SSH software"), QStringLiteral("Result")});
    FHostList->setColumnWidth(ColumnHost, 130);
    FHostList->setColumnWidth(ColumnSoftware, 300);
    FHostList->setColumnWidth(ColumnResult, 470);
    FHostList->verticalHeader()->hide();
    FHostList->verticalHeader()->setDefaultSectionSize(FHostList->fontMetrics().height() + 8);
    FHostList->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    FHostList->setSelectionBehavior(QAbstractItemView::SelectRows);
    FHostList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    FHostList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FHostList->setShowGrid(true);
    FHostList->setWordWrap(false);
    connect(FHostList, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *item) {
        if (!FFillingList && item->column() == ColumnHost)
            UpdateDeployState();
    });

    FBottomPanel = new QWidget(this);
    FBottomPanel->setObjectName(QStringLiteral("BottomPanel"));
    FRun = new TServerRunView(FBottomPanel, QRect(22, 6, 600, 24), QStringLiteral("FStatus"));
    FStatus = FRun->Status();
    FStatus->setText(QStringLiteral("Not scanned yet."));
    FDeployButton = MakeButton(FBottomPanel, QStringLiteral("Deploy to Checked Hosts"), QRect(650, 32, 190, 32),
                               QStringLiteral("FDeployButton"));
    FDeployButton->setEnabled(false);
    connect(FDeployButton, &QPushButton::clicked, this, &TDeployToLanDialog::DeployClick);
    FCloseButton =
        MakeButton(FBottomPanel, QStringLiteral("Close"), QRect(858, 32, 100, 32), QStringLiteral("FCloseButton"));
    connect(FCloseButton, &QPushButton::clicked, this, &TDeployToLanDialog::CloseClick);

    ArrangeControls();
    LoadKeys(AKeys);
    LoadMethodList();
}

TDeployToLanDialog::~TDeployToLanDialog()
{
    if (FScanThread) {
        FScanThread->requestInterruption(); // the sweep does not look at it; it always runs to its end
        FScanThread->WaitFor();
        delete FScanThread;
        FScanThread = nullptr;
    }
}

void TDeployToLanDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    ArrangeControls();
}

void TDeployToLanDialog::ArrangeControls()
{
    // The list takes the room the window gains; the bottom panel keeps to the
    // bottom edge, its buttons to the right edge.
    const int w = width();
    const int h = height();
    FHeader->setGeometry(0, 0, w, FHeader->height());
    FHostList->setGeometry(22, kListTop, w - 44, qMax(40, h - kListTop - kPanelHeight - 8));
    FBottomPanel->setGeometry(0, h - kPanelHeight, w, kPanelHeight);
    FDeployButton->move(w - (kClientWidth - 650), 32);
    FCloseButton->move(w - (kClientWidth - 858), 32);
}

void TDeployToLanDialog::LoadKeys(const TSSHKeyList *AKeys)
{
    FKeys = ListedKeysOrKeyFolder(AKeys);
    const QString folder = GetSshDirectory();
    const int count = int(FKeys.size());
    FKeyBox->clear();
    for (const auto &key : FKeys)
        FKeyBox->addItem(MessageLine(key->Name()) + QStringLiteral("  (") + key->KindText() + QLatin1Char(')'));
    if (count <= 0) {
        FLocationLabel->setText(QStringLiteral("No public keys in ") + folder +
                                QStringLiteral(" - generate one first."));
        FDeployButton->setEnabled(false);
        return;
    }
    FKeyBox->setCurrentIndex(0);
    KeyChange();
}

const TSSHKeyInfo *TDeployToLanDialog::SelectedKey() const
{
    const int index = FKeyBox->currentIndex();
    if (index < 0 || index >= int(FKeys.size()))
        return nullptr;
    return FKeys[std::size_t(index)].get();
}

void TDeployToLanDialog::KeyChange()
{
    const TSSHKeyInfo *key = SelectedKey();
    FLocationLabel->setText(key ? key->Fingerprint() : QString());
    // The key being deployed cannot be what signs in to a host that lacks it.
    if (key && SignInIdentity(FMethodBox) == ExistingPrivateKeyFile(*key))
        FMethodBox->setCurrentIndex(0);
}

void TDeployToLanDialog::LoadMethodList()
{
    // The agent to begin with: the key being deployed is not on the hosts yet.
    FillSignInBox(FMethodBox, FKeys);
}

QString TDeployToLanDialog::SelectedIdentity() const
{
    return SignInIdentity(FMethodBox);
}

int TDeployToLanDialog::CheckedCount() const
{
    int count = 0;
    for (int row = 0; row < FHostList->rowCount(); ++row) {
        if (FHostList->item(row, ColumnHost)->checkState() == Qt::Checked)
            ++count;
    }
    return count;
}

void TDeployToLanDialog::UpdateDeployState()
{
    const int checked = CheckedCount();
    FDeployButton->setEnabled(!FDeploying && checked > 0 && SelectedKey());
    if (FHostList->rowCount() > 0 && !FDeploying)
        FStatus->setText(QStringLiteral("%1 host(s) listed, %2 checked.")
                             .arg(QString::number(FHostList->rowCount()), QString::number(checked)));
}

bool TDeployToLanDialog::TryGetPort(int &APort)
{
    if (PortFromText(FPortEdit->text(), APort))
        return true;
    FPrompts.Warning(this, QStringLiteral("Enter a TCP port between 1 and 65535."));
    return false;
}

void TDeployToLanDialog::ScanClick()
{
    const QString seed = FSeedProvider ? FSeedProvider() : QString();
    if (seed.isEmpty()) {
        FPrompts.Warning(this, QStringLiteral("No usable local IPv4 address was found."));
        return;
    }
    FScanButton->setEnabled(false);
    FCheckOpenSSHButton->setEnabled(false);
    FDeployButton->setEnabled(false);
    // The earlier sweep has delivered its hosts already (the button was off until
    // then); its thread may still be on its way out.
    if (FScanThread) {
        FScanThread->WaitFor();
        delete FScanThread;
        FScanThread = nullptr;
    }
    FHostList->setRowCount(0);
    FScanResult.clear();
    // Port 22 whatever the port box holds: the sweep always probes port 22.
    FStatus->setText(QStringLiteral("Scanning ") + SubnetBaseAddress(seed) + QStringLiteral("/24 on port 22..."));

    FScanning = true;
    FScanThread = new TScanThread(seed, FScanResult, [this] { ScanDone(); });
    FScanThread->start();
}

void TDeployToLanDialog::ScanDone()
{
    // By address, as a person counts them: 10.0.0.9 before 10.0.0.10.
    std::stable_sort(FScanResult.begin(), FScanResult.end(),
                     [](const auto &a, const auto &b) { return AddressBefore(a->Address(), b->Address()); });
    {
        FFillingList = true;
        const auto filled = qScopeGuard([this] { FFillingList = false; });
        FHostList->setUpdatesEnabled(false);
        FHostList->setRowCount(0);
        FHostList->setRowCount(int(FScanResult.size()));
        for (int row = 0; row < int(FScanResult.size()); ++row) {
            const TDiscoveredHost &host = *FScanResult[std::size_t(row)];
            QTableWidgetItem *address = ReadOnlyItem(host.Address());
            address->setFlags(address->flags() | Qt::ItemIsUserCheckable);
            address->setCheckState(Qt::Unchecked);
            FHostList->setItem(row, ColumnHost, address);
            // What the server sent, escaped as the command line shows it: bytes that
            // are not UTF-8 and direction controls would change what the row says.
            FHostList->setItem(row, ColumnSoftware,
                               ReadOnlyItem(MessageLine(EscapeForDisplay(host.SoftwareText()), 300)));
            FHostList->setItem(row, ColumnResult, ReadOnlyItem(QStringLiteral("Not deployed")));
        }
        FHostList->setUpdatesEnabled(true);
    }
    FStatus->setText(QStringLiteral("%1 SSH host(s) found. Nothing is checked - select the hosts to deploy to.")
                         .arg(FHostList->rowCount()));
    FScanButton->setEnabled(true);
    FCheckOpenSSHButton->setEnabled(FHostList->rowCount() > 0);
    FScanning = false;
    NotifyRunFinished(windowTitle(), FStatus->text());
}

void TDeployToLanDialog::CheckOpenSSHClick()
{
    static const QStringList kOpenSshWords {QStringLiteral("openssh"), QStringLiteral("ubuntu"),
                                            QStringLiteral("debian"), QStringLiteral("dropbear")};
    FFillingList = true;
    for (int row = 0; row < FHostList->rowCount(); ++row) {
        const QString software = FHostList->item(row, ColumnSoftware)->text().toLower();
        const bool openSsh = std::any_of(kOpenSshWords.begin(), kOpenSshWords.end(),
                                         [&](const QString &word) { return software.contains(word); });
        FHostList->item(row, ColumnHost)->setCheckState(openSsh ? Qt::Checked : Qt::Unchecked);
    }
    FFillingList = false;
    UpdateDeployState();
}

void TDeployToLanDialog::SetResult(int row, const QString &text)
{
    QTableWidgetItem *item = FHostList->item(row, ColumnResult);
    item->setText(text);
    // A service's message may be longer than the column shows.
    item->setToolTip(PlainToolTip(text));
}

void TDeployToLanDialog::DeployClick()
{
    const TSSHKeyInfo *key = SelectedKey();
    if (!key) {
        FPrompts.Warning(this, QStringLiteral("Select a key to deploy."));
        return;
    }
    if (FUserEdit->text().trimmed().isEmpty()) {
        FPrompts.Warning(this, QStringLiteral("Enter the remote user name."));
        return;
    }
    if (key->PublicKey().trimmed().isEmpty()) {
        FPrompts.Warning(this, QStringLiteral("The selected key has no public-key data."));
        return;
    }
    int port = 0;
    if (!TryGetPort(port))
        return;
    const int checked = CheckedCount();
    if (checked == 0) {
        FPrompts.Warning(this, QStringLiteral("Check at least one host."));
        return;
    }
    const QString question =
        QStringLiteral("Deploy \"%1\" to %2 host(s) as %3?")
            .arg(MessageLine(key->Name()), QString::number(checked), MessageLine(FUserEdit->text().trimmed())) +
        QStringLiteral("\r\n\r\nEach host is verified afterwards by authenticating with this key.");
    if (!FPrompts.Confirm(this, question))
        return;

    // What the run works with is taken now: the boxes and marks stay editable while it goes on.
    auto inputs = std::make_shared<TDeployInputs>();
    for (int row = 0; row < FHostList->rowCount(); ++row) {
        if (FHostList->item(row, ColumnHost)->checkState() == Qt::Checked) {
            inputs->Rows << row;
            inputs->Addresses << FHostList->item(row, ColumnHost)->text();
        }
    }
    inputs->Port = port;
    inputs->User = FUserEdit->text().trimmed();
    inputs->Password = FPasswordEdit->text();
    inputs->Identity = SelectedIdentity();
    inputs->KeyLine = key->PublicKey();
    inputs->KeyPath = ExistingPrivateKeyFile(*key);
    FDeploying = true;
    UpdateDeployState();
    FScanButton->setEnabled(false);
    QList<int> unknown;
    if (FAcceptUnknown->isChecked()) {
        for (int i = 0; i < inputs->Addresses.size(); ++i) {
            if (!IsHostKnown(inputs->Addresses.at(i), port))
                unknown << i;
        }
    }
    if (unknown.isEmpty())
        StartInstalls(inputs);
    else
        StartHostKeyReads(inputs, unknown);
}

void TDeployToLanDialog::StartHostKeyReads(const std::shared_ptr<TDeployInputs> &AInputs, const QList<int> &AUnknown)
{
    // Each slot is written by the one step of its host, and read once the run has ended.
    auto records = std::make_shared<std::vector<QStringList>>(std::size_t(AUnknown.size()));
    const auto step = [AInputs, AUnknown, records](int index) {
        QString message;
        if (ScanHostKeys(AInputs->Addresses.at(AUnknown.at(index)), AInputs->Port, (*records)[std::size_t(index)],
                         message))
            return TServerResult {TServerOutcome::soDone, QString()};
        return TServerResult {TServerOutcome::soFailed, message};
    };
    TServerRunView::THandlers handlers;
    handlers.RowStarted = [this, AInputs, AUnknown](int index) {
        SetResult(AInputs->Rows.at(AUnknown.at(index)), QStringLiteral("Reading the host key..."));
    };
    handlers.Finished = [this, AInputs, AUnknown, records](const QList<TServerResult> &results, const QString &) {
        AskToTrust(AInputs, AUnknown, *records, results);
    };
    FStatus->setText(QStringLiteral("Reading the host keys of %1 unknown host(s)...").arg(AUnknown.size()));
    FRun->Start(int(AUnknown.size()), step, handlers);
}

void TDeployToLanDialog::AskToTrust(const std::shared_ptr<TDeployInputs> &AInputs, const QList<int> &AUnknown,
                                    const std::vector<QStringList> &ARecords, const QList<TServerResult> &AResults)
{
    const bool cancelled = std::any_of(AResults.cbegin(), AResults.cend(), [](const TServerResult &result) {
        return result.Outcome == TServerOutcome::soCancelled;
    });
    if (cancelled || FRun->WasCancelled()) {
        for (const int index : AUnknown)
            SetResult(AInputs->Rows.at(index), QStringLiteral("Cancelled"));
        FinishDeployment(QStringLiteral("Deployment cancelled. No host was changed."));
        return;
    }
    // Every unknown host in one question, each with its fingerprints, so that
    // the keys are compared at once rather than in a prompt per host.
    QList<int> offered; // positions in AUnknown whose keys were read
    QStringList items;
    for (int i = 0; i < AUnknown.size(); ++i) {
        if (AResults.at(i).Outcome != TServerOutcome::soDone)
            continue;
        offered << i;
        items << AInputs->Addresses.at(AUnknown.at(i)) + QStringLiteral("\r\n") +
                     FormatTrustFingerprints(ARecords.at(std::size_t(i)));
    }
    if (!items.isEmpty()) {
        const QList<int> chosen = FPrompts.ChooseItems(
            this, QStringLiteral("Unknown Host Keys"),
            QStringLiteral("%1 host(s) are not known yet. Check each host key to accept and remember from now on; "
                           "the hosts left unchecked are skipped.")
                .arg(items.size()),
            items);
        for (const int choice : chosen) {
            if (choice < 0 || choice >= offered.size())
                continue;
            const int at = offered.at(choice);
            const int host = AUnknown.at(at);
            QString message;
            if (!ReplaceHostTrust(AInputs->Addresses.at(host), AInputs->Port, ARecords.at(std::size_t(at)), message))
                SetResult(AInputs->Rows.at(host), QStringLiteral("Failed - ") + message);
        }
    }
    StartInstalls(AInputs);
}

void TDeployToLanDialog::StartInstalls(const std::shared_ptr<TDeployInputs> &AInputs)
{
    const auto step = [AInputs](int index) {
        const QString &address = AInputs->Addresses.at(index);
        if (!IsHostKnown(address, AInputs->Port))
            return TServerResult {TServerOutcome::soSkippedUntrusted, QStringLiteral("Skipped - host key not trusted")};
        QString message;
        QString details;
        // The chosen key or the agent first; the password only where the host refuses them.
        bool refused = false;
        bool installed = InstallPublicKeyWithIdentity(address, AInputs->Port, AInputs->User, AInputs->KeyLine, message,
                                                      details, AInputs->Identity, &refused);
        if (!installed && refused && !AInputs->Password.trimmed().isEmpty())
            installed = InstallPublicKeyWithPassword(address, AInputs->Port, AInputs->User, AInputs->KeyLine,
                                                     AInputs->Password, message, details);
        if (!installed)
            return TServerResult {TServerOutcome::soFailed, QStringLiteral("Failed - ") + message};
        if (TestKeyAuthentication(address, AInputs->Port, AInputs->User, AInputs->KeyPath, message, details))
            return TServerResult {TServerOutcome::soDone, QStringLiteral("Installed and verified")};
        return TServerResult {TServerOutcome::soPartial, QStringLiteral("Installed; verification failed - ") + message};
    };
    TServerRunView::THandlers handlers;
    handlers.RowStarted = [this, AInputs](int index) {
        SetResult(AInputs->Rows.at(index), QStringLiteral("Installing..."));
    };
    handlers.RowFinished = [this, AInputs](int index, const TServerResult &result) {
        SetResult(AInputs->Rows.at(index), result.Text);
    };
    handlers.Finished = [this](const QList<TServerResult> &results, const QString &notRecorded) {
        TServerRunCounts counts;
        for (const TServerResult &result : results)
            counts.Add(result.Outcome);
        QString summary =
            counts.Cancelled > 0
                ? QStringLiteral("Deployment cancelled: %1 of %2 host(s) done.").arg(counts.Done).arg(results.size())
                : QStringLiteral("Deployment finished.");
        if (!notRecorded.isEmpty())
            summary += QStringLiteral(" Warning: ") + notRecorded;
        FinishDeployment(summary);
    };
    FStatus->setText(QStringLiteral("Installing the key on %1 host(s)...").arg(AInputs->Rows.size()));
    FRun->Start(int(AInputs->Rows.size()), step, handlers);
}

void TDeployToLanDialog::FinishDeployment(const QString &ASummary)
{
    FDeploying = false;
    FScanButton->setEnabled(true);
    UpdateDeployState();
    FStatus->setText(ASummary);
    NotifyRunFinished(windowTitle(), FStatus->text());
}

void TDeployToLanDialog::CloseClick()
{
    reject();
}

void TDeployToLanDialog::WaitForSweep()
{
    // The window stays up and painted; only the sweep's completion and
    // paint and timer events run meanwhile, no click or key press.
    FStatus->setText(QStringLiteral("Waiting for the network scan to finish..."));
    while (FScanThread && !FScanThread->wait(QDeadlineTimer(20)))
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (FScanThread)
        FScanThread->WaitFor();
}

void TDeployToLanDialog::done(int result)
{
    // Closing while hosts are being worked on asks whether to cancel; between
    // the reading of host keys and the installations it waits.
    if (FClosing || !FRun->MayClose(FPrompts) || FDeploying)
        return;
    if (FScanThread && !FScanThread->isFinished()) {
        FClosing = true;
        const auto closing = qScopeGuard([this] { FClosing = false; });
        WaitForSweep();
    }
    QDialog::done(result);
}

void ShowDeployToLanDialog(QWidget *AOwner, const TSeedProvider &seedProvider, TPrompts &prompts,
                           const TSSHKeyList *AKeys)
{
    TDeployToLanDialog dialog(AOwner, seedProvider, prompts, AKeys);
    dialog.exec();
}
