#include "ScriptedPrompts.h"

namespace testsupport {

void ScriptedPrompts::information(QWidget *, const QString &text)
{
    shown.append({QStringLiteral("information"), text, false});
}

void ScriptedPrompts::warning(QWidget *, const QString &text)
{
    shown.append({QStringLiteral("warning"), text, false});
}

void ScriptedPrompts::error(QWidget *, const QString &text)
{
    shown.append({QStringLiteral("error"), text, false});
}

bool ScriptedPrompts::confirm(QWidget *, const QString &text, DefaultAnswer answer)
{
    shown.append({QStringLiteral("confirm"), text, answer == DefaultAnswer::No});
    return !m_answers.isEmpty() && m_answers.dequeue() == QLatin1String("yes");
}

bool ScriptedPrompts::confirmWarning(QWidget *, const QString &text, DefaultAnswer answer)
{
    shown.append({QStringLiteral("confirmWarning"), text, answer == DefaultAnswer::No});
    return !m_answers.isEmpty() && m_answers.dequeue() == QLatin1String("yes");
}

bool ScriptedPrompts::inputText(QWidget *, const QString &title, const QString &prompt, QString &value)
{
    shown.append({QStringLiteral("input"), title, false});
    lastInputInitial = value;
    lastInputPrompt = prompt;
    if (m_texts.isEmpty())
        return false;
    const QString answer = m_texts.dequeue();
    if (answer.isNull())
        return false;
    value = answer;
    return true;
}

QList<int> ScriptedPrompts::chooseItems(QWidget *, const QString &, const QString &text, const QStringList &items)
{
    shown.append({QStringLiteral("choose"), text, true});
    lastChoiceItems = items;
    if (!m_choices.isEmpty())
        return m_choices.dequeue();
    QList<int> all;
    if (!m_answers.isEmpty() && m_answers.dequeue() == QLatin1String("yes")) {
        for (int i = 0; i < items.size(); ++i)
            all << i;
    }
    return all;
}

QString ScriptedPrompts::openFileName(QWidget *, const FileDialogRequest &request)
{
    shown.append({QStringLiteral("open"), request.title, false});
    fileRequests.append(request);
    return m_texts.isEmpty() ? QString() : m_texts.dequeue();
}

QString ScriptedPrompts::saveFileName(QWidget *, const FileDialogRequest &request)
{
    shown.append({QStringLiteral("save"), request.title, false});
    fileRequests.append(request);
    return m_texts.isEmpty() ? QString() : m_texts.dequeue();
}

} // namespace testsupport
