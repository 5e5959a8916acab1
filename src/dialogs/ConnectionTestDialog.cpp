#include "ConnectionTestDialog.h"

#include "HostKeyDialog.h"
#include "ServerDialogParts.h"
#include "keys/KeyPairing.h"
#include "platform/PlatformTexts.h"
#include "servers/KeyAuthentication.h"
#include "servers/TcpProbe.h"
#include "widgets/BusyState.h"
#include "widgets/FormParts.h"
#include "widgets/Prompts.h"
#include "widgets/Theme.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>

namespace {

constexpr int kConnectTimeoutMs = 5000;
const QString kEmptyLine = QStringLiteral("\r\n\r\n");

} // namespace

QString NormalizePublicKeyPath(const QString &APath)
{
    const QString path = APath.trimmed();
    return path.isEmpty() ? path : PublicKeyFileOf(path);
}

TConnectionTestDialog::TConnectionTestDialog(QWidget *AOwner, const THostProfile *AProfile,
                                             const QString &AIdentityFile, const QString &AIdentityName,
                                             const QString &AIdentityFingerprint, TPrompts &prompts)
    : QDialog(AOwner)
    , FPrompts(prompts)
    , FIdentityFile(NormalizePublicKeyPath(AIdentityFile))
    , FForcedIdentityFile(FIdentityFile)
    , FIdentityName(AIdentityName.trimmed())
    , FIdentityFingerprint(AIdentityFingerprint.trimmed())
{
    setWindowTitle(QStringLiteral("Test SSH Connection"));
    setFixedSize(620, 540);
    ApplyUIFont(this, 9);

    LoadHostProfiles(FProfiles);

    MakeHeaderBand(this, QStringLiteral("Test SSH Connection"), 56, 15);
    const QString modeText =
        SelectedKeyMode() ? QStringLiteral("Selected-key test only: ") + FIdentityName +
                                QStringLiteral(". Authentication uses this key's private-key file and never opens a "
                                               "shell.")
                          : Text(TPlatformText::ConnectionTestProfileMode);
    auto *mode = MakeLabel(this, modeText, QRect(22, 64, 570, 36), QStringLiteral("ModeText"));
    mode->setWordWrap(true);
    mode->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    StyleLabel(mode, 0, false, Theme::SubtleText);

    QLabel *profileCaption = AddLabel(this, QStringLiteral("Saved profile"), 22, 108);
    QLabel *hostCaption = AddLabel(this, QStringLiteral("Host or IP address"), 22, 148);
    QLabel *portCaption = AddLabel(this, QStringLiteral("Port"), 22, 188);
    QLabel *userCaption = AddLabel(this, QStringLiteral("Remote user name"), 22, 228);
    // The boxes stand where the layout puts them unless a caption needs more room in this font.
    const int left = FieldColumn({profileCaption, hostCaption, portCaption, userCaption}, 22, 138);
    const int shift = left - 138;
    FProfileBox = new QComboBox(this);
    FProfileBox->setObjectName(QStringLiteral("FProfileBox"));
    FProfileBox->setGeometry(left, 104, 260, 25);
    FHostEdit = MakeEdit(this, QString(), QRect(left, 144, 360, 25), QStringLiteral("FHostEdit"));
    FPortEdit = MakeEdit(this, QStringLiteral("22"), QRect(left, 184, 80, 25), QStringLiteral("FPortEdit"));
    FPortEdit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), FPortEdit));
    FUserEdit = MakeEdit(this, QString(), QRect(left, 224, 260, 25), QStringLiteral("FUserEdit"));

    FTestButton =
        MakeButton(this, QStringLiteral("Run Test"), QRect(138 + shift, 266, 104, 30), QStringLiteral("FTestButton"));
    FTestButton->setDefault(true);
    connect(FTestButton, &QPushButton::clicked, this, &TConnectionTestDialog::RunTestClick);
    FVerifyButton = MakeButton(this, QStringLiteral("Verify Server..."), QRect(250 + shift, 266, 126, 30),
                               QStringLiteral("FVerifyButton"));
    connect(FVerifyButton, &QPushButton::clicked, this, &TConnectionTestDialog::VerifyClick);
    FAuthButton = MakeButton(this, QStringLiteral("Test Authentication"), QRect(384 + shift, 266, 142, 30),
                             QStringLiteral("FAuthButton"));
    connect(FAuthButton, &QPushButton::clicked, this, &TConnectionTestDialog::AuthClick);

    FResult = new QPlainTextEdit(QStringLiteral("Ready. No network connection has been made."), this);
    FResult->setObjectName(QStringLiteral("FResult"));
    FResult->setGeometry(22, 312, 576, 158);
    FResult->setReadOnly(true);
    FResult->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ShowAsToolOutput(FResult);

    auto *bar = MakeButtonBar(this, 52);
    auto *close = MakeButton(bar, QStringLiteral("Close"), QRect(514, 11, 88, 30), QStringLiteral("CloseButton"));
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    FProfileBox->addItem(QStringLiteral("(Custom address)"));
    for (const auto &profile : FProfiles)
        FProfileBox->addItem(profile->Name);
    FProfileBox->setCurrentIndex(0);
    connect(FProfileBox, &QComboBox::currentIndexChanged, this, &TConnectionTestDialog::ProfileChange);

    if (AProfile) {
        // Set directly: the change handler does not run for a preset profile.
        for (std::size_t i = 0; i < FProfiles.size(); ++i) {
            const THostProfile &candidate = *FProfiles[i];
            if (candidate.Name.compare(AProfile->Name, Qt::CaseInsensitive) == 0 &&
                candidate.HostName.compare(AProfile->HostName, Qt::CaseInsensitive) == 0 &&
                candidate.Port == AProfile->Port) {
                const QSignalBlocker blocker(FProfileBox);
                FProfileBox->setCurrentIndex(int(i) + 1);
                break;
            }
        }
        FHostEdit->setText(AProfile->HostName);
        FPortEdit->setText(QString::number(AProfile->Port));
        FUserEdit->setText(AProfile->UserName);
        if (!SelectedKeyMode())
            FIdentityFile = NormalizePublicKeyPath(AProfile->IdentityFile);
    } else if (!FProfiles.empty()) {
        {
            const QSignalBlocker blocker(FProfileBox);
            FProfileBox->setCurrentIndex(1);
        }
        ProfileChange();
    }
}

void TConnectionTestDialog::ProfileChange()
{
    const int index = FProfileBox->currentIndex();
    if (index >= 1 && index <= int(FProfiles.size())) {
        const THostProfile &profile = *FProfiles[std::size_t(index - 1)];
        FHostEdit->setText(profile.HostName);
        FPortEdit->setText(QString::number(profile.Port));
        FUserEdit->setText(profile.UserName);
        FIdentityFile = SelectedKeyMode() ? FForcedIdentityFile : NormalizePublicKeyPath(profile.IdentityFile);
        return;
    }
    // The custom address keeps what the boxes hold; without a key of its own the test uses the agent.
    FIdentityFile = FForcedIdentityFile;
}

bool TConnectionTestDialog::ValidatePort(int &APort)
{
    if (PortFromText(FPortEdit->text(), APort))
        return true;
    FPrompts.Information(this, QStringLiteral("Enter a port from 1 through 65535."));
    return false;
}

void TConnectionTestDialog::RunTestClick()
{
    int port = 0;
    if (!ValidatePort(port))
        return;
    FResult->setPlainText(QStringLiteral("Connecting to %1:%2...").arg(FHostEdit->text().trimmed()).arg(port));
    TBusyState busy({FTestButton});

    QString banner;
    QString message;
    QString result;
    if (ProbeSshPort(FHostEdit->text(), port, kConnectTimeoutMs, banner, message)) {
        result = QStringLiteral("Connection successful.") + kEmptyLine +
                 QStringLiteral("The TCP port accepted a connection.") + kEmptyLine +
                 (banner.isEmpty() ? QStringLiteral("No SSH banner arrived during the short read window. The port is "
                                                    "reachable, but this alone does not prove it is an SSH service.")
                                   : QStringLiteral("Server banner: ") + banner);
    } else {
        result = QStringLiteral("Connection failed.") + kEmptyLine + message;
    }
    FResult->setPlainText(WithQtLineBreaks(result));
}

void TConnectionTestDialog::VerifyClick()
{
    int port = 0;
    if (!ValidatePort(port))
        return;
    if (FHostEdit->text().trimmed().isEmpty()) {
        FPrompts.Information(this, QStringLiteral("Enter a host name or IP address."));
        return;
    }
    ShowHostKeyDialog(this, FHostEdit->text(), port, FUserEdit->text().trimmed(), FPrompts);
}

void TConnectionTestDialog::AuthClick()
{
    int port = 0;
    if (!ValidatePort(port))
        return;
    if (FUserEdit->text().trimmed().isEmpty()) {
        FPrompts.Information(this, QStringLiteral("Enter the remote user name."));
        FUserEdit->setFocus();
        return;
    }
    FResult->setPlainText(WithQtLineBreaks(QStringLiteral("Testing strict host verification and public-key "
                                                          "authentication...") +
                                           kEmptyLine +
                                           QStringLiteral("No shell or remote command will be requested.")));
    TBusyState busy({FTestButton, FVerifyButton, FAuthButton});

    QString message;
    QString details;
    const bool accepted =
        TestKeyAuthentication(FHostEdit->text(), port, FUserEdit->text(), FIdentityFile, message, details);
    QString result =
        (accepted ? QStringLiteral("Authentication successful.") : QStringLiteral("Authentication failed.")) +
        kEmptyLine + message;
    if (SelectedKeyMode())
        result += kEmptyLine + QStringLiteral("Selected key: ") + FIdentityName + QStringLiteral("\r\nFingerprint: ") +
                  FIdentityFingerprint;
    FResult->setPlainText(WithQtLineBreaks(result));
}

void ShowConnectionTestDialog(QWidget *AOwner, const THostProfile *AProfile, const QString &AIdentityFile,
                              const QString &AIdentityName, const QString &AIdentityFingerprint, TPrompts &prompts)
{
    TConnectionTestDialog dialog(AOwner, AProfile, AIdentityFile, AIdentityName, AIdentityFingerprint, prompts);
    dialog.exec();
}
