/*
 * Has ssh-keygen describe a certificate, reads that description into a TCertificateInfo, and words
 * its kind, validity and state for display. ReadCertificate runs the tool and passes the output to
 * ParseCertificateListing, which takes the lines strictly from front to back through a TLines
 * cursor. The two validity times then drive both the text and the state; an invalid QDateTime
 * stands for an open end, so they must be tested with isValid before any comparison.
 */
#include "Certificates.h"

#include "PrivateKeyProbe.h"
#include "platform/PlatformTexts.h"
#include "platform/ProcessRunner.h"
#include "platform/TextLines.h"
#include "platform/ToolFinder.h"

namespace {

const QString kField = QStringLiteral("        ");        // a field line: eight spaces
const QString kItem = QStringLiteral("                "); // an item of a list: sixteen
const QString kNone = QStringLiteral("(none)");
const QString kTimeFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss");

// The lines of the description, taken from the front one by one.
class TLines
{
public:
    explicit TLines(QStringList lines)
        : FLines(std::move(lines))
    {
    }

    bool AllTaken() const { return FNext >= FLines.size(); }

    // The value of the field line "        NAME: value", which must come next.
    bool TakeField(const QString &name, QString &value)
    {
        const QString prefix = kField + name + QStringLiteral(": ");
        // A line that does not match is not taken: the cursor stays where it was and the caller
        // gives up.
        if (AllTaken() || !FLines.at(FNext).startsWith(prefix))
            return false;
        value = FLines.at(FNext++).mid(prefix.size());
        return true;
    }

    // "        NAME: (none)", or "        NAME: " and the items below it.
    bool TakeList(const QString &name, QStringList &items)
    {
        items.clear();
        QString value;
        if (!TakeField(name, value))
            return false;
        // "(none)" is a success with an empty list, unlike a heading with nothing below it, which
        // is refused at the end.
        if (value == kNone)
            return true;
        if (!value.isEmpty())
            return false;
        // The deeper indent marks an item, so the loop stops at the next field line, which has
        // only eight spaces, and leaves it for the next call.
        while (!AllTaken() && FLines.at(FNext).startsWith(kItem))
            items << FLines.at(FNext++).mid(kItem.size());
        return !items.isEmpty();
    }

private:
    QStringList FLines;
    // Index of the first line not yet taken; it only moves forward, so fields must be asked for in
    // the order they are printed.
    qsizetype FNext = 0;
};

bool ParseTime(const QString &text, QDateTime &time)
{
    // The format has no time zone, so Qt reads the text as local time.
    time = QDateTime::fromString(text, kTimeFormat);
    return time.isValid();
}

bool ParseValidity(const QString &text, QDateTime &from, QDateTime &to)
{
    // Both ends start out invalid, meaning open, and each form sets only the ends it names: "after
    // 2024-01-01T00:00:00" sets from and leaves to open. The numbers passed to mid are the lengths
    // of the words skipped, 6 for "after ".
    from = QDateTime();
    to = QDateTime();
    if (text == QLatin1String("forever"))
        return true;
    if (text.startsWith(QLatin1String("after ")))
        return ParseTime(text.mid(6), from);
    if (text.startsWith(QLatin1String("before ")))
        return ParseTime(text.mid(7), to);
    if (!text.startsWith(QLatin1String("from ")))
        return false;
    const QStringList parts = text.mid(5).split(QStringLiteral(" to "));
    return parts.size() == 2 && ParseTime(parts.at(0), from) && ParseTime(parts.at(1), to);
}

// The "SHA256:..." word of a line such as "ED25519 SHA256:abc (using ssh-ed25519)".
QString FingerprintWord(const QStringList &words)
{
    for (const QString &word : words) {
        if (word.startsWith(QLatin1String("SHA256:")))
            return word;
    }
    // No fingerprint gives an empty string; ParseCertificateListing refuses that in its last line.
    return QString();
}

} // namespace

bool ParseCertificateListing(const QString &output, const QString &path, TCertificateInfo &info)
{
    // Cleared first, then filled field by field, so after a false return it may be partly filled
    // and must not be used.
    info = TCertificateInfo();
    // The first line is the path itself, which the caller knows: a path with a
    // line break in it cannot make lines of its own.
    const QString heading = path + QStringLiteral(":\n");
    if (!output.startsWith(heading))
        return false;
    TLines lines(SplitLines(output.mid(heading.size())));

    QString type;
    if (!lines.TakeField(QStringLiteral("Type"), type))
        return false;
    if (type.endsWith(QLatin1String(" user certificate")))
        info.HostCertificate = false;
    else if (type.endsWith(QLatin1String(" host certificate")))
        info.HostCertificate = true;
    else
        return false;
    info.CertificateType = type.section(QLatin1Char(' '), 0, 0);

    QString publicKey;
    if (!lines.TakeField(QStringLiteral("Public key"), publicKey))
        return false;
    info.PublicKeyFingerprint = FingerprintWord(publicKey.split(QLatin1Char(' ')));

    QString signingCa;
    if (!lines.TakeField(QStringLiteral("Signing CA"), signingCa))
        return false;
    const QStringList caWords = signingCa.split(QLatin1Char(' '));
    info.CaKeyType = caWords.value(0);
    info.CaFingerprint = FingerprintWord(caWords);

    QString keyId;
    // The length test matters for a lone quotation mark, which both begins and ends with one. For
    // "alice" in quotes, 7 characters, the 5 between the marks are kept.
    if (!lines.TakeField(QStringLiteral("Key ID"), keyId) || keyId.size() < 2 || !keyId.startsWith(QLatin1Char('"')) ||
        !keyId.endsWith(QLatin1Char('"')))
        return false;
    info.KeyId = keyId.mid(1, keyId.size() - 2);

    QString serial;
    bool serialIsNumber = false;
    if (!lines.TakeField(QStringLiteral("Serial"), serial))
        return false;
    // Converted only to prove that it is an unsigned 64-bit number; the text itself is what is
    // stored.
    serial.toULongLong(&serialIsNumber);
    if (!serialIsNumber)
        return false;
    info.Serial = serial;

    QString validity;
    if (!lines.TakeField(QStringLiteral("Valid"), validity) || !ParseValidity(validity, info.ValidFrom, info.ValidTo))
        return false;

    if (!lines.TakeList(QStringLiteral("Principals"), info.Principals) ||
        !lines.TakeList(QStringLiteral("Critical Options"), info.CriticalOptions) ||
        !lines.TakeList(QStringLiteral("Extensions"), info.Extensions))
        return false;
    // A line left over means the description was not in the expected form, so it is refused even
    // though every field was found.
    return lines.AllTaken() && !info.PublicKeyFingerprint.isEmpty() && !info.CaFingerprint.isEmpty();
}

bool ReadCertificate(const QString &path, TCertificateInfo &info, QString &message)
{
    info = TCertificateInfo();
    message.clear();
    const QString keygen = FindSshKeygen();
    if (keygen.isEmpty()) {
        message = Text(TPlatformText::SshKeygenNotFound);
        return false;
    }
    QString output;
    quint32 exitCode = kNoExitCode;
    if (!RunKeygenQuietly(keygen, {QStringLiteral("-L"), QStringLiteral("-f"), path}, output, exitCode)) {
        message = Text(TPlatformText::SshKeygenNotStarted);
        return false;
    }
    if (exitCode != 0) {
        message = QStringLiteral("ssh-keygen could not read the certificate.");
        return false;
    }
    // The path must be the same string that was given to -f, because the parser expects the output
    // to begin with it.
    if (!ParseCertificateListing(output, path, info)) {
        message = QStringLiteral("ssh-keygen's description of the certificate could not be read.");
        return false;
    }
    return true;
}

QString CertificateKindText(const TCertificateInfo &info)
{
    return info.HostCertificate ? QStringLiteral("host") : QStringLiteral("user");
}

QString CertificateTimeText(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString CertificateValidityText(const TCertificateInfo &info)
{
    if (!info.ValidFrom.isValid() && !info.ValidTo.isValid())
        return QStringLiteral("forever");
    if (!info.ValidTo.isValid())
        return QStringLiteral("from ") + CertificateTimeText(info.ValidFrom);
    if (!info.ValidFrom.isValid())
        return QStringLiteral("until ") + CertificateTimeText(info.ValidTo);
    return QStringLiteral("from %1 to %2").arg(CertificateTimeText(info.ValidFrom), CertificateTimeText(info.ValidTo));
}

TCertificateState CertificateStateAt(const TCertificateInfo &info, const QDateTime &now)
{
    // The end is exclusive and the start inclusive: at exactly ValidTo the certificate has
    // expired, at exactly ValidFrom it is valid. Expiry is tested first, so it wins if the two
    // times are reversed.
    if (info.ValidTo.isValid() && now >= info.ValidTo)
        return TCertificateState::csExpired;
    if (info.ValidFrom.isValid() && now < info.ValidFrom)
        return TCertificateState::csNotYetValid;
    // With 14 days, on 1 June an end on 10 June is expiring, since 15 June lies past it; an end at
    // the same time on 15 June is still valid. A certificate that has not started was already
    // answered above.
    if (info.ValidTo.isValid() && now.addDays(kCertificateWarningDays) > info.ValidTo)
        return TCertificateState::csExpiring;
    return TCertificateState::csValid;
}
