// The trust store: known_hosts in the data folder, read and changed as ssh
// reads it. Its lines and the questions asked of them, with records the test
// writes; then, against a real sshd on loopback that presents a host
// certificate, the verdict the real ssh (strict checking) reaches for each host
// of a store with lists, hashed names, patterns, ports and markers, and trust
// and untrust through the command line, checked on the file's bytes and again
// with ssh. Every change is made under the store's lock: writers at once, and
// writers killed in the middle, lose nothing.

#include "KnownHostsLines.h"
#include "StoreWriters.h"
#include "TestSupport.h"
#ifndef Q_OS_WIN
#include "SshdFixture.h"
#endif

#include "keys/KeyParsing.h"
#include "platform/TextLines.h"
#include "servers/HostKeyScan.h"
#include "servers/KnownHosts.h"
#include "servers/RemoteRun.h"
#include "servers/TrustStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtTest>

using namespace testsupport;

#ifndef Q_OS_WIN
namespace {

// The texts are the ones sshVerdict() returns, so the program's state and ssh's decision can both
// be compared with the same table column. The switch has no default, which lets a compiler warn
// when a new state is added; the return at the end serves the not-trusted case.
QString verdictText(THostTrustState state)
{
    switch (state) {
    case THostTrustState::htsTrusted:
        return QStringLiteral("trusted");
    case THostTrustState::htsTrustedByCA:
        return QStringLiteral("trusted by CA");
    case THostTrustState::htsChanged:
        return QStringLiteral("changed");
    case THostTrustState::htsRevoked:
        return QStringLiteral("revoked");
    case THostTrustState::htsNotTrusted:
        break;
    }
    return QStringLiteral("not trusted");
}

} // namespace
#endif

// The first group of tests works on files the test writes and needs no server. The second group
// shares one sshd: a test calls NEED_SSHD, which starts the server on first use and fills
// m_serverKeys and m_scanned. The profile, and with it both known_hosts files, is new for each
// table row, while the server and the generated keys live on from test to test.
class TrustStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void parseKnownHostsLine_data();
    void parseKnownHostsLine();
    void trustQuestionsIgnoreCaseAndBadRecords();
    void removeKeepsUnrelatedLines();
    void removeTakesTheNameOutOfItsList_data();
    void removeTakesTheNameOutOfItsList();
    void compareIsOrderFree();
    void compareFollowsTheKeySshIsShown_data();
    void compareFollowsTheKeySshIsShown();
    void replaceAppendsAtEnd();
    void trustStoreWriteAndReadFailures();
    void trustStoreKeepsBytesThatAreNotUtf8();
    void trustStoresOnlyTheAskedHostsRecords();
    void userKnownHostsLookup();
    void parallelWritersLoseNothing();
    void killedWritersLeaveTheStoreWhole();

#ifndef Q_OS_WIN // a real sshd, and the real ssh, ssh-keyscan and ssh-keygen to compare with
    void initTestCase();
    void cleanupTestCase();
    void verdicts_data();
    void verdicts();
    void untrust_data();
    void untrust();
    void trustRefusesRevokedKey();
    void trustRefusesKeyTheUsersFileRevokes();
    void authorityThroughTheCommandLine();
    void hashedTrustAndBothFiles();
    void parallelTrustChangesLoseNoLine();
#endif

private:
    std::unique_ptr<IsolatedProfile> m_profile;
    std::unique_ptr<ScopedEnvironment> m_environment;
#ifndef Q_OS_WIN
    // What the real ssh decides when it connects to the server under this name.
    QString sshVerdict(const QString &knownHosts, const QByteArray &alias, QString *log = nullptr);
    QString keyOf(int server) const
    {
        // at() needs an index that exists, so this may be called only after NEED_SSHD has found
        // three keys. The index follows the order noted at m_serverKeys.
        return m_serverKeys.at(server);
    }
    // The shared server, started when a test first needs it.
    bool sshdReady();
    void startSshd();

    // Lives as long as the test object, unlike the profile. The authority's private key and the
    // host certificate are kept here, and a restarted server needs both again.
    QTemporaryDir m_folder;
    std::unique_ptr<SshdFixture> m_sshd;
    QString m_sshdError;
    QStringList m_serverKeys; // "type data": ed25519, ecdsa (certified), rsa
    // The certificate is appended after the keys, so a test can take the first three entries to
    // get the keys alone.
    QStringList m_scanned;    // the server's keys and certificate as the scans give them
    // These two keys do not belong to the server. A line that names a host with one of them stands
    // for a host whose key has changed.
    QString m_otherEd25519;
    QString m_otherEcdsa;
    QString m_authority;
#endif
};

void TrustStoreTest::init()
{
    m_profile = std::make_unique<IsolatedProfile>();
    m_environment = std::make_unique<ScopedEnvironment>();
    // A developer's running ssh agent must not take part in the ssh runs, so its socket is hidden
    // from child processes.
    m_environment->unset("SSH_AUTH_SOCK");
}

void TrustStoreTest::cleanup()
{
    // Undone in the reverse order of init(), so the environment goes before the profile it was set
    // up on top of.
    m_environment.reset();
    m_profile.reset();
}

void TrustStoreTest::parseKnownHostsLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("valid");
    // A key blob is a row of strings, each led by a four-byte length. This one holds 4 + 11 bytes
    // for the type name and 4 + 32 for the key: 51 bytes, or 68 base64 characters without padding.
    const QString goodBlob =
        QString::fromLatin1((SshWireString("ssh-ed25519") + SshWireString(QByteArray(32, 'k'))).toBase64());
    const auto encoded = [](const QByteArray &bytes) { return QString::fromLatin1(bytes.toBase64()); };
    // An Ed25519 host certificate in its wire form, signed (in form) by an Ed25519 authority.
    const QByteArray key = SshWireString(QByteArray(32, 'k'));
    // The fields have no names, so their order counts: type, nonce, key, serial, the number 2 for
    // a host certificate, id, the list of host names, start and end of validity, three empty
    // fields, the authority's key and its signature. The name list and the authority's key are
    // strings packed inside a string. The four-byte number needs its explicit size because it
    // begins with zero bytes.
    const QString certificate =
        encoded(SshWireString("ssh-ed25519-cert-v01@openssh.com") + SshWireString("nonce") + key + QByteArray(8, '\0') +
                QByteArray("\0\0\0\2", 4) + SshWireString("id") + SshWireString(SshWireString("host")) +
                QByteArray(8, '\0') + QByteArray(8, '\xff') + SshWireString("") + SshWireString("") +
                SshWireString("") + SshWireString(SshWireString("ssh-ed25519") + key) +
                SshWireString(SshWireString("ssh-ed25519") + SshWireString(QByteArray(64, 's'))));
    QTest::newRow("record") << HostKeyRecord("host", "ssh-ed25519") << true;
    QTest::newRow("with comment and tabs") << "  host\tssh-ed25519  " + goodBlob + " comment here" << true;
    QTest::newRow("type case differs") << "host SSH-ED25519 " + goodBlob << false; // ssh refuses it too
    QTest::newRow("comment line") << "# " + HostKeyRecord("host", "ssh-ed25519") << false;
    QTest::newRow("two fields") << "host ssh-ed25519" << false;
    // A line with a marker is no plain record for this function, although the rest of the line is
    // well formed.
    QTest::newRow("marker") << "@cert-authority " + HostKeyRecord("*.example", "ssh-ed25519") << false;
    QTest::newRow("unsupported type") << HostKeyRecord("host", "ssh-foo") << false;
    // The type is written twice, once as text and once inside the blob. Here the text says ssh-rsa
    // and the blob says ssh-ed25519, so the line is refused.
    QTest::newRow("blob of another type") << "host ssh-rsa " + goodBlob << false;
    // The four zero bytes announce an empty type name; the eight letters after them must not be
    // taken for it.
    QTest::newRow("zero length") << "host ssh-ed25519 " + encoded(QByteArray("\0\0\0\0abcdefgh", 12)) << false;
    // The length 0x40 promises 64 bytes, but only the 11 of the type name follow. A parser that
    // trusted the length would read past the end.
    QTest::newRow("length beyond blob") << "host ssh-ed25519 " + encoded(QByteArray("\0\0\0\x40ssh-ed25519", 15))
                                        << false;
    QTest::newRow("bad base64") << "host ssh-ed25519 !!" + goodBlob << false;
    QTest::newRow("too short") << "host ssh-ed25519 " + encoded(QByteArray("\0\0\0\x01x", 5)) << false;
    QTest::newRow("certificate type") << "host ssh-ed25519-cert-v01@openssh.com " + certificate << true;
    // The same blob passes one row earlier, so it is the disagreement between the type in the text
    // and the type in the blob that fails here.
    QTest::newRow("certificate under its plain type") << "host ssh-ed25519 " + certificate << false;
    QTest::newRow("marker in front") << "@revoked " + HostKeyRecord("host", "ssh-ed25519") << false;
    QTest::newRow("sk type") << HostKeyRecord("host", "sk-ssh-ed25519@openssh.com") << true;
}

void TrustStoreTest::parseKnownHostsLine()
{
    QFETCH(QString, line);
    QFETCH(bool, valid);
    QString host;
    QString type;
    QString data;
    QCOMPARE(ParseKnownHostsLine(line, host, type, data), valid);
    if (valid) {
        // For a good line the host must equal the first field after trimming, so leading blanks
        // and a tab behind the name do not end up in it. For a refused line the outputs are left
        // unchecked.
        QCOMPARE(host, SplitKeyFields(line.trimmed()).at(0));
        QVERIFY(!data.isEmpty());
    }
}

void TrustStoreTest::trustQuestionsIgnoreCaseAndBadRecords()
{
    // The text names one type and the blob another, so this line never counts as a key of "other",
    // whatever is asked about that host.
    const QString mismatched =
        "other ssh-rsa " + QString::fromLatin1((SshWireString("ssh-ed25519") + SshWireString("k")).toBase64());
    QString message;
    QVERIFY(SaveTrustStore({HostKeyRecord("server1", "ssh-ed25519"), mismatched}, message));
    QVERIFY(IsHostTrusted("SERVER1", 22));
    // A bare name in the store stands for port 22. The same host on another port is a different
    // entry.
    QVERIFY(!IsHostTrusted("server1", 2222));
    QVERIFY(!IsHostTrusted("other", 22));
    QVERIFY(FormatStoredTrustFingerprints("other", 22).isEmpty());
    // The answer is "not trusted" and not "changed": a broken line does not make the host a known
    // one whose key could differ.
    QCOMPARE(CompareHostTrust("other", 22, {HostKeyRecord("other", "ssh-ed25519")}), THostTrustState::htsNotTrusted);
    QVERIFY(RemoveHostTrust("other", 22, message));
    QStringList lines;
    QString error;
    QVERIFY(LoadTrustStore(lines, error));
    QVERIFY(lines.contains(mismatched)); // never treated as a record: not removed either
}

void TrustStoreTest::removeKeepsUnrelatedLines()
{
    WriteFile(TrustStorePath(),
              ("# my hosts\n\n" + HostKeyRecord("[a]:2222", "ssh-ed25519") + "\n" + HostKeyRecord("b", "ssh-rsa") +
               "\n" + HostKeyRecord("[A]:2222", "ecdsa-sha2-nistp256") + "\n")
                  .toUtf8());
    QString message;
    QVERIFY(RemoveHostTrust("a", 2222, message));
    QVERIFY(message.isEmpty());
    // Both spellings of [a]:2222 go, with two different key types, while the comment, the blank
    // line and host b stay. The input had LF line ends; the changed file is written with CR LF.
    QCOMPARE(ReadFile(TrustStorePath()), ("# my hosts\r\n\r\n" + HostKeyRecord("b", "ssh-rsa") + "\r\n").toUtf8());
    QVERIFY(RemoveHostTrust("nobody", 22, message)); // nothing to remove still succeeds
    QCOMPARE(ReadFile(TrustStorePath()), ("# my hosts\r\n\r\n" + HostKeyRecord("b", "ssh-rsa") + "\r\n").toUtf8());
}

void TrustStoreTest::removeTakesTheNameOutOfItsList_data()
{
    QTest::addColumn<QString>("hosts");
    QTest::addColumn<QString>("left"); // the line's host list afterwards; empty: the line went
    QTest::newRow("names others") << "own.test,other.test"
                                  << "other.test";
    QTest::newRow("names others, other case") << "Other.test,OWN.test"
                                              << "Other.test";
    // An empty item of a list is a name no host has.
    QTest::newRow("empty item before") << ",own.test"
                                       << "";
    QTest::newRow("empty item after") << "own.test,"
                                      << "";
    QTest::newRow("empty items beside another name") << ",own.test,,other.test"
                                                     << "other.test";
    // Once own.test is out, only !x.test would remain. A list of negations matches no host, so the
    // whole line goes.
    QTest::newRow("a negation names nobody") << "!x.test,own.test"
                                             << "";
}

void TrustStoreTest::removeTakesTheNameOutOfItsList()
{
    QFETCH(QString, hosts);
    QFETCH(QString, left);
    const QString line = HostKeyRecord(hosts, "ssh-ed25519");
    WriteFile(TrustStorePath(), ("# mine\r\n" + line + "\r\n").toUtf8());
    QString message;
    QVERIFY2(RemoveHostTrust("own.test", 22, message), qPrintable(message));
    // mid(hosts.size()) is the rest of the line from the blank before the type onwards. It must
    // survive unchanged behind the shorter list: "own.test,other.test ssh-ed25519 ..." becomes
    // "other.test ssh-ed25519 ...".
    const QString after = left.isEmpty() ? QString() : left + line.mid(hosts.size()) + "\r\n";
    QCOMPARE(QString::fromUtf8(ReadFile(TrustStorePath())), "# mine\r\n" + after);
    QVERIFY(!IsHostTrusted("own.test", 22));
}

void TrustStoreTest::compareIsOrderFree()
{
    // The letter selects the key material: the same type and letter give the same key, another
    // letter gives a different key.
    const QString a = HostKeyRecord("h", "ssh-ed25519", 'a');
    const QString b = HostKeyRecord("h", "ssh-rsa", 'b');
    QString message;
    QVERIFY(ReplaceHostTrust("h", 22, {a, b}, message));
    // The scanned records come in the other order and under other host names, and the host is
    // still trusted. The comparison looks at type and key; the name to look up comes from the
    // arguments.
    QCOMPARE(CompareHostTrust("h", 22,
                              {HostKeyRecord("scanned-as", "ssh-rsa", 'b'), HostKeyRecord("x", "ssh-ed25519", 'a')}),
             THostTrustState::htsTrusted);
    QCOMPARE(CompareHostTrust("h", 2200, {a, b}), THostTrustState::htsNotTrusted);
    // Each record gives its type on one line and its fingerprint, indented by two blanks, on the
    // next. The records keep the order of the store, and no line end follows the last.
    QCOMPARE(FormatStoredTrustFingerprints("h", 22), "ssh-ed25519\r\n  " + ComputeFingerprint(SplitKeyFields(a).at(2)) +
                                                         "\r\nssh-rsa\r\n  " +
                                                         ComputeFingerprint(SplitKeyFields(b).at(2)));
}

void TrustStoreTest::compareFollowsTheKeySshIsShown_data()
{
    // Stored: Ed25519 key a and RSA key b. ssh asks for the kinds it knows, Ed25519 first.
    QTest::addColumn<QStringList>("scanned");
    QTest::addColumn<THostTrustState>("state");
    const QString a = HostKeyRecord("h", "ssh-ed25519", 'a');
    const QString b = HostKeyRecord("h", "ssh-rsa", 'b');
    QTest::newRow("both") << QStringList {b, a} << THostTrustState::htsTrusted;
    QTest::newRow("one key fewer") << QStringList {a} << THostTrustState::htsTrusted;
    QTest::newRow("only the RSA key left") << QStringList {b} << THostTrustState::htsTrusted;
    // An additional ECDSA key does no harm. ssh asks first for the kinds it already has on record,
    // so it is shown a key it knows.
    QTest::newRow("one key more") << QStringList {a, b, HostKeyRecord("h", "ecdsa-sha2-nistp256", 'c')}
                                  << THostTrustState::htsTrusted;
    QTest::newRow("Ed25519 key changed") << QStringList {HostKeyRecord("h", "ssh-ed25519", 'n'), b}
                                         << THostTrustState::htsChanged;
    // The new RSA key goes unnoticed, because the Ed25519 key is shown first and matches. Without
    // that key, as in the next row, the same RSA key makes the host "changed".
    QTest::newRow("RSA key changed, Ed25519 asked first")
        << QStringList {a, HostKeyRecord("h", "ssh-rsa", 'n')} << THostTrustState::htsTrusted;
    QTest::newRow("only a changed RSA key")
        << QStringList {HostKeyRecord("h", "ssh-rsa", 'n')} << THostTrustState::htsChanged;
    // The host has records, but none of this kind. ssh treats that as a changed identity and not
    // as a first meeting, and so must the comparison.
    QTest::newRow("only an unknown kind")
        << QStringList {HostKeyRecord("h", "ecdsa-sha2-nistp256", 'c')} << THostTrustState::htsChanged;
    // With nothing to compare, the stored records alone must not lead to "trusted" or to
    // "changed".
    QTest::newRow("nothing scanned") << QStringList() << THostTrustState::htsNotTrusted;
}

void TrustStoreTest::compareFollowsTheKeySshIsShown()
{
    QFETCH(QStringList, scanned);
    QFETCH(THostTrustState, state);
    QString message;
    QVERIFY(ReplaceHostTrust("h", 22, {HostKeyRecord("h", "ssh-ed25519", 'a'), HostKeyRecord("h", "ssh-rsa", 'b')},
                             message));
    // The host is stored as h and asked for as " H ", so blanks and case are also covered for each
    // row.
    QCOMPARE(CompareHostTrust(" H ", 22, scanned), state);
}

void TrustStoreTest::replaceAppendsAtEnd()
{
    WriteFile(
        TrustStorePath(),
        (HostKeyRecord("h", "ssh-ed25519", 'o') + "\r\n# note\r\n" + HostKeyRecord("x", "ssh-rsa") + "\r\n").toUtf8());
    QString message;
    // The middle entry has to be dropped without failing the call. The old key on the first line
    // goes, and both new records land behind the note and host x, whose order is kept.
    const QStringList scanned {HostKeyRecord("h", "ssh-ed25519", 'n'), "not a record",
                               HostKeyRecord("h", "ssh-rsa", 'n')};
    QVERIFY(ReplaceHostTrust("H", 22, scanned, message));
    QStringList lines;
    QString error;
    QVERIFY(LoadTrustStore(lines, error));
    // Lines that are not records of the host are not stored.
    QCOMPARE(lines, (QStringList {"# note", HostKeyRecord("x", "ssh-rsa"), scanned.at(0), scanned.at(2)}));
    // Three entries go in and two fingerprints come out: the text that is no record is skipped
    // here as well.
    QCOMPARE(FormatTrustFingerprints(scanned).count("SHA256:"), 2);
}

void TrustStoreTest::trustStoreWriteAndReadFailures()
{
    QString message;
#ifndef Q_OS_WIN // a full disk comes from a file size limit
    const QByteArray old = (HostKeyRecord("keep", "ssh-ed25519") + "\r\n").toUtf8();
    WriteFile(TrustStorePath(), old);
    {
        // The block lifts the limit before the checks below. They need the old bytes still in
        // place, so a failed write must not have cut or emptied the store.
        FileSizeLimit fullDisk(10);
        QVERIFY(!ReplaceHostTrust("h", 22, {HostKeyRecord("h", "ssh-rsa")}, message));
    }
    QVERIFY2(message.startsWith("The trust file could not be updated: "), qPrintable(message));
    QCOMPARE(ReadFile(TrustStorePath()), old);
#endif

    // A store that cannot be read is never rewritten from nothing.
    QFile::remove(TrustStorePath());
    // A folder in the store's place makes reading fail. The file has to be removed first, since
    // mkpath() cannot create a folder where a file stands.
    QDir().mkpath(TrustStorePath());
    QVERIFY(!ReplaceHostTrust("h", 22, {HostKeyRecord("h", "ssh-rsa")}, message));
    QVERIFY2(message.startsWith("The trust file could not be read: "), qPrintable(message));
    QVERIFY(QFileInfo(TrustStorePath()).isDir());
    // A store that cannot be read answers "not trusted"; a read error must never count as trust.
    QVERIFY(!IsHostTrusted("h", 22));
}

void TrustStoreTest::trustStoreKeepsBytesThatAreNotUtf8()
{
    // The bytes e9, ff and fe in the comment line are not valid UTF-8. If the store were decoded
    // with replacement characters and written back, removing host a would damage this line, though
    // it has nothing to do with that host.
    const QByteArray foreign =
        "# caf\xe9 \xff\xfe\r\n" + (HostKeyRecord("b", "ssh-rsa") + " comment \xe9\r\n").toLatin1();
    WriteFile(TrustStorePath(), foreign + (HostKeyRecord("a", "ssh-ed25519") + "\r\n").toUtf8());
    QString message;
    QVERIFY(RemoveHostTrust("a", 22, message));
    QCOMPARE(ReadFile(TrustStorePath()), foreign);
    QVERIFY(IsHostTrusted("b", 22));
}

void TrustStoreTest::trustStoresOnlyTheAskedHostsRecords()
{
    // ssh-keyscan scans the first word of its host argument and prints the rest as the host:
    // such records must never be stored, whatever the scan returns.
    QString message;
    // The single record belongs to another host, so nothing is left to store. The call has to fail
    // and not even create the file.
    QVERIFY(!ReplaceHostTrust("127.0.0.1", 2222, {HostKeyRecord("[evil.example]:2222", "ssh-ed25519")}, message));
    QVERIFY2(message.contains("Nothing was changed"), qPrintable(message));
    QVERIFY(!QFile::exists(TrustStorePath()));
    // With a mixed scan the call succeeds, but just the record of the asked host and port is kept.
    QVERIFY(ReplaceHostTrust(
        "127.0.0.1", 2222,
        {HostKeyRecord("[127.0.0.1]:2222", "ssh-ed25519"), HostKeyRecord("[evil.example]:2222", "ssh-rsa")}, message));
    QStringList lines;
    QString error;
    QVERIFY(LoadTrustStore(lines, error));
    QCOMPARE(lines, QStringList {HostKeyRecord("[127.0.0.1]:2222", "ssh-ed25519")});
}

void TrustStoreTest::userKnownHostsLookup()
{
    // Asked before OpenSSH is required, so the case of a missing file is also tested where the
    // tools are not installed.
    QVERIFY(!IsHostInUserKnownHosts("127.0.0.1", 2222)); // no file
    VANTREL_REQUIRE_OPENSSH();                           // ssh-keygen -F reads the file
    WriteFile(UserKnownHostsPath(), (HostKeyRecord("[127.0.0.1]:2222", "ssh-ed25519") + "\n").toUtf8());
    // Blanks around the address are ignored. The next two checks change only the port and only the
    // address, and either one alone must make the answer no.
    QVERIFY(IsHostInUserKnownHosts(" 127.0.0.1 ", 2222));
    QVERIFY(!IsHostInUserKnownHosts("127.0.0.1", 22));
    QVERIFY(!IsHostInUserKnownHosts("127.0.0.2", 2222));
}

void TrustStoreTest::parallelWritersLoseNothing()
{
    // Twenty vantrel-cli runs remove a host each, all at once, out of forty: every change arrives.
    constexpr int kWriters = 20;
    QStringList lines;
    // The keys repeat after 26 hosts, but the names do not, so each line is still distinct.
    for (int i = 0; i < 2 * kWriters; ++i)
        lines << HostKeyRecord(QStringLiteral("h%1.example").arg(i), "ssh-ed25519", char('a' + i % 26));
    QString message;
    QVERIFY(SaveTrustStore(lines, message));
    QList<QStringList> removals;
    for (int i = 0; i < kWriters; ++i)
        removals << QStringList {"untrust", QStringLiteral("h%1.example").arg(i)};
    QStringList outputs;
    // Each run reads the store, takes one line out and writes the rest back. Without the lock, a
    // run could write back lines that another had just removed. The runs take h0 to h19, so
    // exactly the second half of the list must remain, in its old order.
    QCOMPARE(RunProgramsAtOnce(VANTREL_CLI_PATH, removals, &outputs), QList<int>(kWriters, 0));
    QStringList left;
    QVERIFY(LoadTrustStore(left, message));
    QCOMPARE(left, lines.mid(kWriters));
    // The lock file is expected to stay behind after the last writer has finished.
    QVERIFY(QFile::exists(TrustStorePath() + ".lock"));
}

void TrustStoreTest::killedWritersLeaveTheStoreWhole()
{
    // A long store stretches each rewrite and so widens the time in which a kill can hit one.
    constexpr int kEntries = 5000;
    QStringList lines;
    for (int i = 0; i < kEntries; ++i)
        lines << HostKeyRecord(QStringLiteral("h%1.example").arg(i), "ssh-ed25519", char('a' + i % 26));
    QString message;
    QVERIFY(SaveTrustStore(lines, message));
    // The helper gets the store's path and three functions: one reads the store as it is now, one
    // gives the arguments of run number i, and one works out what a finished run i must leave.
    // With these it can compare the store with the state before a run and the state after it.
    KillWritersMidChange(VANTREL_CLI_PATH, {TrustStorePath(),
                                            [] {
                                                QStringList found;
                                                QString error;
                                                LoadTrustStore(found, error);
                                                return found;
                                            },
                                            [](int i) {
                                                return QStringList {"untrust", QStringLiteral("h%1.example").arg(i)};
                                            },
                                            [lines](QStringList before, int i) {
                                                // Host number i is on line number i of the starting
                                                // list, so that is the line to expect gone. value()
                                                // gives an empty string for an index past the end,
                                                // where operator[] would be invalid.
                                                before.removeAll(lines.value(i));
                                                return before;
                                            }});
}

#ifndef Q_OS_WIN

void TrustStoreTest::initTestCase()
{
    QVERIFY(m_folder.isValid());
    // A .pub file holds type, data and a comment. section(' ', 0, 1) keeps the first two, which is
    // the form of the entries in m_serverKeys, so a host name can simply be put in front.
    const auto publicKey = [&](const QString &name, const QString &type) {
        const QString path = GenerateKey(m_folder.path(), name, type);
        return QString::fromLatin1(ReadFile(path + ".pub")).section(' ', 0, 1);
    };
    m_otherEd25519 = publicKey("other-ed25519", "ed25519");
    m_otherEcdsa = publicKey("other-ecdsa", "ecdsa");
    m_authority = publicKey("authority", "ed25519");
}

void TrustStoreTest::startSshd()
{
    // The server's ECDSA key gets a host certificate from the authority.
    m_sshd = std::make_unique<SshdFixture>();
    // This can run a second time, after a test has dropped the shared server. Results of the
    // earlier start must not mix with the new ones, as the host keys and port are read anew.
    m_sshdError.clear();
    m_serverKeys.clear();
    m_scanned.clear();
    if (!m_sshd->start(m_sshdError))
        return;
    m_serverKeys = m_sshd->hostKeyLines();
    // ssh-keygen signs a public key file and writes the certificate beside it as
    // host_ecdsa-cert.pub. The server's key is therefore copied into m_folder first, where the
    // private key of the authority also is.
    const QString hostKey = m_folder.filePath("host_ecdsa.pub");
    WriteFile(hostKey, m_serverKeys.at(1).toUtf8() + "\n");
    QString output;
    if (RunProgram("ssh-keygen",
                   {"-q", "-s", m_folder.filePath("authority"), "-h", "-I", "vantrel-test", "-n",
                    "ca-host.test,127.0.0.1", "-V", "-1d:+1d", hostKey},
                   &output) != 0) {
        m_sshdError = "ssh-keygen -s: " + output;
        return;
    }
    // sshd reads its configuration when it starts, so the certificate takes effect with the
    // restart below. The scans come after that, or they would miss it.
    m_sshd->setExtraConfig("HostCertificate " + QFile::encodeName(m_folder.filePath("host_ecdsa-cert.pub")) + "\n");
    if (!m_sshd->restart(m_sshdError))
        return;
    QString message;
    if (!ScanHostKeys("127.0.0.1", m_sshd->port(), m_scanned, message)) {
        m_sshdError = message;
        return;
    }
    // Keys and certificates are fetched by separate scans. Only the ECDSA key was signed, so a
    // count other than one means the setup did not work.
    const QStringList certificates = ScanHostCertificates("127.0.0.1", m_sshd->port());
    if (certificates.size() != 1) {
        m_sshdError = "the scan found no host certificate: " + certificates.join(" | ");
        return;
    }
    m_scanned += certificates;
}

void TrustStoreTest::cleanupTestCase()
{
    m_sshd.reset();
}

bool TrustStoreTest::sshdReady()
{
    // A failed start leaves m_sshd set, so later tests do not try again but report the same
    // m_sshdError.
    if (!m_sshd)
        startSshd();
    // A port alone is not enough: signing or scanning can fail while the server is already
    // running, and then m_sshdError tells.
    return m_sshd->port() != 0 && m_sshdError.isEmpty() && m_serverKeys.size() == 3;
}

// Must stand before the first use of the server's keys or scan in a test, because those lists are
// empty until sshdReady() has run.
#define NEED_SSHD() VANTREL_REQUIRE(sshdReady(), QStringLiteral("a test sshd: ") + m_sshdError)

// Connects once and reads the decision from ssh's log. The result is one of the texts
// verdictText() uses, or a text with the whole log in it, which then shows up in the failed
// comparison.
QString TrustStoreTest::sshVerdict(const QString &knownHosts, const QByteArray &alias, QString *logText)
{
    const QString log = m_profile->root() + "/ssh.log";
    // ssh -E appends to its log, so an older log in the same test would add its verdict to this
    // one.
    QFile::remove(log);
    // No configuration file and no global known_hosts take part, so knownHosts alone decides.
    // Strict checking and batch mode rule out questions and new entries. The login methods are
    // switched off because the host key is checked before them. -v is needed, as the lines about a
    // matching key are debug output.
    QStringList arguments {"-F",
                           "/dev/null",
                           "-E",
                           log,
                           "-v",
                           "-p",
                           QString::number(m_sshd->port()),
                           "-o",
                           "BatchMode=yes",
                           "-o",
                           "StrictHostKeyChecking=yes",
                           "-o",
                           "UserKnownHostsFile=" + knownHosts,
                           "-o",
                           "GlobalKnownHostsFile=/dev/null",
                           "-o",
                           "PubkeyAuthentication=no",
                           "-o",
                           "PasswordAuthentication=no",
                           "-o",
                           "KbdInteractiveAuthentication=no",
                           "-o",
                           "ConnectTimeout=5"};
    // ssh looks up the alias exactly as given, without adding the port. One server on one address
    // can so play each host of the table, for example [port.test]:2222. With an empty alias ssh
    // looks up the real address and port.
    if (!alias.isEmpty())
        arguments << "-o"
                  << "HostKeyAlias=" + QString::fromUtf8(alias);
    arguments << "--" << m_sshd->userName() + "@127.0.0.1"
              << "true";
    // The exit code says nothing here: the login fails even when the host key is accepted.
    RunProgram("ssh", arguments);
    const QString text = QString::fromLocal8Bit(ReadFile(log));
    if (logText)
        *logText = text;
    if (text.contains("Host key verification failed.")) {
        if (text.contains("REMOTE HOST IDENTIFICATION HAS CHANGED"))
            return "changed";
        if (text.contains("REVOKED HOST KEY DETECTED"))
            return "revoked";
        // This text means that no key is on record for the name. It is asked for after "changed"
        // and "revoked", which have their own warnings, and whatever is left is reported with the
        // log.
        if (QRegularExpression("No \\S+ host key is known for").match(text).hasMatch())
            return "not trusted";
        return "failed: " + text;
    }
    // The last match ssh reports is the one that counted (a certificate it
    // turned down is followed by its plain key).
    const QRegularExpression known("is known and matches the \\S+ host (key|certificate)\\.");
    // The captured word tells the two kinds of trust apart: a matching certificate means trust
    // through an authority, a matching key means a plain record. The loop overwrites kind on each
    // match, so the last one stays.
    QString kind;
    for (auto match = known.globalMatch(text); match.hasNext();)
        kind = match.next().captured(1);
    if (kind == "certificate")
        return "trusted by CA";
    if (kind == "key")
        return "trusted";
    return "no decision: " + text;
}

void TrustStoreTest::verdicts_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<bool>("known"); // a line vouches for the host, before any connection
    QTest::newRow("plain") << "plain.test" << 22 << "trusted" << true;
    QTest::newRow("plain, other case") << "PLAIN.test" << 22 << "trusted" << true;
    QTest::newRow("list, RSA key") << "list-b.test" << 22 << "trusted" << true;
    QTest::newRow("list, written in upper case") << "list-c.test" << 22 << "trusted" << true;
    QTest::newRow("hashed") << "hashed.test" << 22 << "trusted" << true;
    QTest::newRow("wildcard") << "a.wild.test" << 22 << "trusted" << true;
    // The name matches *.wild.test, but the negation in the same list takes it out again, wherever
    // it stands in the list.
    QTest::newRow("negated") << "no.wild.test" << 22 << "not trusted" << false;
    QTest::newRow("wildcard needs its dot") << "wild.test" << 22 << "not trusted" << false;
    QTest::newRow("question mark") << "host1.q.test" << 22 << "trusted" << true;
    QTest::newRow("question mark, one byte") << "host12.q.test" << 22 << "not trusted" << false;
    QTest::newRow("port") << "port.test" << 2222 << "trusted" << true;
    // Known and changed at once: the store has a line for port.test on port 22, but with a key the
    // server does not hold. The line for port 2222 does not help, since it belongs to another
    // name.
    QTest::newRow("port 22, other key") << "port.test" << 22 << "changed" << true;
    QTest::newRow("IPv6 with port") << "::1" << 2222 << "trusted" << true;
    QTest::newRow("list and hashed, other keys") << "changed-list.test" << 22 << "changed" << true;
    // ssh is shown the ECDSA certificate before the Ed25519 key it knows, turns
    // the certificate down for want of an authority, and then checks its ECDSA key.
    QTest::newRow("known key, certificate shown") << "quirk.test" << 22 << "changed" << true;
    QTest::newRow("revoked") << "revoked.test" << 22 << "revoked" << false;
    // The revoked Ed25519 key does not count as known, so ssh asks for ECDSA.
    QTest::newRow("revoked key not shown") << "revoked-alt.test" << 22 << "trusted" << true;
    QTest::newRow("certificate authority") << "ca-host.test" << 22 << "trusted by CA" << true;
    QTest::newRow("authority, not a principal") << "x.ca.test" << 22 << "not trusted" << true;
    // The same authority is both listed and revoked for this name, and the revocation wins.
    QTest::newRow("revoked authority") << "revoked-ca.test" << 22 << "revoked" << false;
    QTest::newRow("bad marker") << "bad-marker.test" << 22 << "not trusted" << false;
    QTest::newRow("type in upper case") << "invalid-type.test" << 22 << "not trusted" << false;
    QTest::newRow("no key") << "truncated.test" << 22 << "not trusted" << false;
    QTest::newRow("key of another type") << "badkey.test" << 22 << "not trusted" << false;
    QTest::newRow("blanks and comment") << "spaced.test" << 22 << "trusted" << true;
    QTest::newRow("unknown") << "unknown.test" << 22 << "not trusted" << false;
}

void TrustStoreTest::verdicts()
{
    NEED_SSHD();
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, verdict);
    QFETCH(bool, known);
    const QString ed = keyOf(0);
    const QString ecdsa = keyOf(1);
    const QString rsa = keyOf(2);
    // The same store is used for each row, so a line that wrongly matches a foreign name shows up
    // there too. The broken lines among the good ones check that they are skipped without
    // disturbing their neighbours.
    const QStringList store {
        "# trust table",
        "",
        "plain.test " + ecdsa,
        "list-a.test,list-b.test,List-C.test " + rsa,
        HashedHostName("hashed.test", 'S') + " " + ecdsa,
        "*.wild.test,!no.wild.test " + ecdsa,
        "host?.q.test " + ecdsa,
        "[port.test]:2222 " + ecdsa,
        "port.test " + m_otherEd25519,
        "[::1]:2222 " + ecdsa,
        "changed-list.test,other.test " + m_otherEd25519,
        HashedHostName("changed-list.test", 'T') + " " + m_otherEcdsa,
        "quirk.test " + ed,
        "@revoked revoked.test " + ecdsa,
        "@revoked revoked-alt.test " + ed,
        "revoked-alt.test " + ed,
        "revoked-alt.test " + ecdsa,
        "@cert-authority ca-host.test,*.ca.test " + m_authority,
        "@cert-authority revoked-ca.test " + m_authority,
        "@revoked revoked-ca.test " + m_authority,
        "@CERT-AUTHORITY bad-marker.test " + ecdsa,
        "invalid-type.test SSH-ED25519 " + ed.section(' ', 1),
        "truncated.test ssh-ed25519",
        "badkey.test ssh-rsa " + ed.section(' ', 1),
        "|1|bogus|hash " + ecdsa,
        " \t spaced.test \t " + ecdsa.section(' ', 0, 0) + "   " + ecdsa.section(' ', 1) + "  a comment",
    };
    QVERIFY(WriteFile(TrustStorePath(), JoinedCrLfLines(store).toUtf8()));
    // Gives the bare name for port 22 and [name]:port otherwise, the form in which known_hosts
    // lists a host. It serves both as search name and as alias for ssh.
    const QByteArray name = KnownHostsLookupName(host, port);

    // The lines: as ssh-keygen finds them, with and without reading their keys.
    QCOMPARE(MatcherFinds(store, name), SshKeygenFinds(TrustStorePath(), name, true));

    // The verdict: what the real ssh decides, and what Vantrel says.
    QString log;
    // ssh is held against the table first and Vantrel second. A wrong row therefore fails at ssh,
    // and a wrong judgement fails on the next line.
    QCOMPARE(sshVerdict(TrustStorePath(), name, &log), verdict);
    QCOMPARE(verdictText(CompareHostTrust(host, port, m_scanned)), verdict);

    // Before any connection: the store and the user's own file answer alike.
    QCOMPARE(IsHostTrusted(host, port), known);
    // The same bytes move to the user's file and the store goes away. IsHostKnown() must then find
    // the host through the user's file, while IsHostTrusted() looks at the store and must say no.
    QVERIFY(WriteFile(UserKnownHostsPath(), ReadFile(TrustStorePath())));
    QFile::remove(TrustStorePath());
    QCOMPARE(IsHostInUserKnownHosts(host, port), known);
    QCOMPARE(IsHostKnown(host, port), known);
    QVERIFY(!IsHostTrusted(host, port));
}

void TrustStoreTest::untrust_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QList<int>>("dropped"); // lines that go, from 0
    QTest::addColumn<QString>("listAfter");  // the list line's host field afterwards
    QTest::addColumn<QString>("ssh");        // what ssh says of the host afterwards
    QTest::addColumn<QString>("said");       // part of what the command prints
    QTest::newRow("own line") << "own.test" << 22 << 0 << QList<int> {3} << "list-a.test,list-b.test,list-c.test"
                              << "not trusted"
                              << "Removed line 4 (own.test ecdsa-sha2-nistp256 SHA256:";
    QTest::newRow("name in a list") << "list-b.test" << 22 << 0 << QList<int>() << "list-a.test,list-c.test"
                                    << "not trusted"
                                    << "Took list-b.test out of the host list on line 5";
    QTest::newRow("name in a list, other case") << "List-C.TEST" << 22 << 0 << QList<int>() << "list-a.test,list-b.test"
                                                << "not trusted"
                                                << "out of the host list on line 5";
    QTest::newRow("hashed") << "hashed.test" << 22 << 0 << QList<int> {5} << "list-a.test,list-b.test,list-c.test"
                            << "not trusted"
                            << "Removed line 6 (|1|";
    QTest::newRow("port") << "port.test" << 2222 << 0 << QList<int> {6} << "list-a.test,list-b.test,list-c.test"
                          << "not trusted"
                          << "Removed line 7 ([port.test]:2222";
    // Removing the pattern would also take trust from other hosts it covers. The command refuses
    // with exit code 1, names the line and leaves the file alone.
    QTest::newRow("wildcard") << "a.wild.test" << 22 << 1 << QList<int>() << "list-a.test,list-b.test,list-c.test"
                              << "trusted"
                              << "line 9 (*.wild.test ecdsa-sha2-nistp256 SHA256:";
    // This host also has a line of its own, which could be removed. It stays too, because the
    // wildcard would go on trusting the host: the change is made in full or not at all.
    QTest::newRow("own line and a wildcard")
        << "mixed.wild.test" << 22 << 1 << QList<int>() << "list-a.test,list-b.test,list-c.test"
        << "trusted"
        << "line 9 (*.wild.test";
    QTest::newRow("certificate authority")
        << "ca-host.test" << 22 << 1 << QList<int>() << "list-a.test,list-b.test,list-c.test"
        << "trusted by CA"
        << "line 11 (@cert-authority ca-host.test ssh-ed25519 SHA256:";
    // The store does have a line for absent.test, but a revocation, which is not trust. The
    // command reports nothing to remove and succeeds.
    QTest::newRow("not there") << "absent.test" << 22 << 0 << QList<int>() << "list-a.test,list-b.test,list-c.test"
                               << "not trusted"
                               << "absent.test is not in Vantrel's trust store; nothing was changed.";
}

void TrustStoreTest::untrust()
{
    NEED_SSHD();
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(int, exitCode);
    QFETCH(QList<int>, dropped);
    QFETCH(QString, listAfter);
    QFETCH(QString, ssh);
    QFETCH(QString, said);
    const QString ecdsa = keyOf(1);
    const QByteArray foreign = "# caf\xe9, not UTF-8";
    const QStringList store {
        "# kept as it is",
        DecodeUtf8Lossless(foreign),
        "not a record at all",
        "own.test " + ecdsa,
        "list-a.test,list-b.test,list-c.test " + ecdsa,
        HashedHostName("hashed.test", 'H') + " " + ecdsa,
        "[port.test]:2222 " + ecdsa,
        "port.test " + ecdsa,
        "*.wild.test " + ecdsa,
        "mixed.wild.test " + ecdsa,
        "@cert-authority ca-host.test " + m_authority,
        "@revoked absent.test " + m_otherEcdsa,
    };
    // The lossless pair carries the raw byte e9 through QString and back, so the expected bytes
    // can be built from text lines. An ordinary conversion would already have altered it here.
    const QByteArray before = EncodeUtf8Lossless(JoinedCrLfLines(store));
    QVERIFY(WriteFile(TrustStorePath(), before));

    QString output;
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"untrust", host, QString::number(port)}, &output), exitCode);
    QVERIFY2(output.contains(said), qPrintable(output));
    QStringList after = store;
    // The list line is index 4. It is set before lines are removed, while the indexes of the store
    // still hold.
    after[4] = listAfter + " " + ecdsa;
    // Goes from the highest index down, so that a removal does not shift the lines still to be
    // removed.
    for (auto line = dropped.crbegin(); line != dropped.crend(); ++line)
        after.removeAt(*line);
    // Compares bytes and not lines, so a changed line end or a damaged comment would also be
    // noticed.
    QCOMPARE(ReadFile(TrustStorePath()), exitCode == 0 ? EncodeUtf8Lossless(JoinedCrLfLines(after)) : before);
    if (exitCode != 0)
        QVERIFY2(output.contains("Nothing was changed."), qPrintable(output));
    QCOMPARE(sshVerdict(TrustStorePath(), KnownHostsLookupName(host, port)), ssh);
    // The others of the list keep their trust.
    if (host.startsWith("list-"))
        QCOMPARE(sshVerdict(TrustStorePath(), "list-a.test"), QStringLiteral("trusted"));
}

void TrustStoreTest::trustRefusesRevokedKey()
{
    NEED_SSHD();
    const QString pattern = KnownHostsPattern("127.0.0.1", m_sshd->port());
    QStringList store {"# revocations"};
    for (const QString &key : m_serverKeys)
        store << "@revoked " + pattern + " " + key;
    const QByteArray before = JoinedCrLfLines(store).toUtf8();
    QVERIFY(WriteFile(TrustStorePath(), before));
    const QString port = QString::number(m_sshd->port());

    QString output;
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"scan", "127.0.0.1", port}, &output), 0);
    // The scan lists three keys, and each of them carries the verdict on the host.
    QCOMPARE(output.count("\trevoked\n"), 3);
    // --yes answers the question about trusting, but it does not override a revocation: the
    // command fails and the store keeps its bytes.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"trust", "--yes", "127.0.0.1", port}, &output), 1);
    QVERIFY2(output.contains("revoked in Vantrel's trust store, on line ") &&
                 output.contains(" (@revoked " + pattern + " "),
             qPrintable(output));
    QCOMPARE(ReadFile(TrustStorePath()), before);
    QCOMPARE(sshVerdict(TrustStorePath(), QByteArray()), QStringLiteral("revoked"));
    const THostTrustVerdict verdict = JudgeHostTrust("127.0.0.1", m_sshd->port(), m_scanned);
    QCOMPARE(verdict.State, THostTrustState::htsRevoked);
    // ssh is shown the certificate; its key is the revoked ECDSA key.
    QVERIFY(verdict.Presented.contains("-cert-v01@openssh.com"));
    QCOMPARE(verdict.Line, 3);
    QCOMPARE(verdict.LineKey, keyOf(1));

    // ssh's own account of the refusal leads to the revocation, not to a changed key.
    const TSshFailureTexts texts {"changed", "denied", TSignIn::siKeyFile, "timed out", "otherwise"};
    QString log;
    QCOMPARE(sshVerdict(TrustStorePath(), QByteArray(), &log), QStringLiteral("revoked"));
    // 255 is the exit code ssh uses for its own errors, as opposed to that of the remote command.
    QCOMPARE(ClassifySshFailure(log, 255, false, texts), RemoteTexts::HostKeyRevoked);
}

void TrustStoreTest::trustRefusesKeyTheUsersFileRevokes()
{
    NEED_SSHD();
    // ssh reads the user's known_hosts beside the store and refuses a key it
    // revokes: the store alone must not call that key trusted, or take it in.
    QFile::remove(TrustStorePath());
    QVERIFY(WriteFile(UserKnownHostsPath(), ("# mine\n@revoked * " + m_serverKeys.at(0) + "\n").toUtf8()));
    const THostTrustVerdict verdict = JudgeHostTrust("127.0.0.1", m_sshd->port(), m_scanned);
    QCOMPARE(verdict.State, THostTrustState::htsRevoked);
    // Tells the two files apart. Without it the line number could be looked up in the wrong file,
    // and the command's message names the user's file because of it.
    QVERIFY(verdict.RevokedByUserFile);
    QCOMPARE(verdict.Line, 2);
    QCOMPARE(verdict.LineKey, m_serverKeys.at(0));
    QString output;
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"trust", "--yes", "127.0.0.1", QString::number(m_sshd->port())}, &output),
             1);
    QVERIFY2(output.contains("revoked in your known_hosts file, on line 2"), qPrintable(output));
    QVERIFY(!QFile::exists(TrustStorePath()));
    QFile::remove(UserKnownHostsPath());
}

void TrustStoreTest::authorityThroughTheCommandLine()
{
    NEED_SSHD();
    const QString pattern = KnownHostsPattern("127.0.0.1", m_sshd->port());
    const QByteArray store = ("@cert-authority " + pattern + " " + m_authority + "\r\n").toUtf8();
    QVERIFY(WriteFile(TrustStorePath(), store));
    const QString port = QString::number(m_sshd->port());
    QString output;
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"scan", "127.0.0.1", port}, &output), 0);
    // The certificate belongs to the ECDSA key, yet the three listed keys all show the trust
    // through the authority, as the verdict is about the host.
    QCOMPARE(output.count("\ttrusted by CA\n"), 3);
    QCOMPARE(sshVerdict(TrustStorePath(), QByteArray()), QStringLiteral("trusted by CA"));
    const THostTrustVerdict verdict = JudgeHostTrust("127.0.0.1", m_sshd->port(), m_scanned);
    QCOMPARE(verdict.Line, 1);
    QCOMPARE(verdict.LineKey, m_authority);

    // The authority line names just this host and is still not removed: untrust takes out host
    // records, not authorities.
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"untrust", "127.0.0.1", port}, &output), 1);
    QVERIFY2(output.contains("line 1 (@cert-authority " + pattern), qPrintable(output));
    QCOMPARE(ReadFile(TrustStorePath()), store);

    // Without its certificate the server would only be judged by its plain keys.
    QCOMPARE(CompareHostTrust("127.0.0.1", m_sshd->port(), m_scanned.mid(0, 3)), THostTrustState::htsNotTrusted);
}

void TrustStoreTest::hashedTrustAndBothFiles()
{
    NEED_SSHD();
    const QString port = QString::number(m_sshd->port());
    const QByteArray name = KnownHostsLookupName("127.0.0.1", m_sshd->port());
    QString output;
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"trust", "--yes", "--hash", "127.0.0.1", port}, &output), 0);
    QVERIFY2(output.contains("Added 3 host key records for " + QString::fromUtf8(name) + " under its hashed name."),
             qPrintable(output));
    const QStringList lines = SplitLines(QString::fromUtf8(ReadFile(TrustStorePath())));
    QCOMPARE(lines.size(), 3);
    // The clear name must not appear in the lines, or hashing would hide nothing. That the hashes
    // belong to the right host is shown next, where ssh-keygen finds the name on the three lines.
    for (const QString &line : lines)
        QVERIFY2(line.startsWith("|1|") && !line.contains(QString::fromUtf8(name)), qPrintable(line));
    QCOMPARE(SshKeygenFinds(TrustStorePath(), name, true), (QStringList {"1", "2", "3"}));
    QCOMPARE(sshVerdict(TrustStorePath(), QByteArray()), QStringLiteral("trusted"));
    QCOMPARE(CompareHostTrust("127.0.0.1", m_sshd->port(), m_scanned), THostTrustState::htsTrusted);

    // A revocation in the user's own known_hosts counts for the store's keys, as
    // ssh reads both files together: with the Ed25519 key revoked ssh asks for
    // the ECDSA one (and takes it), with all three it refuses.
    const QString bothFiles = TrustStorePath() + " " + UserKnownHostsPath();
    QVERIFY(WriteFile(UserKnownHostsPath(), ("@revoked * " + keyOf(0) + "\n").toUtf8()));
    // Three questions, three answers: the store alone still trusts the host, the user's file alone
    // only revokes, and both together still leave the ECDSA and RSA keys usable.
    QVERIFY(IsHostTrusted("127.0.0.1", m_sshd->port()));
    QVERIFY(!IsHostInUserKnownHosts("127.0.0.1", m_sshd->port()));
    QVERIFY(IsHostKnown("127.0.0.1", m_sshd->port()));
    QCOMPARE(sshVerdict(bothFiles, QByteArray()), QStringLiteral("trusted"));
    QVERIFY(WriteFile(
        UserKnownHostsPath(),
        ("@revoked * " + keyOf(0) + "\n@revoked * " + keyOf(1) + "\n@revoked * " + keyOf(2) + "\n").toUtf8()));
    QVERIFY(IsHostTrusted("127.0.0.1", m_sshd->port()));
    // With the three keys revoked, no stored record is left that ssh could accept. The store by
    // itself cannot see this and still says trusted one line above.
    QVERIFY(!IsHostKnown("127.0.0.1", m_sshd->port()));
    QCOMPARE(sshVerdict(bothFiles, QByteArray()), QStringLiteral("revoked"));

    // Untrust takes the hashed lines out, says so, and mentions the user's own file when it still trusts the host.
    QVERIFY(WriteFile(UserKnownHostsPath(), (name + " " + keyOf(0).toUtf8() + "\n")));
    QCOMPARE(RunProgram(VANTREL_CLI_PATH, {"untrust", "127.0.0.1", port}, &output), 0);
    QCOMPARE(output.count("Removed line "), 3);
    QVERIFY2(output.contains("Your own known_hosts (" + UserKnownHostsPath() + ") still trusts "), qPrintable(output));
    QVERIFY(ReadFile(TrustStorePath()).isEmpty());
    QCOMPARE(sshVerdict(TrustStorePath(), QByteArray()), QStringLiteral("not trusted"));
}

void TrustStoreTest::parallelTrustChangesLoseNoLine()
{
    // Sixteen vantrel-cli trust runs of different servers (one of them replacing
    // a stale key) and eight untrusts, all at once on one trust store: every
    // change arrives and the lines nobody changed stay as they were.
    constexpr int kServers = 16;
    constexpr int kUntrusted = 8;
    QStringList addresses;
    for (int i = 0; i < kServers; ++i)
        addresses << QStringLiteral("127.0.0.%1").arg(10 + i);
    // The test account serves one sshd at a time: the shared one makes way, and
    // the next test that needs it starts it again.
    m_sshd.reset();
    SshdFixture sshd;
    sshd.setListenAddresses(addresses);
    VANTREL_START_SSHD(sshd);
    QTemporaryDir folder;
    const QString otherKey =
        QString::fromLatin1(ReadFile(GenerateKey(folder.path(), "other", "ed25519") + ".pub")).section(' ', 0, 1);

    // The revoked line carries one of the server's own keys, but for a different host. It must not
    // stop the trust runs, and like the other two lines it must come through unchanged.
    const QStringList kept {"# kept as it is", "kept.example " + otherKey,
                            "@revoked revoked.example " + sshd.hostKeyLines().first()};
    QStringList before = kept;
    // The first address already has a record, with a key the server does not hold. Its run has to
    // replace that line and not just add to it.
    before << KnownHostsPattern(addresses.first(), sshd.port()) + " " + otherKey; // replaced by its trust run
    for (int i = 0; i < kUntrusted; ++i)
        before << QStringLiteral("old%1.example ").arg(i) + otherKey;
    QString message;
    QVERIFY(SaveTrustStore(before, message));

    QList<QStringList> runs;
    // The trust runs come first, in the order of the addresses, so outputs.at(i) below is the
    // report for addresses.at(i). The untrust runs follow from index 16.
    for (const QString &address : addresses)
        runs << QStringList {"trust", "--yes", address, QString::number(sshd.port())};
    for (int i = 0; i < kUntrusted; ++i)
        runs << QStringList {"untrust", QStringLiteral("old%1.example").arg(i)};
    QStringList outputs;
    const QList<int> codes = RunProgramsAtOnce(VANTREL_CLI_PATH, runs, &outputs);
    QVERIFY2(codes == QList<int>(runs.size(), 0), qPrintable(outputs.join("\n---\n")));

    QStringList lines;
    QVERIFY(LoadTrustStore(lines, message));
    // The comment stays first; the order of the runs' own lines is theirs.
    QCOMPARE(lines.value(0), kept.first());
    for (const QString &line : kept)
        QVERIFY2(lines.contains(line), qPrintable(line));
    // Each run's records are all there (on a busy machine ssh-keyscan may miss
    // a key type, so the run's own report says how many), the stale key and the
    // untrusted hosts are not.
    int records = kept.size();
    for (int i = 0; i < kServers; ++i) {
        const QString pattern = KnownHostsPattern(addresses.at(i), sshd.port());
        const QRegularExpressionMatch added =
            QRegularExpression("Added (\\d+) host key records? for " + QRegularExpression::escape(pattern) + "\\.")
                .match(outputs.at(i));
        QVERIFY2(added.hasMatch(), qPrintable(outputs.at(i)));
        const int count = added.captured(1).toInt();
        QVERIFY(count >= 1);
        // The blank after the pattern ends the host field, so a longer port number cannot match.
        // For the first address this also shows that the stale line is gone, as it would make the
        // count one too high.
        QCOMPARE(lines.filter(QRegularExpression("^" + QRegularExpression::escape(pattern + " "))).size(), count);
        records += count;
    }
    // Each counted line has been accounted for above, so equal totals leave no room for a line of
    // an untrusted host or a duplicate.
    QCOMPARE(lines.size(), records);
}

#endif

QTEST_GUILESS_MAIN(TrustStoreTest)
#include "tst_trust_store.moc"
