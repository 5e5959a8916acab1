// The record of where keys are installed, key-locations.ini, as a store: read
// with damaged entries and any line end, changed under its lock by many threads
// at once, and whatever it does not understand kept. The services that sign in
// to servers and keep the record are tested against a real sshd in
// tests/e2e/tst_key_locations.cpp.

#include "TestSupport.h"

#include "platform/IniFile.h"
#include "servers/KeyLocations.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <thread>
#include <vector>

using namespace testsupport;

class KeyLocationsStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void damagedRecordKeepsTheRest();
    void damagedStoreLosesNothing_data();
    void damagedStoreLosesNothing();
    void recordsFromManyThreads();

private:
    std::unique_ptr<IsolatedProfile> m_profile;
};

void KeyLocationsStoreTest::init()
{
    m_profile = std::make_unique<IsolatedProfile>();
}

void KeyLocationsStoreTest::cleanup()
{
    m_profile.reset();
}

void KeyLocationsStoreTest::damagedRecordKeepsTheRest()
{
    WriteFile(KeyLocationStorePath(),
              "garbage line\r\n[Location.0]\r\nFingerprint=SHA256:aaa\r\nHostName=h1\r\nPort=22\r\nUserName=u\r\n"
              "Installed=2026-01-02T03:04:05Z\r\nMethod=password\r\n"
              "[Location.1]\r\nFingerprint=not a fingerprint\r\nHostName=h2\r\nPort=22\r\nUserName=u\r\n"
              "[Location.2]\r\nFingerprint=SHA256:bbb\r\nHostName=two words\r\nPort=22\r\nUserName=u\r\n"
              "[Location.3]\r\nFingerprint=SHA256:ccc\r\nHostName=h4\r\nPort=99999\r\nUserName=u\r\n"
              "[Location.4]\r\nFingerprint=SHA256:aaa\r\nHostName=h5\r\nPort=2222\r\nUserName=v\r\nstray\r\n"
              "[Custom]\r\nKeep=me\r\n");
    TKeyLocationList locations;
    LoadKeyLocations(locations);
    QCOMPARE(locations.size(), std::size_t(2));
    QCOMPARE(locations[0].HostName, QStringLiteral("h1"));
    QCOMPARE(locations[0].InstalledAt, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
    QCOMPARE(locations[1].HostName, QStringLiteral("h5"));
    QCOMPARE(LocationsOfKey("SHA256:aaa").size(), std::size_t(2));

    // A change keeps the readable entries and the foreign sections.
    RecordKeyRemoved("SHA256:aaa", "H1", 22, "u");
    LoadKeyLocations(locations);
    QCOMPARE(locations.size(), std::size_t(1));
    const TIniFile saved = TIniFile::FromBytes(ReadFile(KeyLocationStorePath()));
    QCOMPARE(saved.ReadString("Custom", "Keep"), QStringLiteral("me"));
    QVERIFY(ReadFile(KeyLocationStorePath()).contains("\r\n"));
}

void KeyLocationsStoreTest::damagedStoreLosesNothing_data()
{
    QTest::addColumn<QByteArray>("lineEnd");
    QTest::newRow("CR LF") << QByteArray("\r\n");
    QTest::newRow("LF") << QByteArray("\n");
    QTest::newRow("CR, as old Mac editors save") << QByteArray("\r");
}

void KeyLocationsStoreTest::damagedStoreLosesNothing()
{
    // Two sections of one name (merged by hand), a verification without its
    // time and a message with a lone CR: every entry is listed once, and a
    // change to one entry leaves the others as they were written.
    QFETCH(QByteArray, lineEnd);
    const QString key = m_profile->root() + "/id_ed25519";
    QVERIFY(QFile::copy(VANTREL_TEST_SOURCE_DIR "/../keys/listing/id_ed25519.pub", key + ".pub"));
    const QByteArray fingerprint = FingerprintOfKeyFile(key).toUtf8();
    const QByteArray first = "[Location.0]\nFingerprint=" + fingerprint +
                             "\nHostName=h1\nPort=22\nUserName=u\nVerification=ok\nVerificationMessage=first";
    const QByteArray second = "[Location.0]\nFingerprint=" + fingerprint + "\nHostName=h2\nPort=22\nUserName=u\n";
    const QByteArray third = "[Location.1]\nFingerprint=" + fingerprint + "\nHostName=h3\nPort=22\nUserName=u\n";
    const auto inForm = [&lineEnd](QByteArray text) { return text.replace("\n", lineEnd); };
    // A lone CR inside a value only where CR is not the line end.
    const QByteArray note = lineEnd == "\r" ? QByteArray() : QByteArray("\rline");
    QVERIFY(WriteFile(KeyLocationStorePath(), inForm(first) + note + lineEnd + inForm(second) + inForm(third)));
    const auto hostsListed = [&key] {
        QString output;
        RunProgram(VANTREL_CLI_PATH, {"where", "--json", key + ".pub"}, &output);
        QStringList hosts;
        for (const QJsonValue &entry : QJsonDocument::fromJson(output.toUtf8()).array())
            hosts << entry.toObject().value("host").toString();
        return hosts;
    };
    QCOMPARE(hostsListed(), (QStringList {"h1", "h2", "h3"}));

    RecordKeyVerified(FingerprintOfKeyFile(key), "h3", 22, "u", false, "checked");
    QByteArray saved = ReadFile(KeyLocationStorePath());
    const auto crLf = [](QByteArray text) { return text.replace("\n", "\r\n"); };
    QVERIFY2(saved.contains(crLf(first) + note + "\r\n\r\n" + crLf(second)), saved.constData());
    QCOMPARE(hostsListed(), (QStringList {"h1", "h2", "h3"}));
    TKeyLocationList locations = LocationsOfKey(FingerprintOfKeyFile(key));
    QVERIFY(locations[0].Verified && !locations[0].VerifiedAt.isValid());
    QCOMPARE(locations[0].VerificationMessage, "first" + QString::fromLatin1(note));
    QVERIFY(!locations[2].Verified && locations[2].VerificationMessage == "checked");

    // A removal takes out the one section it is about; a new entry gets a number of its own.
    RecordKeyRemoved(FingerprintOfKeyFile(key), "h2", 22, "u");
    RecordKeyInstalled(FingerprintOfKeyFile(key), "h4", 22, "u", KeyLocationMethod::Agent);
    QCOMPARE(hostsListed(), (QStringList {"h1", "h3", "h4"}));
    saved = ReadFile(KeyLocationStorePath());
    QVERIFY(saved.contains(crLf(first) + note + "\r\n"));
    QVERIFY(saved.contains("[Location.2]\r\nFingerprint=" + fingerprint + "\r\nHostName=h4\r\n"));
}

void KeyLocationsStoreTest::recordsFromManyThreads()
{
    // Threads of one process writing at once, each note on its own and through
    // one batch that several threads join: every entry arrives.
    constexpr int kThreads = 8;
    constexpr int kEach = 10;
    const auto account = [](int thread, int i) { return QStringLiteral("10.0.%1.%2").arg(thread).arg(i + 1); };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                RecordKeyInstalled("SHA256:direct", account(t, i), 22, "u", KeyLocationMethod::Agent);
        });
    for (std::thread &thread : threads)
        thread.join();
    threads.clear();
    QCOMPARE(int(LocationsOfKey("SHA256:direct").size()), kThreads * kEach);

    TKeyLocationBatch batch;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const TKeyLocationBatch::TJoin join(batch);
            for (int i = 0; i < kEach; ++i)
                RecordKeyInstalled("SHA256:batched", account(t, i), 22, "u", KeyLocationMethod::Agent);
        });
    for (std::thread &thread : threads)
        thread.join();
    // Nothing is written before the batch is saved, then everything at once.
    QVERIFY(LocationsOfKey("SHA256:batched").empty());
    QVERIFY(!batch.IsEmpty());
    QString message;
    QVERIFY2(batch.Save(message), qPrintable(message));
    QCOMPARE(int(LocationsOfKey("SHA256:batched").size()), kThreads * kEach);
    QCOMPARE(int(LocationsOfKey("SHA256:direct").size()), kThreads * kEach);
}

QTEST_GUILESS_MAIN(KeyLocationsStoreTest)
#include "tst_key_locations_store.moc"
