/*
 * Scans the SSH server at one host and port, has its keys judged against the trust store, and lets
 * the user store or remove trust in them. ScanAndCompare is the centre: the constructor runs it
 * last, and TrustClick and RemoveClick run it again after a successful change, so what is shown
 * comes from a new scan and not from an assumption about the change. It leaves the scan in
 * FRecords and FCertificates and the verdict in FTrustState. TrustClick later builds its question
 * from these and stores the same keys that were judged.
 */
#include "HostKeyDialog.h"

#include "keys/KeyParsing.h"
#include "servers/HostKeyScan.h"
#include "widgets/BusyState.h"
#include "widgets/FormParts.h"
#include "widgets/Prompts.h"
#include "widgets/Theme.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

const QString kEmptyLine = QStringLiteral("\r\n\r\n");
const QColor kTrustedColour {0, 128, 0};
const QColor kWarningColour {255, 0, 0};

// "type" and, on the next line, two spaces and the fingerprint of a key given as
// a record or as "type data" (a certificate's is that of the key it certifies).
QString KeyListing(const QString &key)
{
    // Three or more fields are read as a record, whose first field is skipped: "host ssh-ed25519
    // DATA" takes index 1 as the type and 2 as the data. "ssh-ed25519 DATA" has two fields and
    // starts at index 0. A bare key must therefore come without a trailing comment, or its data
    // would be taken for the type. With fewer than two fields there is no key to list and the
    // result is empty.
    const QStringList fields = key.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (fields.size() < 2)
        return QString();
    const qsizetype type = fields.size() >= 3 ? 1 : 0;
    return fields.at(type) + QStringLiteral("\r\n  ") + KeyFingerprint(fields.at(type + 1));
}

} // namespace

THostKeyDialog::THostKeyDialog(QWidget *AOwner, const QString &AHostName, int APort, const QString &AUserName,
                               TPrompts &prompts)
    : QDialog(AOwner)
    , FPrompts(prompts)
    , FHostName(AHostName.trimmed())
    , FPort(APort)
    , FUserName(AUserName.trimmed())
{
    setWindowTitle(QStringLiteral("Verify Server Identity - ") + FHostName);
    // The parts below are placed by fixed coordinates, not by a layout, so the window must not be
    // resized.
    setFixedSize(650, 470);
    ApplyUIFont(this, 9);

    MakeHeaderBand(this, QStringLiteral("Verify Server Identity"), 56, 15);

    auto *explanation =
        MakeLabel(this,
                  QStringLiteral("These are the SSH server identity keys presented by ") + FHostName +
                      QStringLiteral(". They identify the server; they are not user login keys and do not grant "
                                     "account access. ") +
                      QStringLiteral("Before first trust, compare every fingerprint with the server console or "
                                     "administrator."),
                  QRect(22, 72, 606, 52), QStringLiteral("Explanation"));
    explanation->setWordWrap(true);
    explanation->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    StyleLabel(explanation, 0, false, Theme::SubtleText);

    // Reads "alice@db1:22" for user alice, host db1 and port 22. Without a user name the place is
    // filled by a note, since the keys belong to the server and can be checked without an account.
    const QString account =
        FUserName.isEmpty()
            ? QStringLiteral("Account being verified:  (user name not specified)  %1:%2").arg(FHostName).arg(FPort)
            : QStringLiteral("Account being verified:  %1@%2:%3").arg(FUserName, FHostName).arg(FPort);
    FAccount = MakeLabel(this, account, QRect(22, 126, 606, 20), QStringLiteral("FAccount"));
    StyleLabel(FAccount, 0, true);
    FStatus = MakeLabel(this, QString(), QRect(22, 150, 606, 24), QStringLiteral("FStatus"));
    StyleLabel(FStatus, 0, true);

    FFingerprints = new QPlainTextEdit(this);
    FFingerprints->setObjectName(QStringLiteral("FFingerprints"));
    FFingerprints->setGeometry(22, 178, 606, 218);
    FFingerprints->setReadOnly(true);
    // Without wrapping, each fingerprint stays on one line and can be compared from end to end.
    FFingerprints->setLineWrapMode(QPlainTextEdit::NoWrap);
    FFingerprints->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ApplyFixedFont(FFingerprints, 9);

    auto *bar = MakeButtonBar(this, 58);
    FTrustButton =
        MakeButton(bar, QStringLiteral("Trust Server Keys..."), QRect(16, 14, 160, 30), QStringLiteral("FTrustButton"));
    connect(FTrustButton, &QPushButton::clicked, this, &THostKeyDialog::TrustClick);
    FRemoveButton =
        MakeButton(bar, QStringLiteral("Remove Trust..."), QRect(184, 14, 120, 30), QStringLiteral("FRemoveButton"));
    connect(FRemoveButton, &QPushButton::clicked, this, &THostKeyDialog::RemoveClick);
    auto *close = MakeButton(bar, QStringLiteral("Close"), QRect(546, 14, 88, 30), QStringLiteral("CloseButton"));
    // Esc closes the dialog through reject(), like this button.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    // Must come last: the scan writes to the labels, the listing and both buttons made above.
    ScanAndCompare();
}

void THostKeyDialog::SetStatus(const QString &text, const QColor &colour)
{
    // A colour that is not valid, the default argument, stands for the dialog's own text colour.
    // It has to be set explicitly, because the label still has the green or red of the previous
    // status.
    QPalette palette = FStatus->palette();
    palette.setColor(QPalette::WindowText, colour.isValid() ? colour : this->palette().color(QPalette::WindowText));
    FStatus->setPalette(palette);
    FStatus->setText(text);
}

void THostKeyDialog::ScanAndCompare()
{
    // Trust starts disabled and only the cases for an untrusted or a changed server enable it. A
    // failed scan, a trusted server and a revoked key leave it off.
    FTrustButton->setEnabled(false);
    // Remove depends on the store alone at this point, so stored trust can be removed even when
    // the server does not answer.
    FRemoveButton->setEnabled(IsHostTrusted(FHostName, FPort));
    SetStatus(QStringLiteral("Scanning %1:%2...").arg(FHostName).arg(FPort));
    FFingerprints->clear();

    QString error;
    bool scanned = false;
    {
        TBusyState busy;
        scanned = ScanHostKeys(FHostName, FPort, FRecords, error);
        // Certificates are asked for only after the plain keys were read. Otherwise the list is
        // emptied, so that certificates of an earlier scan do not stay beside a failed one.
        FCertificates = scanned ? ScanHostCertificates(FHostName, FPort) : QStringList();
    }
    if (!scanned) {
        // Returns before any verdict, with the error text in place of the fingerprints.
        SetStatus(QStringLiteral("Host-key scan failed."), kWarningColour);
        FFingerprints->setPlainText(WithQtLineBreaks(error));
        return;
    }

    const QString scannedListing = FormatTrustFingerprints(FRecords);
    FFingerprints->setPlainText(WithQtLineBreaks(scannedListing));
    // The verdict counts the certificates as well, while the listing above is made from the plain
    // keys only. That is why the cases below add the certificate or key that decided the matter.
    const THostTrustVerdict verdict = JudgeHostTrust(FHostName, FPort, FRecords + FCertificates);
    FTrustState = verdict.State;
    switch (FTrustState) {
    case THostTrustState::htsNotTrusted:
        SetStatus(QStringLiteral("Server not trusted yet - verify its fingerprints before approval."));
        // Each case sets the caption anew, since a previous scan in the same window may have left
        // another one there.
        FTrustButton->setText(QStringLiteral("Trust Server Keys..."));
        FTrustButton->setEnabled(true);
        FRemoveButton->setEnabled(false);
        break;
    case THostTrustState::htsTrusted:
        SetStatus(QStringLiteral("Server trusted - its identity keys match Vantrel's trust store."), kTrustedColour);
        FTrustButton->setText(QStringLiteral("Server Trusted"));
        FRemoveButton->setEnabled(true);
        break;
    case THostTrustState::htsTrustedByCA:
        SetStatus(QStringLiteral("Server trusted through a certificate authority in Vantrel's trust store."),
                  kTrustedColour);
        FTrustButton->setText(QStringLiteral("Server Trusted"));
        FRemoveButton->setEnabled(true);
        // Shows the chain behind the verdict: the scanned keys, the certificate presented, and the
        // authority's key with its line in the store.
        FFingerprints->setPlainText(WithQtLineBreaks(
            QStringLiteral("SCANNED NOW\r\n") + scannedListing + QStringLiteral("\r\n\r\nHOST CERTIFICATE\r\n") +
            KeyListing(verdict.Presented) +
            QStringLiteral("\r\n\r\nCERTIFICATE AUTHORITY (line %1 of the trust store)\r\n").arg(verdict.Line) +
            KeyListing(verdict.LineKey)));
        break;
    case THostTrustState::htsChanged:
        SetStatus(QStringLiteral("WARNING: The server identity keys differ from the trusted keys."), kWarningColour);
        FTrustButton->setText(QStringLiteral("Replace Server Trust..."));
        FTrustButton->setEnabled(true);
        FRemoveButton->setEnabled(true);
        // Which key ssh is shown explains a change that the lists alone do not:
        // a server with a certificate shows ssh that one first.
        FFingerprints->setPlainText(WithQtLineBreaks(
            QStringLiteral("SCANNED NOW\r\n") + scannedListing + QStringLiteral("\r\n\r\nPREVIOUSLY TRUSTED\r\n") +
            FormatStoredTrustFingerprints(FHostName, FPort) + QStringLiteral("\r\n\r\nSHOWN TO SSH\r\n") +
            KeyListing(verdict.Presented)));
        break;
    // Trust stays disabled here, so a revoked key cannot be approved through the button, and
    // Remove keeps the state that IsHostTrusted gave it. The listing names the line and the file
    // that hold the revocation, the user's known_hosts or the trust store.
    case THostTrustState::htsRevoked: {
        const QString revoker =
            verdict.RevokedByUserFile ? QStringLiteral("your known_hosts file") : QStringLiteral("the trust store");
        SetStatus(verdict.RevokedByUserFile
                      ? QStringLiteral("WARNING: The server presents a host key that your known_hosts file revokes.")
                      : QStringLiteral("WARNING: The server presents a host key that Vantrel's trust store revokes."),
                  kWarningColour);
        FTrustButton->setText(QStringLiteral("Trust Server Keys..."));
        FFingerprints->setPlainText(
            WithQtLineBreaks(QStringLiteral("SCANNED NOW\r\n") + scannedListing +
                             QStringLiteral("\r\n\r\nREVOKED (line %1 of %2)\r\n").arg(verdict.Line).arg(revoker) +
                             KeyListing(verdict.LineKey)));
        break;
    }
    }
}

void THostKeyDialog::TrustClick()
{
    // The slot is public and can be called without the button, so it checks for itself that there
    // are keys to store.
    if (FRecords.isEmpty())
        return;
    const QString lead =
        FTrustState == THostTrustState::htsChanged
            ? QStringLiteral("The server keys have changed since they were trusted.") + kEmptyLine +
                  QStringLiteral("An unexpected change can indicate a man-in-the-middle attack. Replace the trusted "
                                 "keys only after verifying the new fingerprints through the server console or "
                                 "administrator.")
            : QStringLiteral("Trust these server keys only after verifying the fingerprints through an independent, "
                             "trusted source.");
    // The fingerprints are repeated in the question, so that the user confirms the very records
    // that are about to be stored.
    const QString question = lead + kEmptyLine + FormatTrustFingerprints(FRecords) + kEmptyLine +
                             QStringLiteral("Store these keys in Vantrel's private trust file?");
    // No is the default answer: trust needs a deliberate choice.
    if (!FPrompts.ConfirmWarning(this, question, TDefaultAnswer::No))
        return;
    QString error;
    QStringList report;
    // Passes the same combination of keys and certificates that ScanAndCompare judged. On failure
    // the error is shown and the window keeps its last scan.
    if (!ReplaceHostTrust(FHostName, FPort, FRecords + FCertificates, false, report, error)) {
        FPrompts.Error(this, error);
        return;
    }
    ScanAndCompare();
}

void THostKeyDialog::RemoveClick()
{
    // No server is contacted before the user agrees, and a refusal leaves store and window as they
    // are.
    if (!FPrompts.Confirm(this,
                          QStringLiteral("Remove this host from Vantrel's trust store?") + kEmptyLine +
                              QStringLiteral("The normal OpenSSH known_hosts file will not be changed."),
                          TDefaultAnswer::No))
        return;
    QString error;
    if (!RemoveHostTrust(FHostName, FPort, error)) {
        FPrompts.Error(this, error);
        return;
    }
    // Scans again, so the buttons and the status follow the store after the removal.
    ScanAndCompare();
}

void ShowHostKeyDialog(QWidget *AOwner, const QString &AHostName, int APort, const QString &AUserName, TPrompts &prompts)
{
    // The constructor scans before exec() is reached, so the window first appears with a result in
    // it. The dialog lives on the stack and ends with this function.
    THostKeyDialog dialog(AOwner, AHostName, APort, AUserName, prompts);
    dialog.exec();
}
