#pragma once

// What every fuzz target shares: invariant checks that stop the run like a
// crash (so libFuzzer keeps the input), and a private data folder so that no
// target ever reads or writes the user's own files.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

// A broken promise is a finding like a crash. The message names the check and
// the values involved; the input itself is saved by libFuzzer as the reproducer.
[[noreturn]] inline void FuzzFail(const char *file, int line, const char *check, const QString &detail)
{
    std::fprintf(stderr, "\n==== invariant broken at %s:%d\n     %s\n", file, line, check);
    if (!detail.isEmpty())
        std::fprintf(stderr, "     %s\n", detail.toUtf8().constData());
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(condition, detail)                                                                                  \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            FuzzFail(__FILE__, __LINE__, #condition, (detail));                                                        \
    } while (0)

// Text for a failure message: control characters escaped, so the report shows
// exactly what the code saw.
inline QString Shown(const QString &text)
{
    QString shown;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return QLatin1Char('"') + shown + QLatin1Char('"');
}

inline QString Shown(const QByteArray &bytes)
{
    return QStringLiteral("bytes ") + QString::fromLatin1(bytes.toHex(' '));
}

// Points the data folder (and the profile folder) at a fresh temporary folder
// for the whole run, so display names, hosts.ini and known_hosts are the
// target's own. Returns the folder; it is removed when the process ends.
inline QString PrivateDataFolder()
{
    static std::unique_ptr<QTemporaryDir> folder;
    if (!folder) {
        folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/vantrel-fuzz-XXXXXX"));
        if (!folder->isValid()) {
            std::fprintf(stderr, "Cannot create a temporary folder.\n");
            std::exit(1);
        }
        const QByteArray path = QFile::encodeName(folder->path());
        qputenv("LOCALAPPDATA", path);
        qputenv("USERPROFILE", path);
        qputenv("HOME", path);
    }
    return folder->path();
}
