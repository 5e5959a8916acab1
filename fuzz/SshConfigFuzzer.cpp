// The reader of the user's ssh client configuration (the import's first step).
// The input is up to four files cut at 0xFF bytes: ~/.ssh/config, then
// ~/.ssh/a.conf, ~/.ssh/b.conf and ~/.ssh/c.conf, which the first may include
// (and which may include each other or themselves). The second half of the
// target reads the input as "ssh -G" output.
//
// What must hold: the read ends (however the files include each other), lists
// each alias once, never a pattern, a negation or an empty name, at most the
// alias limit, and nothing at all when it reports a problem; only an input that
// says "exec" can make it report Match exec.

#include "FuzzSupport.h"

#include "servers/SshConfigImport.h"

#include <QFile>
#include <QSet>

#include <cstddef>
#include <cstdint>

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        FuzzFail(__FILE__, __LINE__, "the fuzz folder cannot be written", path);
    file.write(bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString ssh = [] {
        const QString folder = PrivateDataFolder() + QStringLiteral("/.ssh");
        QDir().mkpath(folder);
        return folder;
    }();
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QList<QByteArray> parts = input.split('\xFF');
    const QStringList names {QStringLiteral("config"), QStringLiteral("a.conf"), QStringLiteral("b.conf"),
                             QStringLiteral("c.conf")};
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (i < parts.size())
            writeFile(ssh + QLatin1Char('/') + names.at(i), parts.at(i));
        else
            QFile::remove(ssh + QLatin1Char('/') + names.at(i));
    }

    const TSshConfigRead read = ReadSshConfig(ssh + QStringLiteral("/config"));
    const QString detail = Shown(QString::fromLatin1(input.toHex(' ')));
    FUZZ_CHECK(read.Problem.isEmpty() || read.Aliases.isEmpty(), detail);
    FUZZ_CHECK(read.Aliases.size() <= kMaxSshConfigAliases, detail);
    QSet<QString> seen;
    for (const QString &alias : read.Aliases) {
        FUZZ_CHECK(!alias.isEmpty() && !alias.startsWith(QLatin1Char('!')), Shown(alias));
        FUZZ_CHECK(!alias.contains(QLatin1Char('*')) && !alias.contains(QLatin1Char('?')), Shown(alias));
        FUZZ_CHECK(!seen.contains(alias), Shown(alias));
        seen.insert(alias);
        // A name that would reach ssh as one host: nothing that could pass for an option or a pattern.
        if (IsSafeSshAlias(alias))
            FUZZ_CHECK(!alias.startsWith(QLatin1Char('-')) && !alias.contains(QLatin1Char('@')) &&
                           !alias.contains(QLatin1Char(' ')) && !alias.contains(QLatin1Char('%')),
                       Shown(alias));
    }
    if (read.RunsMatchExec)
        FUZZ_CHECK(input.toLower().contains("exec"), detail);

    // The same bytes as ssh -G's answer.
    const TSshResolvedHost resolved = ParseSshResolvedHost(QString::fromUtf8(input));
    for (const QString &identity : resolved.IdentityFiles)
        ExpandSshIdentityPath(identity, QStringLiteral("alias"), resolved, QStringLiteral("me"));
    return 0;
}
