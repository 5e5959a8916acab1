#include "CliCommon.h"

#include "platform/TextLines.h"

QString TabField(const QString &text)
{
    QString field = text;
    for (QChar &c : field) {
        if (c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            c = QLatin1Char(' ');
    }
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
