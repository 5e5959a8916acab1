/*
 * Replaces the program's dialogs: each call appends a record to shown and returns at once. Answers
 * come from three queues, one for yes or no, one for texts and one for item choices. Input boxes
 * and both file dialogs share the text queue, so a test has to queue texts in the order they will
 * be asked for.
 */
#include "ScriptedPrompts.h"

namespace testsupport {

void ScriptedPrompts::Information(QWidget *, const QString &text)
{
    shown.append({QStringLiteral("information"), text, false});
}

void ScriptedPrompts::Warning(QWidget *, const QString &text)
{
    shown.append({QStringLiteral("warning"), text, false});
}

void ScriptedPrompts::Error(QWidget *, const QString &text)
{
    shown.append({QStringLiteral("error"), text, false});
}

bool ScriptedPrompts::Confirm(QWidget *, const QString &text, TDefaultAnswer answer)
{
    shown.append({QStringLiteral("confirm"), text, answer == TDefaultAnswer::No});
    // The empty check comes first because dequeue() needs an entry; with nothing queued the answer
    // is No.
    return !m_answers.isEmpty() && m_answers.dequeue() == QLatin1String("yes");
}

bool ScriptedPrompts::ConfirmWarning(QWidget *, const QString &text, TDefaultAnswer answer)
{
    shown.append({QStringLiteral("confirmWarning"), text, answer == TDefaultAnswer::No});
    return !m_answers.isEmpty() && m_answers.dequeue() == QLatin1String("yes");
}

bool ScriptedPrompts::InputText(QWidget *, const QString &title, const QString &prompt, QString &value)
{
    shown.append({QStringLiteral("input"), title, false});
    // Kept before value is overwritten, so a test can check what the box would have started with.
    lastInputInitial = value;
    lastInputPrompt = prompt;
    if (m_texts.isEmpty())
        return false;
    const QString answer = m_texts.dequeue();
    // Null means Cancel and leaves value untouched, whereas an empty string that is not null is
    // accepted as input.
    if (answer.isNull())
        return false;
    value = answer;
    return true;
}

QList<int> ScriptedPrompts::ChooseItems(QWidget *, const QString &, const QString &text, const QStringList &items)
{
    shown.append({QStringLiteral("choose"), text, true});
    lastChoiceItems = items;
    // A queued choice wins and leaves the yes or no queue untouched for later questions.
    if (!m_choices.isEmpty())
        return m_choices.dequeue();
    QList<int> all;
    // With three items a queued yes gives 0, 1, 2; a no or an empty queue gives an empty list.
    if (!m_answers.isEmpty() && m_answers.dequeue() == QLatin1String("yes")) {
        for (int i = 0; i < items.size(); ++i)
            all << i;
    }
    return all;
}

QString ScriptedPrompts::OpenFileName(QWidget *, const TFileDialogRequest &request)
{
    shown.append({QStringLiteral("open"), request.Title, false});
    fileRequests.append(request);
    // A queued null text and an empty queue look the same to the caller: no file chosen.
    return m_texts.isEmpty() ? QString() : m_texts.dequeue();
}

QString ScriptedPrompts::SaveFileName(QWidget *, const TFileDialogRequest &request)
{
    shown.append({QStringLiteral("save"), request.Title, false});
    fileRequests.append(request);
    return m_texts.isEmpty() ? QString() : m_texts.dequeue();
}

} // namespace testsupport
