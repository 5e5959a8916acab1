#include "KeyHealth.h"

#include "Certificates.h"
#include "PrivateKeyProbe.h"
#include "keys/KeyDiscovery.h"
#include "keys/KeyPairing.h"
#include "keys/KeyParsing.h"
#include "platform/FileFacts.h"
#include "platform/FolderListing.h"
#include "platform/Paths.h"
#include "platform/ToolFinder.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace {

constexpr unsigned kGroupOrOthers = 077;
constexpr unsigned kWritableByGroupOrOthers = 022;
constexpr unsigned kSticky = 01000;

QString nameOfFile(const QString &path)
{
    return QFileInfo(path).fileName();
}

QString folderOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

// The checks of one run, gathering their findings.
class HealthCheck
{
public:
    explicit HealthCheck(const TKeyHealthContext &context)
        : m_context(context)
        , m_keygen(FindSshKeygen())
    {
    }

    bool cancelled() const { return m_context.cancelled && m_context.cancelled(); }

    void checkFolder(const QString &folder);
    void checkRecord(const TSSHKeyInfo &key);
    void checkLonePrivateKey(const QString &path);
    // Each key of checked that shares its fingerprint with another file of pool.
    void checkCopies(const std::vector<const TSSHKeyInfo *> &checked, const std::vector<const TSSHKeyInfo *> &pool);
    void noteMissingKeygen();

    TKeyHealthReport report;

private:
    struct Subject
    {
        QString keyName;
        QString publicKeyFile;
        QString fingerprint;
    };

    void note(const Subject &subject, TKeyFinding kind, TFindingSeverity severity, const QString &text,
              TKeyRepair repair = TKeyRepair::krNone, const QString &target = QString());
    // What the private-key file says; false when it is no key at all.
    bool checkPrivateFile(const QString &path, const Subject &subject, const QByteArray *publicBlob);
    void checkCertificate(const TSSHKeyInfo &key, const Subject &subject);
    void checkStrength(const TSSHKeyInfo &key, const Subject &subject, bool hasPrivateKey, const QString &privateKey);
    void checkAge(const TSSHKeyInfo &key, const Subject &subject, bool hasPrivateKey, const QString &privateKey);

    const TKeyHealthContext &m_context;
    const QString m_keygen;
};

void HealthCheck::note(const Subject &subject, TKeyFinding kind, TFindingSeverity severity, const QString &text,
                       TKeyRepair repair, const QString &target)
{
    TKeyHealthFinding finding;
    finding.kind = kind;
    finding.severity = severity;
    finding.text = text;
    finding.repair = repair;
    finding.keyName = subject.keyName;
    finding.publicKeyFile = subject.publicKeyFile;
    finding.target = target;
    finding.fingerprint = subject.fingerprint;
    report.push_back(finding);
}

void HealthCheck::noteMissingKeygen()
{
    if (m_keygen.isEmpty())
        note({}, TKeyFinding::kfNotExamined, TFindingSeverity::fsAdvice,
             QStringLiteral("ssh-keygen was not found, so passphrases and certificates were not checked."));
}

void HealthCheck::checkFolder(const QString &folder)
{
    const TFileFacts facts = LookAtFile(folder);
    if (facts.type != TFileType::ftFolder || !facts.permissionsKnown)
        return;
    const Subject subject {folder, QString(), QString()};
    if (!facts.ownedByUser) {
        note(subject, TKeyFinding::kfFolderOwner, TFindingSeverity::fsProblem,
             QStringLiteral("The key folder belongs to another account, which can replace your keys."));
        return;
    }
    // In a folder with the sticky bit (/tmp) others may add files, but never
    // replace or remove the user's own.
    if ((facts.mode & kWritableByGroupOrOthers) && !(facts.mode & kSticky))
        note(subject, TKeyFinding::kfFolderWritable, TFindingSeverity::fsProblem,
             QStringLiteral("Other users of this computer can change the key folder (mode %1) and so replace your "
                            "keys.")
                 .arg(ModeText(facts.mode)),
             TKeyRepair::krSetFolderMode, folder);
}

bool HealthCheck::checkPrivateFile(const QString &path, const Subject &subject, const QByteArray *publicBlob)
{
    const TFileFacts facts = LookAtFile(path);
    if (facts.type != TFileType::ftRegular) {
        note(subject, TKeyFinding::kfNotExamined, TFindingSeverity::fsAdvice,
             QStringLiteral("The private-key file %1 is not a regular file, so it was not examined.")
                 .arg(nameOfFile(path)));
        return false;
    }
    const TPrivateKeyFormat format = PrivateKeyFormatOfFile(path);
    if (format == TPrivateKeyFormat::pkfNotAKey)
        return false;

    // ssh-keygen, like ssh, refuses a private key that others may open: what
    // it would say about the key waits until the mode is put right.
    bool toolWillRead = true;
    if (facts.permissionsKnown && !facts.ownedByUser) {
        note(subject, TKeyFinding::kfPrivateFileOwner, TFindingSeverity::fsProblem,
             QStringLiteral("The private-key file belongs to another account of this computer."));
    } else if (facts.permissionsKnown && (facts.mode & kGroupOrOthers)) {
        note(subject, TKeyFinding::kfPrivateFileOpen, TFindingSeverity::fsProblem,
             QStringLiteral("Other users of this computer have rights to the private-key file (mode %1), so ssh "
                            "refuses to use it.")
                 .arg(ModeText(facts.mode)),
             TKeyRepair::krSetFileMode, path);
        toolWillRead = false;
    }
    if (format == TPrivateKeyFormat::pkfOldPem)
        note(subject, TKeyFinding::kfOldPrivateKeyFormat, TFindingSeverity::fsAdvice,
             QStringLiteral("The private key is stored in the old PEM format, which guards a passphrase less well "
                            "than the OpenSSH format."),
             TKeyRepair::krConvertFormat, path);
    if (!toolWillRead || m_keygen.isEmpty())
        return true;

    TPrivateKeyProbe probe;
    if (!ProbePrivateKey(m_keygen, path, probe))
        return true;
    if (probe.unprotected)
        note(subject, TKeyFinding::kfNoPassphrase, TFindingSeverity::fsProblem,
             QStringLiteral("The private key has no passphrase: anyone who gets a copy of the file can use it."),
             TKeyRepair::krAddPassphrase, path);
    if (publicBlob && probe.publicKnown && probe.publicBlob != *publicBlob)
        note(subject, TKeyFinding::kfHalvesDiffer, TFindingSeverity::fsProblem,
             QStringLiteral("%1 does not hold the public half of the private key %2: the two files belong to "
                            "different keys.")
                 .arg(nameOfFile(subject.publicKeyFile), nameOfFile(path)));
    return true;
}

void HealthCheck::checkLonePrivateKey(const QString &path)
{
    if (PrivateKeyFormatOfFile(path) == TPrivateKeyFormat::pkfNotAKey)
        return;
    const Subject subject {nameOfFile(path), QString(), QString()};
    if (!checkPrivateFile(path, subject, nullptr))
        return;
    note(subject, TKeyFinding::kfPublicHalfMissing, TFindingSeverity::fsAdvice,
         QStringLiteral("The public key of this private key is missing; it can be made again from the private key."),
         TKeyRepair::krMakePublicKey, path);
}

void HealthCheck::checkCertificate(const TSSHKeyInfo &key, const Subject &subject)
{
    if (m_keygen.isEmpty())
        return;
    TCertificateInfo certificate;
    QString message;
    if (!ReadCertificate(key.Location(), certificate, message)) {
        note(subject, TKeyFinding::kfNotExamined, TFindingSeverity::fsAdvice, message);
        return;
    }
    const QDateTime now = m_context.now;
    switch (CertificateStateAt(certificate, now)) {
    case TCertificateState::csExpired:
        note(subject, TKeyFinding::kfCertificateExpired, TFindingSeverity::fsProblem,
             QStringLiteral("The certificate expired on %1.").arg(CertificateTimeText(certificate.validTo)));
        break;
    case TCertificateState::csExpiring: {
        const qint64 days = std::max<qint64>(0, now.secsTo(certificate.validTo) / 86400);
        note(subject, TKeyFinding::kfCertificateExpiring, TFindingSeverity::fsAdvice,
             QStringLiteral("The certificate expires on %1, in %2 day(s).")
                 .arg(CertificateTimeText(certificate.validTo))
                 .arg(days));
        break;
    }
    case TCertificateState::csNotYetValid:
        note(subject, TKeyFinding::kfCertificateNotYetValid, TFindingSeverity::fsAdvice,
             QStringLiteral("The certificate is valid only from %1.").arg(CertificateTimeText(certificate.validFrom)));
        break;
    case TCertificateState::csValid:
        break;
    }
    const QString principals = certificate.principals.isEmpty() ? QStringLiteral("no named principal")
                                                                : certificate.principals.join(QStringLiteral(", "));
    note(subject, TKeyFinding::kfCertificate, TFindingSeverity::fsInformation,
         QStringLiteral("A %1 certificate for %2, signed by the CA key %3, valid %4.")
             .arg(CertificateKindText(certificate), principals, certificate.caFingerprint,
                  CertificateValidityText(certificate)));
}

void HealthCheck::checkStrength(const TSSHKeyInfo &key, const Subject &subject, bool hasPrivateKey,
                                const QString &privateKey)
{
    const TKeyRepair rotate = hasPrivateKey ? TKeyRepair::krRotateKey : TKeyRepair::krNone;
    const QString target = hasPrivateKey ? privateKey : QString();
    if (key.Kind() == TSSHKeyKind::skDSA) {
        note(subject, TKeyFinding::kfWeakKey, TFindingSeverity::fsProblem,
             QStringLiteral("DSA keys are weak, and current OpenSSH no longer accepts them."), rotate, target);
        return;
    }
    if (key.Kind() != TSSHKeyKind::skRSA)
        return;
    TKeyLine line;
    int bits = 0;
    if (!ParseKeyLine(key.PublicKey(), line) || !RsaModulusBitsOfBlob(line.blob, bits))
        return;
    if (bits < 2048)
        note(subject, TKeyFinding::kfWeakKey, TFindingSeverity::fsProblem,
             QStringLiteral("This %1-bit RSA key is too short to be safe; RSA keys need at least 2048 bits.").arg(bits),
             rotate, target);
    else if (bits < 3072)
        note(subject, TKeyFinding::kfShortRsaKey, TFindingSeverity::fsAdvice,
             QStringLiteral("This %1-bit RSA key is below today's advice of 3072 bits.").arg(bits), rotate, target);
}

void HealthCheck::checkAge(const TSSHKeyInfo &key, const Subject &subject, bool hasPrivateKey,
                           const QString &privateKey)
{
    const QList<QDateTime> installations = m_context.installations.value(key.Fingerprint());
    if (installations.size() < kManyServerAccounts)
        return;
    // The key is at least as old as its file and its first recorded installation.
    QDateTime born = LookAtFile(key.Location()).modified;
    for (const QDateTime &installed : installations) {
        if (installed.isValid() && (!born.isValid() || installed < born))
            born = installed;
    }
    if (!born.isValid() || born.daysTo(m_context.now) < kOldKeyDays)
        return;
    note(subject, TKeyFinding::kfOldKeyOnManyServers, TFindingSeverity::fsInformation,
         QStringLiteral("This key is %1 years old and installed on %2 server accounts; a new key now and then limits "
                        "what a lost copy can open.")
             .arg(born.daysTo(m_context.now) / 365)
             .arg(installations.size()),
         hasPrivateKey ? TKeyRepair::krRotateKey : TKeyRepair::krNone, hasPrivateKey ? privateKey : QString());
}

void HealthCheck::checkRecord(const TSSHKeyInfo &key)
{
    const Subject subject {key.Name(), key.Location(), key.Fingerprint()};
    if (key.Status() == KeyStatus::Certificate) {
        checkCertificate(key, subject);
        return;
    }
    const QString privateKey = key.PrivateKeyPath();
    const bool pairable = !privateKey.isEmpty();
    const bool hasPrivateKey = pairable && LookAtFile(privateKey).type != TFileType::ftMissing;
    checkStrength(key, subject, hasPrivateKey, privateKey);
    if (pairable && !hasPrivateKey) {
        note(subject, TKeyFinding::kfPrivateHalfMissing, TFindingSeverity::fsInformation,
             QStringLiteral("No private key lies beside this public key, so it cannot sign in from this computer."));
    } else if (hasPrivateKey) {
        TKeyLine line;
        ParseKeyLine(key.PublicKey(), line);
        checkPrivateFile(privateKey, subject, &line.blob);
    }
    checkAge(key, subject, hasPrivateKey, privateKey);
}

void HealthCheck::checkCopies(const std::vector<const TSSHKeyInfo *> &checked,
                              const std::vector<const TSSHKeyInfo *> &pool)
{
    // A certificate carries the fingerprint of the key it certifies: it is no copy.
    QHash<QString, QStringList> filesByFingerprint;
    QSet<QString> seen;
    for (const TSSHKeyInfo *key : pool) {
        const QString path = FullPath(key->Location());
        if (key->Status() == KeyStatus::Certificate || seen.contains(path))
            continue;
        seen.insert(path);
        filesByFingerprint[key->Fingerprint()] << path;
    }
    for (const TSSHKeyInfo *key : checked) {
        if (key->Status() == KeyStatus::Certificate)
            continue;
        const QString own = FullPath(key->Location());
        QStringList others;
        for (const QString &path : filesByFingerprint.value(key->Fingerprint())) {
            if (path != own)
                others << nameOfFile(path);
        }
        if (others.isEmpty())
            continue;
        note({key->Name(), key->Location(), key->Fingerprint()}, TKeyFinding::kfDuplicate,
             TFindingSeverity::fsInformation,
             QStringLiteral("The same key is also stored as %1.").arg(others.join(QStringLiteral(", "))));
    }
}

// The private keys of the folder that have no public-key file of their own.
QStringList lonePrivateKeyCandidates(const QString &folder, const QSet<QString> &pairedPrivateKeys)
{
    QStringList candidates;
    FolderListing listing;
    if (!listing.list(folder))
        return candidates;
    listing.sortByName();
    for (const FolderEntry &entry : listing.entries()) {
        // Pipes, sockets and devices are never opened; what a link leads to is looked at before it is read.
        if (entry.type == FolderEntryType::Other || IsPublicKeyFileName(entry.name))
            continue;
        const QString path = JoinPath(folder, entry.name);
        if (pairedPrivateKeys.contains(FullPath(path)) || listing.fileExists(PublicKeyFileOf(entry.name)))
            continue;
        candidates << path;
    }
    return candidates;
}

} // namespace

TKeyHealthReport CheckKeyFolderHealth(const QString &folder, const std::vector<TSSHKeyInfo> &keys,
                                      const TKeyHealthContext &context)
{
    HealthCheck check(context);
    check.noteMissingKeygen();
    check.checkFolder(folder);
    QSet<QString> paired;
    std::vector<const TSSHKeyInfo *> all;
    for (const TSSHKeyInfo &key : keys) {
        if (check.cancelled())
            return {};
        check.checkRecord(key);
        if (!key.PrivateKeyPath().isEmpty())
            paired.insert(FullPath(key.PrivateKeyPath()));
        all.push_back(&key);
    }
    for (const QString &path : lonePrivateKeyCandidates(folder, paired)) {
        if (check.cancelled())
            return {};
        check.checkLonePrivateKey(path);
    }
    check.checkCopies(all, all);
    SortFindings(check.report);
    return check.report;
}

TKeyHealthReport CheckKeyFilesHealth(const QStringList &paths, const TKeyHealthContext &context,
                                     QStringList &unreadable)
{
    unreadable.clear();
    HealthCheck check(context);
    check.noteMissingKeygen();
    TSSHKeyList named;
    QStringList folders;
    QStringList lonePrivateKeys;
    for (const QString &path : paths) {
        // A private key stands for its key pair when its public half lies beside it.
        const QString publicKey = PublicKeyFileOf(path);
        if (!IsPublicKeyFileName(path) && LookAtFile(publicKey).type == TFileType::ftMissing) {
            if (PrivateKeyFormatOfFile(path) == TPrivateKeyFormat::pkfNotAKey) {
                unreadable << path + QStringLiteral(": ") +
                                  (LookAtFile(path).type == TFileType::ftMissing
                                       ? QStringLiteral("The key file was not found.")
                                       : QStringLiteral("The file is neither a public nor a private key."));
                continue;
            }
            lonePrivateKeys << path;
        } else {
            std::unique_ptr<TSSHKeyInfo> record;
            QString message;
            if (!LoadPublicKeyFile(publicKey, record, message)) {
                unreadable << publicKey + QStringLiteral(": ") + message;
                continue;
            }
            named.push_back(std::move(record));
        }
        if (!folders.contains(folderOf(path)))
            folders << folderOf(path);
    }
    for (const QString &folder : folders)
        check.checkFolder(folder);
    for (const auto &key : named)
        check.checkRecord(*key);
    for (const QString &path : lonePrivateKeys)
        check.checkLonePrivateKey(path);

    // Copies: among the named keys, and the keys of their folders.
    TSSHKeyList folderKeys;
    for (const QString &folder : folders)
        DiscoverKeys(folder, folderKeys);
    std::vector<const TSSHKeyInfo *> checked;
    std::vector<const TSSHKeyInfo *> pool;
    for (const auto &key : named) {
        checked.push_back(key.get());
        pool.push_back(key.get());
    }
    for (const auto &key : folderKeys)
        pool.push_back(key.get());
    check.checkCopies(checked, pool);
    SortFindings(check.report);
    return check.report;
}

void SortFindings(TKeyHealthReport &report)
{
    std::stable_sort(report.begin(), report.end(), [](const TKeyHealthFinding &a, const TKeyHealthFinding &b) {
        if (a.severity != b.severity)
            return a.severity < b.severity;
        return a.keyName.compare(b.keyName, Qt::CaseInsensitive) < 0;
    });
}

bool HoldsProblem(const TKeyHealthReport &report)
{
    return std::any_of(report.begin(), report.end(), [](const TKeyHealthFinding &finding) {
        return finding.severity == TFindingSeverity::fsProblem;
    });
}

QString FindingCountsText(const TKeyHealthReport &report)
{
    int counts[3] = {0, 0, 0};
    for (const TKeyHealthFinding &finding : report)
        ++counts[int(finding.severity)];
    return QStringLiteral("%1 problem(s), %2 advice, %3 information").arg(counts[0]).arg(counts[1]).arg(counts[2]);
}

QString SeverityText(TFindingSeverity severity)
{
    switch (severity) {
    case TFindingSeverity::fsProblem:
        return QStringLiteral("problem");
    case TFindingSeverity::fsAdvice:
        return QStringLiteral("advice");
    case TFindingSeverity::fsInformation:
        break;
    }
    return QStringLiteral("information");
}

QString RepairName(TKeyRepair repair)
{
    switch (repair) {
    case TKeyRepair::krSetFileMode:
        return QStringLiteral("set-file-mode");
    case TKeyRepair::krSetFolderMode:
        return QStringLiteral("set-folder-mode");
    case TKeyRepair::krMakePublicKey:
        return QStringLiteral("make-public-key");
    case TKeyRepair::krAddPassphrase:
        return QStringLiteral("add-passphrase");
    case TKeyRepair::krConvertFormat:
        return QStringLiteral("convert-format");
    case TKeyRepair::krRotateKey:
        return QStringLiteral("rotate");
    case TKeyRepair::krNone:
        break;
    }
    return QString();
}

QString FindingName(TKeyFinding kind)
{
    switch (kind) {
    case TKeyFinding::kfWeakKey:
        return QStringLiteral("weak-key");
    case TKeyFinding::kfShortRsaKey:
        return QStringLiteral("short-rsa-key");
    case TKeyFinding::kfNoPassphrase:
        return QStringLiteral("no-passphrase");
    case TKeyFinding::kfOldPrivateKeyFormat:
        return QStringLiteral("old-private-key-format");
    case TKeyFinding::kfPrivateFileOpen:
        return QStringLiteral("private-file-open");
    case TKeyFinding::kfPrivateFileOwner:
        return QStringLiteral("private-file-owner");
    case TKeyFinding::kfFolderWritable:
        return QStringLiteral("folder-writable");
    case TKeyFinding::kfFolderOwner:
        return QStringLiteral("folder-owner");
    case TKeyFinding::kfPublicHalfMissing:
        return QStringLiteral("public-half-missing");
    case TKeyFinding::kfPrivateHalfMissing:
        return QStringLiteral("private-half-missing");
    case TKeyFinding::kfHalvesDiffer:
        return QStringLiteral("halves-differ");
    case TKeyFinding::kfDuplicate:
        return QStringLiteral("duplicate");
    case TKeyFinding::kfOldKeyOnManyServers:
        return QStringLiteral("old-key-on-many-servers");
    case TKeyFinding::kfCertificateExpired:
        return QStringLiteral("certificate-expired");
    case TKeyFinding::kfCertificateExpiring:
        return QStringLiteral("certificate-expiring");
    case TKeyFinding::kfCertificateNotYetValid:
        return QStringLiteral("certificate-not-yet-valid");
    case TKeyFinding::kfCertificate:
        return QStringLiteral("certificate");
    case TKeyFinding::kfNotExamined:
        break;
    }
    return QStringLiteral("not-examined");
}
