#include "KeyRepairs.h"

#include "PrivateKeyProbe.h"
#include "keys/KeyDiscovery.h"
#include "keys/KeyPairing.h"
#include "keys/KeyParsing.h"
#include "platform/AtomicFile.h"
#include "platform/FileFacts.h"
#include "platform/PlatformTexts.h"
#include "platform/ProcessRunner.h"
#include "platform/ToolFinder.h"

namespace {

// The private-key file must be there as a regular file; the message says what is wrong otherwise.
bool PrivateKeyFileThere(const QString &privateKey, QString &message)
{
    const TFileFacts facts = LookAtFile(privateKey);
    if (facts.Type == TFileType::ftMissing) {
        message = QStringLiteral("The private-key file was not found: ") + privateKey;
        return false;
    }
    if (facts.Type != TFileType::ftRegular) {
        message = QStringLiteral("The private-key file is not a regular file: ") + privateKey;
        return false;
    }
    return true;
}

} // namespace

bool SetPrivateKeyFileMode(const QString &privateKey, QString &message)
{
    message.clear();
    QString error;
    if (!SetOwnFileMode(privateKey, 0600, error)) {
        message = QStringLiteral("The mode of %1 could not be set: %2").arg(privateKey, error);
        return false;
    }
    return true;
}

bool SetKeyFolderMode(const QString &folder, QString &message)
{
    message.clear();
    QString error;
    if (LookAtFile(folder).Type != TFileType::ftFolder || !SetOwnFileMode(folder, 0700, error)) {
        message = QStringLiteral("The mode of %1 could not be set: %2")
                      .arg(folder, error.isEmpty() ? QStringLiteral("Not a folder.") : error);
        return false;
    }
    return true;
}

bool MakePublicKeyFile(const QString &privateKey, QString &message)
{
    message.clear();
    const QString publicKey = privateKey + QStringLiteral(".pub");
    if (LookAtFile(publicKey).Type != TFileType::ftMissing || LookAtFile(publicKey).IsLink) {
        message = QStringLiteral("A public-key file already exists at %1. No files were changed.").arg(publicKey);
        return false;
    }
    if (!PrivateKeyFileThere(privateKey, message))
        return false;
    const TPrivateKeyFormat format = PrivateKeyFormatOfFile(privateKey);
    if (format == TPrivateKeyFormat::pkfNotAKey) {
        message = QStringLiteral("The file is not a private key: ") + privateKey;
        return false;
    }
    const QString keygen = FindSshKeygen();
    if (keygen.isEmpty()) {
        message = Text(TPlatformText::SshKeygenNotFound);
        return false;
    }
    TPrivateKeyProbe probe;
    if (!ProbePrivateKey(keygen, privateKey, probe)) {
        message = Text(TPlatformText::SshKeygenNotStarted);
        return false;
    }
    if (!probe.PublicKnown) {
        message = format == TPrivateKeyFormat::pkfOldPem
                      ? QStringLiteral("ssh-keygen cannot read the public key of this PEM private key without its "
                                       "passphrase. Convert it to the OpenSSH format first, then try again.")
                      : QStringLiteral("ssh-keygen could not read the public key from the private key. Check that "
                                       "only you can read the file (mode 0600).");
        return false;
    }
    qsizetype offset = 0;
    QByteArray type;
    ReadSshString(probe.PublicBlob, offset, type);
    QByteArray line = type + ' ' + probe.PublicBlob.toBase64();
    if (!probe.Comment.isEmpty())
        line += ' ' + probe.Comment.toUtf8();
    line += '\n';
    QString error;
    if (!WriteFileAtomically(publicKey, line, error)) {
        message = QStringLiteral("The public-key file could not be written: ") + error;
        return false;
    }
    return true;
}

QStringList PassphraseArguments(const QString &privateKey, bool convert, int rounds)
{
    QStringList arguments {QStringLiteral("-p")};
    if (convert)
        arguments << QStringLiteral("-o");
    // The path is the value of -f: a name that begins with "-" is still a name.
    arguments << QStringLiteral("-a") << QString::number(rounds) << QStringLiteral("-f") << privateKey;
    return arguments;
}

bool ChangeKeyPassphrase(const QString &privateKey, QString &message, const ConsoleRunner &runConsole, int rounds)
{
    message.clear();
    if (!PrivateKeyFileThere(privateKey, message))
        return false;
    const QString keygen = FindSshKeygen();
    if (keygen.isEmpty()) {
        message = Text(TPlatformText::SshKeygenNotFound);
        return false;
    }
    const bool convert = PrivateKeyFormatOfFile(privateKey) == TPrivateKeyFormat::pkfOldPem;
    quint32 exitCode = kNoExitCode;
    if (!runConsole(keygen, PassphraseArguments(privateKey, convert, rounds), exitCode)) {
        message = Text(TPlatformText::SshKeygenNotStarted);
        return false;
    }
    if (exitCode != 0) {
        message = QStringLiteral("ssh-keygen exited with code %1. The passphrase was not changed.")
                      .arg(static_cast<qint32>(exitCode));
        return false;
    }
    return true;
}

QString PrivateKeyOf(const QString &keyFile)
{
    return PrivateKeyFileOf(keyFile);
}

bool RepairFinding(const TKeyHealthFinding &finding, QString &message, const ConsoleRunner &runConsole)
{
    message.clear();
    switch (finding.Repair) {
    case TKeyRepair::krSetFileMode:
        return SetPrivateKeyFileMode(finding.Target, message);
    case TKeyRepair::krSetFolderMode:
        return SetKeyFolderMode(finding.Target, message);
    case TKeyRepair::krMakePublicKey:
        return MakePublicKeyFile(finding.Target, message);
    case TKeyRepair::krAddPassphrase:
    case TKeyRepair::krConvertFormat:
        return ChangeKeyPassphrase(finding.Target, message, runConsole);
    case TKeyRepair::krRotateKey:
    case TKeyRepair::krNone:
        break;
    }
    message = QStringLiteral("This finding has no repair that can be done here.");
    return false;
}
