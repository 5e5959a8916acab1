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
