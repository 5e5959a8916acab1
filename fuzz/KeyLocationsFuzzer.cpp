// The reader and writer of key-locations.ini. The input is the store's bytes.
//
// What must hold: looking up one key's entries by the sections that mention it
// finds exactly what reading the whole store finds; a change (a verification,
// a removal, a new entry) alters the entries of its own server account only,
// keeps every other entry as it was read, and the result reads back the same
// when nothing more changes.

#include "FuzzSupport.h"

#include "servers/KeyLocations.h"

#include <QDateTime>

#include <cstddef>
#include <cstdint>

namespace {

QString shownLocation(const TKeyLocation &location)
{
    return QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9")
        .arg(Shown(location.Fingerprint), Shown(location.HostName), QString::number(location.Port),
             Shown(location.UserName), location.InstalledAt.toString(Qt::ISODateWithMs), Shown(location.Method),
             location.VerifiedAt.toString(Qt::ISODateWithMs), QString::number(location.Verified),
             Shown(location.VerificationMessage));
}

bool same(const TKeyLocation &a, const TKeyLocation &b)
{
    return a.Fingerprint == b.Fingerprint && a.HostName == b.HostName && a.Port == b.Port && a.UserName == b.UserName &&
           a.InstalledAt == b.InstalledAt && a.Method == b.Method && a.VerifiedAt == b.VerifiedAt &&
           a.Verified == b.Verified && a.VerificationMessage == b.VerificationMessage;
}

void checkSameList(const TKeyLocationList &a, const TKeyLocationList &b, const QString &what)
{
    FUZZ_CHECK(a.size() == b.size(), what + QStringLiteral(": %1 against %2").arg(a.size()).arg(b.size()));
    for (std::size_t i = 0; i < a.size(); ++i)
        FUZZ_CHECK(same(a[i], b[i]),
                   what + QLatin1Char(' ') + shownLocation(a[i]) + QStringLiteral(" against ") + shownLocation(b[i]));
}

bool isAccount(const TKeyLocation &entry, const TKeyLocation &account)
{
    return entry.Fingerprint == account.Fingerprint && entry.IsFor(account.HostName, account.Port, account.UserName);
}

// The entries that are not the account's.
TKeyLocationList without(const TKeyLocationList &all, const TKeyLocation &account)
{
    TKeyLocationList rest;
    for (const TKeyLocation &entry : all) {
        if (!isAccount(entry, account))
            rest.push_back(entry);
    }
    return rest;
}

TKeyLocationBatch::TChange changeFor(TKeyLocationBatch::TChange::TKind what, const TKeyLocation &account)
{
    TKeyLocationBatch::TChange change;
    change.What = what;
    change.Fingerprint = account.Fingerprint;
    change.HostName = account.HostName;
    change.Port = account.Port;
    change.UserName = account.UserName;
    change.At = QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5), Qt::UTC);
    return change;
}

// Applies the change and checks what it did against what it was to do.
void checkChange(const QByteArray &bytes, const TKeyLocationList &before, const TKeyLocationBatch::TChange &change,
                 const TKeyLocation &account)
{
    QByteArray written = bytes;
    const bool changed = ApplyKeyLocationChanges(written, {change});
    const TKeyLocationList after = TKeyLocationIndex::FromBytes(written).All();
    const QString what = QStringLiteral("change %1 of %2").arg(int(change.What)).arg(shownLocation(account));
    // Nobody else's entry moves or changes.
    checkSameList(without(after, account), without(before, account), what);
    TKeyLocationList mine;
    for (const TKeyLocation &entry : after) {
        if (isAccount(entry, account))
            mine.push_back(entry);
    }
    switch (change.What) {
    case TKeyLocationBatch::TChange::Removed:
        FUZZ_CHECK(mine.empty(), what);
        break;
    case TKeyLocationBatch::TChange::Verified:
        for (const TKeyLocation &entry : mine)
            FUZZ_CHECK(entry.Verified == change.Ok && entry.VerifiedAt == change.At &&
                           entry.VerificationMessage == change.Message,
                       what + QLatin1Char(' ') + shownLocation(entry));
        break;
    case TKeyLocationBatch::TChange::Installed:
        FUZZ_CHECK(!mine.empty(), what);
        FUZZ_CHECK(mine.front().Method == change.Method, what + QLatin1Char(' ') + shownLocation(mine.front()));
        break;
    }
    if (!changed) {
        FUZZ_CHECK(written == bytes, what);
        return;
    }
    // What was written reads back as written.
    QByteArray again = written;
    FUZZ_CHECK(!ApplyKeyLocationChanges(again, {changeFor(TKeyLocationBatch::TChange::Removed, TKeyLocation())}), what);
    checkSameList(TKeyLocationIndex::FromBytes(again).All(), after, what + QStringLiteral(" read again"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const TKeyLocationIndex index = TKeyLocationIndex::FromBytes(bytes);
    const TKeyLocationList &all = index.All();

    // The quick lookup of one key agrees with the whole read, for every key there.
    for (const TKeyLocation &entry : all) {
        checkSameList(LocationsOfKeyIn(bytes, entry.Fingerprint), index.Of(entry.Fingerprint),
                      QStringLiteral("lookup of ") + Shown(entry.Fingerprint));
    }
    checkSameList(LocationsOfKeyIn(bytes, QStringLiteral("SHA256:")), index.Of(QStringLiteral("SHA256:")),
                  QStringLiteral("lookup of the bare prefix"));

    TKeyLocation account;
    account.Fingerprint = QStringLiteral("SHA256:fuzz");
    account.HostName = QStringLiteral("fuzz.example");
    account.Port = 2222;
    account.UserName = QStringLiteral("fuzz");
    if (!all.empty())
        account = all.front();
    auto verified = changeFor(TKeyLocationBatch::TChange::Verified, account);
    verified.Ok = true;
    verified.Message = QStringLiteral("checked");
    checkChange(bytes, all, verified, account);
    checkChange(bytes, all, changeFor(TKeyLocationBatch::TChange::Removed, account), account);
    auto installed = changeFor(TKeyLocationBatch::TChange::Installed, account);
    installed.Method = QStringLiteral("found");
    checkChange(bytes, all, installed, account);
    return 0;
}
