/*
 * Gathers findings about a folder of keys or about named key files. Each of the two entry points
 * builds one THealthCheck, which looks up ssh-keygen once and appends to a shared Report through
 * Note. Both then check folders, key records, private keys without a public half and lastly
 * copies, and sort the report before returning it. For a private key the file facts come first,
 * because owner, type and mode decide what is reported and whether ssh-keygen is run on it. A
 * finding only names a repair and its target; carrying it out is left to the caller.
 */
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

// Octal mask for the read, write and execute bits of group and others: 0640 & 077 is 040, so the
// file is open, while 0600 & 077 is 0.
constexpr unsigned kGroupOrOthers = 077;
// Only the two write bits: 0755 & 022 is 0 and passes, 0775 & 022 is 020 and does not. Reading a
// key folder is no finding.
constexpr unsigned kWritableByGroupOrOthers = 022;
constexpr unsigned kSticky = 01000;

QString NameOfFile(const QString &path)
{
    return QFileInfo(path).fileName();
}

QString FolderOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

// The checks of one run, gathering their findings.
class THealthCheck
{
public:
    // The context is kept by reference, so it must outlive this object. An empty FKeygen means
    // ssh-keygen was not found; the checks that need it test for that and step aside.
    explicit THealthCheck(const TKeyHealthContext &context)
        : FContext(context)
        , FKeygen(FindSshKeygen())
    {
    }

    // Cancelled may be left unset, which counts as "go on"; calling an empty std::function would
    // throw.
    bool Cancelled() const { return FContext.Cancelled && FContext.Cancelled(); }

    void CheckFolder(const QString &folder);
    void CheckRecord(const TSSHKeyInfo &key);
    void CheckLonePrivateKey(const QString &path);
    // Each key of checked that shares its fingerprint with another file of pool.
    void CheckCopies(const std::vector<const TSSHKeyInfo *> &checked, const std::vector<const TSSHKeyInfo *> &pool);
    void NoteMissingKeygen();

    TKeyHealthReport Report;

private:
    // Whom a finding is about. Note copies these fields into the finding; a folder or a lone
    // private key leaves the public-key file and the fingerprint empty.
    struct TSubject
    {
        QString KeyName;
        QString PublicKeyFile;
        QString Fingerprint;
    };

    void Note(const TSubject &subject, TKeyFinding kind, TFindingSeverity severity, const QString &text,
              TKeyRepair repair = TKeyRepair::krNone, const QString &target = QString());
    // What the private-key file says; false when it is no key at all.
    bool CheckPrivateFile(const QString &path, const TSubject &subject, const QByteArray *publicBlob);
    void CheckCertificate(const TSSHKeyInfo &key, const TSubject &subject);
    void CheckStrength(const TSSHKeyInfo &key, const TSubject &subject, bool hasPrivateKey, const QString &privateKey);
    void CheckAge(const TSSHKeyInfo &key, const TSubject &subject, bool hasPrivateKey, const QString &privateKey);

    const TKeyHealthContext &FContext;
    const QString FKeygen;
};

// A repair and its target belong together: callers that offer no repair leave both at their
// defaults, krNone and an empty target.
void THealthCheck::Note(const TSubject &subject, TKeyFinding kind, TFindingSeverity severity, const QString &text,
                       TKeyRepair repair, const QString &target)
{
    TKeyHealthFinding finding;
    finding.Kind = kind;
    finding.Severity = severity;
    finding.Text = text;
    finding.Repair = repair;
    finding.KeyName = subject.KeyName;
    finding.PublicKeyFile = subject.PublicKeyFile;
    finding.Target = target;
    finding.Fingerprint = subject.Fingerprint;
    Report.push_back(finding);
}

// Called once per run, so a missing tool gives one finding instead of one for every key. The
// subject is empty because no single key is meant, which also sorts it ahead of other advice.
void THealthCheck::NoteMissingKeygen()
{
    if (FKeygen.isEmpty())
        Note({}, TKeyFinding::kfNotExamined, TFindingSeverity::fsAdvice,
             QStringLiteral("ssh-keygen was not found, so passphrases and certificates were not checked."));
}

void THealthCheck::CheckFolder(const QString &folder)
{
    const TFileFacts facts = LookAtFile(folder);
    // A folder that is missing, or whose permissions cannot be told, gives no finding, since
    // nothing could be said about who may change it.
    if (facts.Type != TFileType::ftFolder || !facts.PermissionsKnown)
        return;
    const TSubject subject {folder, QString(), QString()};
    // The owner is looked at before the mode. Whoever owns the folder can change its mode at will,
    // and the user cannot chmod it, so no repair is offered and the mode is not judged.
    if (!facts.OwnedByUser) {
        Note(subject, TKeyFinding::kfFolderOwner, TFindingSeverity::fsProblem,
             QStringLiteral("The key folder belongs to another account, which can replace your keys."));
        return;
    }
    // In a folder with the sticky bit (/tmp) others may add files, but never
    // replace or remove the user's own.
    if ((facts.Mode & kWritableByGroupOrOthers) && !(facts.Mode & kSticky))
        Note(subject, TKeyFinding::kfFolderWritable, TFindingSeverity::fsProblem,
             QStringLiteral("Other users of this computer can change the key folder (mode %1) and so replace your "
                            "keys.")
                 .arg(ModeText(facts.Mode)),
             TKeyRepair::krSetFolderMode, folder);
}

// publicBlob is null when there is no public half to compare with. False is returned for a path
// that is not a regular file as well as for one that is no key; CheckLonePrivateKey then offers no
// new public key. A true result says only that this is a key, not that ssh-keygen could examine
// it.
bool THealthCheck::CheckPrivateFile(const QString &path, const TSubject &subject, const QByteArray *publicBlob)
{
    const TFileFacts facts = LookAtFile(path);
    // Comes before the contents are read: opening a pipe, for one, could block the whole check.
    if (facts.Type != TFileType::ftRegular) {
        Note(subject, TKeyFinding::kfNotExamined, TFindingSeverity::fsAdvice,
             QStringLiteral("The private-key file %1 is not a regular file, so it was not examined.")
                 .arg(NameOfFile(path)));
        return false;
    }
    const TPrivateKeyFormat format = PrivateKeyFormatOfFile(path);
    if (format == TPrivateKeyFormat::pkfNotAKey)
        return false;

    // ssh-keygen, like ssh, refuses a private key that others may open: what
    // it would say about the key waits until the mode is put right.
    bool toolWillRead = true;
    // Another account's file gets the owner finding alone, even if its mode is open too, because
    // the user could not chmod it. It is still probed below: OpenSSH applies its mode test only to
    // files owned by the user who runs it.
    if (facts.PermissionsKnown && !facts.OwnedByUser) {
        Note(subject, TKeyFinding::kfPrivateFileOwner, TFindingSeverity::fsProblem,
             QStringLiteral("The private-key file belongs to another account of this computer."));
    } else if (facts.PermissionsKnown && (facts.Mode & kGroupOrOthers)) {
        Note(subject, TKeyFinding::kfPrivateFileOpen, TFindingSeverity::fsProblem,
             QStringLiteral("Other users of this computer have rights to the private-key file (mode %1), so ssh "
                            "refuses to use it.")
                 .arg(ModeText(facts.Mode)),
             TKeyRepair::krSetFileMode, path);
        // With mode 0644 the mask leaves 044, so the probe is skipped. A missing passphrase or a
        // wrong public half then shows up only in a run after the mode was repaired.
        toolWillRead = false;
    }
    // Known from the format alone, so it is reported even when ssh-keygen is missing or would
    // refuse the file.
    if (format == TPrivateKeyFormat::pkfOldPem)
        Note(subject, TKeyFinding::kfOldPrivateKeyFormat, TFindingSeverity::fsAdvice,
             QStringLiteral("The private key is stored in the old PEM format, which guards a passphrase less well "
                            "than the OpenSSH format."),
             TKeyRepair::krConvertFormat, path);
    if (!toolWillRead || FKeygen.isEmpty())
        return true;

    TPrivateKeyProbe probe;
    // A failed probe leaves the passphrase and the public half unknown. Nothing is noted then, but
    // the file still counts as a private key.
    if (!ProbePrivateKey(FKeygen, path, probe))
        return true;
    if (probe.Unprotected)
        Note(subject, TKeyFinding::kfNoPassphrase, TFindingSeverity::fsProblem,
             QStringLiteral("The private key has no passphrase: anyone who gets a copy of the file can use it."),
             TKeyRepair::krAddPassphrase, path);
    // PublicKnown guards the comparison: without it, a key whose public half could not be learned
    // would be reported as a mismatch. Blobs are compared rather than whole lines, so a different
    // comment in the public-key file does not matter.
    if (publicBlob && probe.PublicKnown && probe.PublicBlob != *publicBlob)
        Note(subject, TKeyFinding::kfHalvesDiffer, TFindingSeverity::fsProblem,
             QStringLiteral("%1 does not hold the public half of the private key %2: the two files belong to "
                            "different keys.")
                 .arg(NameOfFile(subject.PublicKeyFile), NameOfFile(path)));
    return true;
}

void THealthCheck::CheckLonePrivateKey(const QString &path)
{
    // Folders hold other files besides keys, and these must drop out silently. CheckPrivateFile
    // alone would note a path that is not a regular file as not examined.
    if (PrivateKeyFormatOfFile(path) == TPrivateKeyFormat::pkfNotAKey)
        return;
    // Without a public-key file there is no display name or fingerprint, so the file name stands
    // for the key.
    const TSubject subject {NameOfFile(path), QString(), QString()};
    if (!CheckPrivateFile(path, subject, nullptr))
        return;
    Note(subject, TKeyFinding::kfPublicHalfMissing, TFindingSeverity::fsAdvice,
         QStringLiteral("The public key of this private key is missing; it can be made again from the private key."),
         TKeyRepair::krMakePublicKey, path);
}

// Without ssh-keygen it stays silent, as NoteMissingKeygen has already said that certificates were
// not checked. Otherwise a certificate gets a description, preceded by a second finding when its
// dates call for one.
void THealthCheck::CheckCertificate(const TSSHKeyInfo &key, const TSubject &subject)
{
    if (FKeygen.isEmpty())
        return;
    TCertificateInfo certificate;
    QString message;
    if (!ReadCertificate(key.Location(), certificate, message)) {
        // The reader's own message becomes the text of the finding, and nothing more is said,
        // since the certificate's fields cannot be relied on after a failure.
        Note(subject, TKeyFinding::kfNotExamined, TFindingSeverity::fsAdvice, message);
        return;
    }
    const QDateTime now = FContext.Now;
    switch (CertificateStateAt(certificate, now)) {
    case TCertificateState::csExpired:
        Note(subject, TKeyFinding::kfCertificateExpired, TFindingSeverity::fsProblem,
             QStringLiteral("The certificate expired on %1.").arg(CertificateTimeText(certificate.ValidTo)));
        break;
    case TCertificateState::csExpiring: {
        // Whole days, rounded down: 36 hours are 129600 seconds and give 1 day, and anything under
        // 24 hours gives 0. The lower bound keeps a negative count out of the text.
        const qint64 days = std::max<qint64>(0, now.secsTo(certificate.ValidTo) / 86400);
        Note(subject, TKeyFinding::kfCertificateExpiring, TFindingSeverity::fsAdvice,
             QStringLiteral("The certificate expires on %1, in %2 day(s).")
                 .arg(CertificateTimeText(certificate.ValidTo))
                 .arg(days));
        break;
    }
    case TCertificateState::csNotYetValid:
        Note(subject, TKeyFinding::kfCertificateNotYetValid, TFindingSeverity::fsAdvice,
             QStringLiteral("The certificate is valid only from %1.").arg(CertificateTimeText(certificate.ValidFrom)));
        break;
    // No date finding is needed; the description below already gives the validity.
    case TCertificateState::csValid:
        break;
    }
    const QString principals = certificate.Principals.isEmpty() ? QStringLiteral("no named principal")
                                                                : certificate.Principals.join(QStringLiteral(", "));
    // The texts go into one arg() call, which fills the places in a single pass. With chained
    // calls, a "%2" inside a principal's name would be taken for a place to fill.
    Note(subject, TKeyFinding::kfCertificate, TFindingSeverity::fsInformation,
         QStringLiteral("A %1 certificate for %2, signed by the CA key %3, valid %4.")
             .arg(CertificateKindText(certificate), principals, certificate.CaFingerprint,
                  CertificateValidityText(certificate)));
}

void THealthCheck::CheckStrength(const TSSHKeyInfo &key, const TSubject &subject, bool hasPrivateKey,
                                const QString &privateKey)
{
    // Rotation is offered only where the private key is on this computer. A weak public key on its
    // own is still reported, but with no repair and no target.
    const TKeyRepair rotate = hasPrivateKey ? TKeyRepair::krRotateKey : TKeyRepair::krNone;
    const QString target = hasPrivateKey ? privateKey : QString();
    if (key.Kind() == TSSHKeyKind::skDSA) {
        Note(subject, TKeyFinding::kfWeakKey, TFindingSeverity::fsProblem,
             QStringLiteral("DSA keys are weak, and current OpenSSH no longer accepts them."), rotate, target);
        return;
    }
    if (key.Kind() != TSSHKeyKind::skRSA)
        return;
    TKeyLine line;
    int bits = 0;
    // If the line cannot be parsed or its modulus not measured, the length is unknown and no
    // finding is made.
    if (!ParseKeyLine(key.PublicKey(), line) || !RsaModulusBitsOfBlob(line.Blob, bits))
        return;
    // A 1024-bit key is a problem, 2048 up to 3071 bits are advice, and from 3072 bits on nothing
    // is noted.
    if (bits < 2048)
        Note(subject, TKeyFinding::kfWeakKey, TFindingSeverity::fsProblem,
             QStringLiteral("This %1-bit RSA key is too short to be safe; RSA keys need at least 2048 bits.").arg(bits),
             rotate, target);
    else if (bits < 3072)
        Note(subject, TKeyFinding::kfShortRsaKey, TFindingSeverity::fsAdvice,
             QStringLiteral("This %1-bit RSA key is below today's advice of 3072 bits.").arg(bits), rotate, target);
}

// Needs two things at once: enough recorded installations and enough age. The cheap count comes
// first, so the file is not looked at for keys on few servers.
void THealthCheck::CheckAge(const TSSHKeyInfo &key, const TSubject &subject, bool hasPrivateKey,
                           const QString &privateKey)
{
    // value() gives an empty list for a fingerprint without records, which falls under the limit
    // below. Entries without a valid time still count as server accounts.
    const QList<QDateTime> installations = FContext.Installations.value(key.Fingerprint());
    if (installations.size() < kManyServerAccounts)
        return;
    // The key is at least as old as its file and its first recorded installation.
    QDateTime born = LookAtFile(key.Location()).Modified;
    // Takes the earliest known time. A file copied last month whose key was installed five years
    // ago counts as five years old; if the file's time is invalid, the first valid installation
    // time takes its place.
    for (const QDateTime &installed : installations) {
        if (installed.isValid() && (!born.isValid() || installed < born))
            born = installed;
    }
    // With no valid time at all the age is unknown and nothing is noted. The limit is 730 days:
    // 729 pass, 730 are reported.
    if (!born.isValid() || born.daysTo(FContext.Now) < kOldKeyDays)
        return;
    // Years are whole ones, so 1000 days read as 2 years. The limit of 730 days means the text
    // never says less than 2.
    Note(subject, TKeyFinding::kfOldKeyOnManyServers, TFindingSeverity::fsInformation,
         QStringLiteral("This key is %1 years old and installed on %2 server accounts; a new key now and then limits "
                        "what a lost copy can open.")
             .arg(born.daysTo(FContext.Now) / 365)
             .arg(installations.size()),
         hasPrivateKey ? TKeyRepair::krRotateKey : TKeyRepair::krNone, hasPrivateKey ? privateKey : QString());
}

void THealthCheck::CheckRecord(const TSSHKeyInfo &key)
{
    const TSubject subject {key.Name(), key.Location(), key.Fingerprint()};
    // Certificates take their own path: the checks for strength, private half and age below are
    // for plain public keys only.
    if (key.Status() == KeyStatus::Certificate) {
        CheckCertificate(key, subject);
        return;
    }
    const QString privateKey = key.PrivateKeyPath();
    // An empty private-key path means that no private file is expected for this record, so its
    // absence must not be reported as a missing half.
    const bool pairable = !privateKey.isEmpty();
    // Anything that exists at the path counts as present, even a folder. CheckPrivateFile then
    // reports it as not examined, which is nearer the truth than "missing".
    const bool hasPrivateKey = pairable && LookAtFile(privateKey).Type != TFileType::ftMissing;
    CheckStrength(key, subject, hasPrivateKey, privateKey);
    if (pairable && !hasPrivateKey) {
        Note(subject, TKeyFinding::kfPrivateHalfMissing, TFindingSeverity::fsInformation,
             QStringLiteral("No private key lies beside this public key, so it cannot sign in from this computer."));
    } else if (hasPrivateKey) {
        // The decoded blob of the public line is what CheckPrivateFile compares with the private
        // key; line has to live until that call returns.
        TKeyLine line;
        ParseKeyLine(key.PublicKey(), line);
        CheckPrivateFile(privateKey, subject, &line.Blob);
    }
    CheckAge(key, subject, hasPrivateKey, privateKey);
}

// Works in two passes: first the pool is grouped into files by fingerprint, then each checked key
// lists the other files of its group. Two files with the same key, both checked, therefore give
// two findings, each naming the other.
void THealthCheck::CheckCopies(const std::vector<const TSSHKeyInfo *> &checked,
                              const std::vector<const TSSHKeyInfo *> &pool)
{
    // A certificate carries the fingerprint of the key it certifies: it is no copy.
    QHash<QString, QStringList> filesByFingerprint;
    // The pool can hold one file twice, once as a named key and once as found in its folder. Full
    // paths make both spellings comparable, so the file is listed only once.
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
            // The key's own file is in the group too when it is in the pool; without this test
            // every key would be called a copy of itself.
            if (path != own)
                others << NameOfFile(path);
        }
        if (others.isEmpty())
            continue;
        Note({key->Name(), key->Location(), key->Fingerprint()}, TKeyFinding::kfDuplicate,
             TFindingSeverity::fsInformation,
             QStringLiteral("The same key is also stored as %1.").arg(others.join(QStringLiteral(", "))));
    }
}

// The private keys of the folder that have no public-key file of their own.
QStringList LonePrivateKeyCandidates(const QString &folder, const QSet<QString> &pairedPrivateKeys)
{
    QStringList candidates;
    TFolderListing listing;
    // A folder that cannot be listed gives no candidates and no finding.
    if (!listing.List(folder))
        return candidates;
    // The sorted order carries through to the report, where findings of equal rank stay in the
    // order they were found.
    listing.SortByName();
    for (const TFolderEntry &entry : listing.Entries()) {
        // Pipes, sockets and devices are never opened; what a link leads to is looked at before it is read.
        if (entry.Type == TFolderEntryType::Other || IsPublicKeyFileName(entry.Name))
            continue;
        const QString path = JoinPath(folder, entry.Name);
        // Two ways to be paired: a listed key names this file as its private half, or a public-key
        // file lies beside it. The second also covers a public-key file that is not among the
        // listed keys.
        if (pairedPrivateKeys.contains(FullPath(path)) || listing.FileExists(PublicKeyFileOf(entry.Name)))
            continue;
        candidates << path;
    }
    return candidates;
}

} // namespace

TKeyHealthReport CheckKeyFolderHealth(const QString &folder, const std::vector<TSSHKeyInfo> &keys,
                                      const TKeyHealthContext &context)
{
    THealthCheck check(context);
    check.NoteMissingKeygen();
    check.CheckFolder(folder);
    QSet<QString> paired;
    // Points into keys, which stays unchanged for the whole run, so the pointers remain valid
    // until CheckCopies has used them.
    std::vector<const TSSHKeyInfo *> all;
    for (const TSSHKeyInfo &key : keys) {
        // Findings made so far are thrown away. An empty report can also mean that nothing was
        // found, so a caller that sets Cancelled must ask it again to tell the two apart.
        if (check.Cancelled())
            return {};
        check.CheckRecord(key);
        // Collected during this loop because the search for lone private keys needs the pairs of
        // all records before it starts.
        if (!key.PrivateKeyPath().isEmpty())
            paired.insert(FullPath(key.PrivateKeyPath()));
        all.push_back(&key);
    }
    for (const QString &path : LonePrivateKeyCandidates(folder, paired)) {
        if (check.Cancelled())
            return {};
        check.CheckLonePrivateKey(path);
    }
    check.CheckCopies(all, all);
    SortFindings(check.Report);
    return check.Report;
}

// First sorts the paths into key records, lone private keys and unreadable ones, then runs the
// checks on each group. unreadable is emptied first, so the caller gets only this call's entries.
TKeyHealthReport CheckKeyFilesHealth(const QStringList &paths, const TKeyHealthContext &context,
                                     QStringList &unreadable)
{
    unreadable.clear();
    THealthCheck check(context);
    check.NoteMissingKeygen();
    TSSHKeyList named;
    QStringList folders;
    QStringList lonePrivateKeys;
    for (const QString &path : paths) {
        // A private key stands for its key pair when its public half lies beside it.
        const QString publicKey = PublicKeyFileOf(path);
        // Example: "id_work" with "id_work.pub" beside it goes to the else branch and is checked
        // as a pair; without that file it must prove to be a private key itself.
        if (!IsPublicKeyFileName(path) && LookAtFile(publicKey).Type == TFileType::ftMissing) {
            if (PrivateKeyFormatOfFile(path) == TPrivateKeyFormat::pkfNotAKey) {
                unreadable << path + QStringLiteral(": ") +
                                  (LookAtFile(path).Type == TFileType::ftMissing
                                       ? QStringLiteral("The key file was not found.")
                                       : QStringLiteral("The file is neither a public nor a private key."));
                // Skips the folder step below as well, so a mistyped path does not bring its
                // folder into the check.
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
            // named owns the records from here on and must live as long as the plain pointers
            // handed to CheckCopies.
            named.push_back(std::move(record));
        }
        // Each folder is kept once, so several keys from one folder do not repeat its findings.
        if (!folders.contains(FolderOf(path)))
            folders << FolderOf(path);
    }
    for (const QString &folder : folders)
        check.CheckFolder(folder);
    for (const auto &key : named)
        check.CheckRecord(*key);
    for (const QString &path : lonePrivateKeys)
        check.CheckLonePrivateKey(path);

    // Copies: among the named keys, and the keys of their folders.
    TSSHKeyList folderKeys;
    for (const QString &folder : folders)
        DiscoverKeys(folder, folderKeys);
    std::vector<const TSSHKeyInfo *> checked;
    // The pool is wider than checked: keys merely found in the folders can be named as copies, but
    // get no finding of their own.
    std::vector<const TSSHKeyInfo *> pool;
    for (const auto &key : named) {
        checked.push_back(key.get());
        pool.push_back(key.get());
    }
    for (const auto &key : folderKeys)
        pool.push_back(key.get());
    check.CheckCopies(checked, pool);
    SortFindings(check.Report);
    return check.Report;
}

// Severities are compared by their enum numbers, so the order of the values in TFindingSeverity is
// the order of the report. The stable sort keeps findings for the same key in the order of the
// checks.
void SortFindings(TKeyHealthReport &report)
{
    std::stable_sort(report.begin(), report.end(), [](const TKeyHealthFinding &a, const TKeyHealthFinding &b) {
        if (a.Severity != b.Severity)
            return a.Severity < b.Severity;
        // Names that differ only in case are equal here and keep the order they were found in.
        return a.KeyName.compare(b.KeyName, Qt::CaseInsensitive) < 0;
    });
}

bool HoldsProblem(const TKeyHealthReport &report)
{
    return std::any_of(report.begin(), report.end(), [](const TKeyHealthFinding &finding) {
        return finding.Severity == TFindingSeverity::fsProblem;
    });
}

QString FindingCountsText(const TKeyHealthReport &report)
{
    // Indexed by the severity's number, 0 to 2; a further severity needs a larger array and
    // another place in the text.
    int counts[3] = {0, 0, 0};
    for (const TKeyHealthFinding &finding : report)
        ++counts[int(finding.Severity)];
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

// Scripts rely on these words, so they must stay as they are even if an enum value is renamed. The
// switch has no default, which lets a compiler warn when a new value is not handled.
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

// The fallback below the switch also serves kfNotExamined, so a value without its own case would
// be named "not-examined".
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
