#include "CliCommon.h"

#include "platform/Paths.h"
#include "platform/ProcessRunner.h"
#include "platform/TextLines.h"
#include "servers/SshOptions.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

QString TabField(const QString &text)
{
    const auto breaksRecord = [](QChar c) {
        return c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n');
    };
    // Printable ASCII without a backslash, as most fields are, stands as it is.
    if (std::all_of(text.begin(), text.end(),
                    [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F && c.unicode() != u'\\'; }))
        return text;
    // Most other fields hold nothing to replace either: no copy of them is made.
    if (std::none_of(text.begin(), text.end(), breaksRecord))
        return EscapeControlCharacters(text);
    QString field = text;
    std::replace_if(field.begin(), field.end(), breaksRecord, QLatin1Char(' '));
    return EscapeControlCharacters(field);
}

QString TerminalText(const QString &text)
{
    QString shown;
    for (const QString &line : SplitLines(text))
        shown += EscapeControlCharacters(line) + QLatin1Char('\n');
    return shown;
}

bool TakeFlag(QStringList &arguments, const QString &flag)
{
    return arguments.removeAll(flag) > 0;
}

bool TakeOption(QStringList &arguments, const QString &option, QString &value)
{
    const qsizetype at = arguments.indexOf(option);
    if (at < 0)
        return true;
    if (at + 1 >= arguments.size())
        return false;
    value = arguments.at(at + 1);
    arguments.remove(at, 2);
    return true;
}

QString PlainLines(const QString &text)
{
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return lines;
}

namespace {

// One line of standard input through stdio's own buffer, so that a second
// question still finds its answer (a stream of its own would read ahead and
// lose it).
QString AnswerLine()
{
    std::string line;
    int c = 0;
    while ((c = std::getchar()) != EOF && c != '\n')
        line.push_back(char(c));
    return QString::fromLocal8Bit(line.data(), qsizetype(line.size())).trimmed();
}

} // namespace

bool AskYes(TCliContext &context, const QString &question)
{
    context.Out << question << " [y/N] ";
    context.Out.flush();
    const QString answer = AnswerLine().toLower();
    return answer == QLatin1String("y") || answer == QLatin1String("yes");
}

bool AskWord(TCliContext &context, const QString &question, const QString &word)
{
    context.Out << question << ' ';
    context.Out.flush();
    return AnswerLine().compare(word, Qt::CaseInsensitive) == 0;
}

ConsoleRunner CliConsoleRunner()
{
    // The command line is a terminal already. A window of its own only serves a
    // run with no terminal at all (a desktop launcher) that has a display.
    const bool here = ::isatty(STDIN_FILENO) || HasControllingTerminal() || !HasDisplay();
    return here ? ConsoleRunner(RunOnCurrentTerminal) : ConsoleRunner(RunInConsole);
}

int Fail(TCliContext &context, const QString &message)
{
    context.Err << TerminalText(message);
    return 1;
}

int UsageError(TCliContext &context, const QString &usage)
{
    context.Err << "usage: vantrel-cli " << usage << '\n';
    const QString command = usage.section(QLatin1Char(' '), 0, 0);
    context.Err << "Try 'vantrel-cli help " << command << "' for more.\n";
    return 2;
}

bool HoldsUnknownOption(const QStringList &arguments)
{
    for (const QString &argument : arguments) {
        if (argument.startsWith(QLatin1String("--")) && argument.size() > 2)
            return true;
    }
    return false;
}

bool KeyFileGiven(TCliContext &context, const QString &path)
{
    if (path.isEmpty() || FileExists(path) || !PrivateKeyForPublicKey(path).isEmpty())
        return true;
    Fail(context, QStringLiteral("The key file was not found: ") + path);
    return false;
}
