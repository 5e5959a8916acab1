/*
 * Creates a key pair by running ssh-keygen in a console, where it can ask for the passphrase
 * itself. GenerateKeyPair checks the request, the target files, the folder and the tool before it
 * changes anything on disk, then runs the command built by KeyGenerationArguments.
 * GenerateNamedKeyPair adds a last step: it reads the new public key back and stores the display
 * name under its fingerprint. A failure there is a warning, not an error.
 */
#include "KeyGeneration.h"

#include "keys/DisplayNames.h"
#include "keys/KeyDiscovery.h"
#include "platform/Paths.h"
#include "platform/PlatformTexts.h"
#include "platform/ProcessRunner.h"
#include "platform/TextLines.h"
#include "platform/ToolFinder.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Searches from the end for the last delimiter and leaves it out: "keys/id_a" gives "keys", and a
// bare "id_a" gives an empty string.
QString FolderPart(const QString &path)
{
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        if (IsPathDelimiter(path.at(i)))
            return path.left(i);
    }
    return QString();
}

bool IsKeyFolder(const QString &folder)
{
    return !folder.isEmpty() && FullPath(folder).compare(FullPath(GetSshDirectory()), PathCaseSensitivity()) == 0;
}

} // namespace

// Returns false with an empty type for kinds that can be recognised but not generated. There is no
// default label, so a compiler can warn when a new kind is not handled here.
bool KeyTypeForKind(TSSHKeyKind kind, QString &keyType)
{
    switch (kind) {
    case TSSHKeyKind::skEd25519:
        keyType = QStringLiteral("ed25519");
        return true;
    case TSSHKeyKind::skEd25519SK:
        keyType = QStringLiteral("ed25519-sk");
        return true;
    case TSSHKeyKind::skECDSA:
        keyType = QStringLiteral("ecdsa");
        return true;
    case TSSHKeyKind::skECDSASK:
        keyType = QStringLiteral("ecdsa-sk");
        return true;
    case TSSHKeyKind::skRSA:
        keyType = QStringLiteral("rsa");
        return true;
    case TSSHKeyKind::skMLDSA44Ed25519:
        keyType = QStringLiteral("mldsa44-ed25519");
        return true;
    case TSSHKeyKind::skDSA:
    case TSSHKeyKind::skUnknown:
        break;
    }
    keyType.clear();
    return false;
}

QStringList KeyGenerationArguments(const TKeyGenerationRequest &request, const QString &keyType)
{
    QStringList arguments {QStringLiteral("-t"), keyType};
    // Strength is text that is searched for a number, not a number itself. Unmatched text falls
    // back to 256 for ECDSA and 3072 for RSA; other kinds ignore it and get no -b.
    const QString &strength = request.Strength;
    if (request.Kind == TSSHKeyKind::skECDSA) {
        QString bits = QStringLiteral("256");
        if (strength.contains(QLatin1String("521")))
            bits = QStringLiteral("521");
        else if (strength.contains(QLatin1String("384")))
            bits = QStringLiteral("384");
        arguments << QStringLiteral("-b") << bits;
    } else if (request.Kind == TSSHKeyKind::skRSA) {
        arguments << QStringLiteral("-b")
                  << (strength.contains(QLatin1String("4096")) ? QStringLiteral("4096") : QStringLiteral("3072"));
    }
    // The comment is passed even when empty, since without -C ssh-keygen would put in its own
    // default of user and host. No passphrase is among the arguments, so ssh-keygen asks for it.
    arguments << QStringLiteral("-C") << request.Comment << QStringLiteral("-f") << request.OutputFile;
    return arguments;
}

QString KeygenExitMessage(quint32 exitCode)
{
    return QStringLiteral("ssh-keygen exited with code %1. No successful key was reported.")
        .arg(static_cast<qint32>(exitCode));
}

bool GenerateKeyPair(const TKeyGenerationRequest &request, QString &message)
{
    return GenerateKeyPair(request, message, RunInConsole);
}

bool GenerateKeyPair(const TKeyGenerationRequest &request, QString &message, const ConsoleRunner &runConsole)
{
    message.clear();
    QString keyType;
    if (!KeyTypeForKind(request.Kind, keyType)) {
        message = QStringLiteral("This key type is available for recognition only and cannot be generated.");
        return false;
    }
    // ssh-keygen writes the comment into the public-key line as it stands: a
    // line break in it would start a second line, which could hold another
    // key, and so authorize that key wherever the file is installed.
    if (HoldsControlCharacter(request.Comment)) {
        message = QStringLiteral("The key comment must be one line, without control characters.");
        return false;
    }
    // Trimmed only for this test; the path is used as given.
    if (request.OutputFile.trimmed().isEmpty()) {
        message = QStringLiteral("Choose an output filename.");
        return false;
    }
    // Either half is enough to refuse, so a lone ".pub" file is not overwritten either.
    if (FileExists(request.OutputFile) || FileExists(request.OutputFile + QStringLiteral(".pub"))) {
        message = QStringLiteral("A key already exists at this location. No files were changed.");
        return false;
    }
    const QString folder = FolderPart(request.OutputFile);
    // A new user has no key folder yet; ssh-keygen itself would make it. Any
    // other missing folder is more likely a typing mistake, and is refused.
    const bool createKeyFolder = !FolderExists(folder) && IsKeyFolder(folder);
    if (!FolderExists(folder) && !createKeyFolder) {
        message = QStringLiteral("The selected output folder does not exist.");
        return false;
    }
    // Looked up before the folder is made, so that a missing tool does not leave an empty key
    // folder behind.
    const QString keygen = FindSshKeygen();
    if (keygen.isEmpty()) {
        message = Text(TPlatformText::SshKeygenNotFound);
        return false;
    }
    QString error;
    // A folder made here is kept even if ssh-keygen then fails or is cancelled.
    if (createKeyFolder && !CreatePrivateFolder(folder, error)) {
        message = QStringLiteral("The key folder %1 could not be created: %2").arg(folder, error);
        return false;
    }
    quint32 exitCode = kNoExitCode;
    if (!runConsole(keygen, KeyGenerationArguments(request, keyType), exitCode)) {
        message = Text(TPlatformText::SshKeygenNotStarted);
        return false;
    }
    if (exitCode != 0) {
        message = KeygenExitMessage(exitCode);
        return false;
    }
    return true;
}

bool GenerateNamedKeyPair(const TKeyGenerationRequest &request, QString &message, QString &warning)
{
    return GenerateNamedKeyPair(request, message, warning, RunInConsole);
}

bool GenerateNamedKeyPair(const TKeyGenerationRequest &request, QString &message, QString &warning,
                          const ConsoleRunner &runConsole)
{
    warning.clear();
    if (!GenerateKeyPair(request, message, runConsole))
        return false;
    if (request.Name.isEmpty())
        return true;
    std::unique_ptr<TSSHKeyInfo> record;
    QString detail;
    // Names are stored by fingerprint, which is known only once the key exists, so it is read from
    // the new file. The record is used only when loading succeeded.
    if (!LoadPublicKeyFile(request.OutputFile + QStringLiteral(".pub"), record, detail))
        warning = QStringLiteral("The key was generated, but its display name could not be linked: ") + detail;
    else if (!SaveDisplayName(record->Fingerprint(), request.Name, detail))
        warning = QStringLiteral("The key was generated, but its display name could not be saved. ") + detail;
    // Still true when a warning was set: the key pair exists, and false would tell the caller that
    // it does not.
    return true;
}
