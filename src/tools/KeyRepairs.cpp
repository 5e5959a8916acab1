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
bool privateKeyFileThere(const QString &privateKey, QString &message)
{
    const TFileFacts facts = LookAtFile(privateKey);
    if (facts.type == TFileType::ftMissing) {
        message = QStringLiteral("The private-key file was not found: ") + privateKey;
        return false;
    }
    if (facts.type != TFileType::ftRegular) {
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
    if (LookAtFile(folder).type != TFileType::ftFolder || !SetOwnFileMode(folder, 0700, error)) {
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
    if (LookAtFile(publicKey).type != TFileType::ftMissing || LookAtFile(publicKey).isLink) {
        message = QStringLiteral("A public-key file already exists at %1. No files were changed.").arg(publicKey);
        return false;
    }
    if (!privateKeyFileThere(privateKey, message))
        return false;
    const TPrivateKeyFormat format = PrivateKeyFormatOfFile(privateKey);
    if (format == TPrivateKeyFormat::pkfNotAKey) {
        message = QStringLiteral("The file is not a private key: ") + privateKey;
        return false;
    }
    const QString keygen = FindSshKeygen();
    if (keygen.isEmpty()) {
        message = Text(PlatformText::SshKeygenNotFound);
        return false;
    }
    TPrivateKeyProbe probe;
    if (!ProbePrivateKey(keygen, privateKey, probe)) {
        message = Text(PlatformText::SshKeygenNotStarted);
        return false;
    }
    if (!probe.publicKnown) {
        message = format == TPrivateKeyFormat::pkfOldPem
                      ? QStringLiteral("ssh-keygen cannot read the public key of this PEM private key without its "
                                       "passphrase. Convert it to the OpenSSH format first, then try again.")
                      : QStringLiteral("ssh-keygen could not read the public key from the private key. Check that "
                                       "only you can read the file (mode 0600).");
        return false;
    }
    qsizetype offset = 0;
    QByteArray type;
    ReadSshString(probe.publicBlob, offset, type);
    QByteArray line = type + ' ' + probe.publicBlob.toBase64();
    if (!probe.comment.isEmpty())
        line += ' ' + probe.comment.toUtf8();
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
    if (!privateKeyFileThere(privateKey, message))
        return false;
    const QString keygen = FindSshKeygen();
    if (keygen.isEmpty()) {
        message = Text(PlatformText::SshKeygenNotFound);
        return false;
    }
    const bool convert = PrivateKeyFormatOfFile(privateKey) == TPrivateKeyFormat::pkfOldPem;
    quint32 exitCode = kNoExitCode;
    if (!runConsole(keygen, PassphraseArguments(privateKey, convert, rounds), exitCode)) {
        message = Text(PlatformText::SshKeygenNotStarted);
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
    switch (finding.repair) {
    case TKeyRepair::krSetFileMode:
        return SetPrivateKeyFileMode(finding.target, message);
    case TKeyRepair::krSetFolderMode:
        return SetKeyFolderMode(finding.target, message);
    case TKeyRepair::krMakePublicKey:
        return MakePublicKeyFile(finding.target, message);
    case TKeyRepair::krAddPassphrase:
    case TKeyRepair::krConvertFormat:
        return ChangeKeyPassphrase(finding.target, message, runConsole);
    case TKeyRepair::krRotateKey:
    case TKeyRepair::krNone:
        break;
    }
    message = QStringLiteral("This finding has no repair that can be done here.");
    return false;
}
