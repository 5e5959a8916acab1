#include "CliCommon.h"

#include "platform/ProcessRunner.h"
#include "platform/TextLines.h"

#include <unistd.h>

#include <algorithm>

QString TabField(const QString &text)
{
    const auto breaksRecord = [](QChar c) {
        return c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n');
    };
    // Most fields hold nothing to replace: no copy of them is made.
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

bool AskYes(CliContext &context, const QString &question)
{
    context.out << question << " [y/N] ";
    context.out.flush();
    QTextStream in(stdin);
    const QString answer = in.readLine().trimmed().toLower();
    return answer == QLatin1String("y") || answer == QLatin1String("yes");
}

bool AskWord(CliContext &context, const QString &question, const QString &word)
{
    context.out << question << ' ';
    context.out.flush();
    QTextStream in(stdin);
    return in.readLine().trimmed().compare(word, Qt::CaseInsensitive) == 0;
}

ConsoleRunner CliConsoleRunner()
{
    return ::isatty(STDIN_FILENO) ? ConsoleRunner(RunOnCurrentTerminal) : ConsoleRunner(RunInConsole);
}

int Fail(CliContext &context, const QString &message)
{
    context.err << TerminalText(message);
    return 1;
}

int UsageError(CliContext &context, const QString &usage)
{
    context.err << "usage: vantrel-cli " << usage << '\n';
    const QString command = usage.section(QLatin1Char(' '), 0, 0);
    context.err << "Try 'vantrel-cli help " << command << "' for more.\n";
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
