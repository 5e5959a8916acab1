/*
 * Makes known_hosts lines for tests and asks two readers, ssh-keygen and the program's own
 * matcher, which lines apply to a name. Both answers use the same text form, a line number with an
 * optional marker, so a test can compare the lists directly.
 */
#include "KnownHostsLines.h"

#include "TestSupport.h"

#include "keys/KeyParsing.h"
#include "servers/KnownHosts.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

namespace testsupport {

QString HostKeyRecord(const QString &host, const QByteArray &type, char fill)
{
    // A positive number in ssh's wire form: the set top bit fixes its length, and the zero byte
    // before it keeps it from reading as negative. number(20) gives 21 bytes, for a value of
    // exactly 160 bits.
    const auto number = [fill](int bytes) {
        return QByteArray(1, '\0') + char(0x80 | fill) + QByteArray(bytes - 1, fill);
    };
    QByteArray blob = SshWireString(type);
    if (type == "ssh-rsa")
        blob += SshWireString("\x01\x00\x01") + SshWireString(number(128));
    else if (type == "ssh-dss")
        blob += SshWireString(number(128)) + SshWireString(number(20)) + SshWireString(number(128)) +
                SshWireString(number(128));
    else if (type == "ecdsa-sha2-nistp256")
        blob += SshWireString("nistp256") + SshWireString('\x04' + QByteArray(64, fill));
    else
        blob += SshWireString(QByteArray(32, fill));
    // Security key types end with an application string after the public key.
    if (type.startsWith("sk-"))
        blob += SshWireString("ssh:");
    return host + ' ' + QString::fromLatin1(type) + ' ' + QString::fromLatin1(blob.toBase64());
}

QString HashedHostName(const QByteArray &name, char saltByte)
{
    // The salt is as long as a SHA-1 result and serves as the HMAC key, with the host name as the
    // message.
    const QByteArray salt(20, saltByte);
    return "|1|" + salt.toBase64() + "|" +
           QMessageAuthenticationCode::hash(name, salt, QCryptographicHash::Sha1).toBase64();
}

QStringList SshKeygenFinds(const QString &file, const QByteArray &name, bool parseKeys)
{
    QStringList arguments {QStringLiteral("-F"), QString::fromUtf8(name), QStringLiteral("-f"), file};
    if (parseKeys)
        arguments.prepend(QStringLiteral("-l"));
    QString output;
    // The exit code is not needed: a name that is not found prints no matching line and gives an
    // empty list.
    RunProgram(QStringLiteral("ssh-keygen"), arguments, &output);
    QStringList found;
    const QString prefix = "# Host " + QString::fromUtf8(name) + " found: line ";
    for (const QString &line : output.split('\n')) {
        if (line.startsWith(prefix))
            found << line.mid(prefix.size()).trimmed();
    }
    return found;
}

QStringList MatcherFinds(const QStringList &lines, const QByteArray &name)
{
    const TKnownHostsFile file(lines);
    QStringList found;
    for (const int index : file.Covering(name)) {
        const TKnownHostsEntry &entry = file.Entries()[std::size_t(index)];
        QString text = QString::number(entry.Line + 1);
        if (entry.Marker == TKnownHostsMarker::khmCertAuthority)
            text += QStringLiteral(" CA");
        else if (entry.Marker == TKnownHostsMarker::khmRevoked)
            text += QStringLiteral(" REVOKED");
        found << text;
    }
    return found;
}

QString JoinedCrLfLines(const QStringList &lines)
{
    QString text;
    for (const QString &line : lines)
        text += line + QStringLiteral("\r\n");
    return text;
}

} // namespace testsupport
