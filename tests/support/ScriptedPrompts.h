#pragma once

#include "widgets/Prompts.h"

#include <QQueue>
#include <QString>
#include <QStringList>

namespace testsupport {

// Prompts for tests: every text shown is recorded with its kind, and every
// question is answered from what the test queued (No, Cancel or an empty
// file name when nothing is queued). Nothing ever blocks.
class ScriptedPrompts : public TPrompts
{
public:
    struct Shown
    {
        QString
            kind; // "information", "warning", "error", "confirm", "confirmWarning", "input", "choose", "open", "save"
        QString text;           // the message, or the title of an input box or file dialog
        bool defaultNo = false; // a question whose default button is No
    };

    void Information(QWidget *parent, const QString &text) override;
    void Warning(QWidget *parent, const QString &text) override;
    void Error(QWidget *parent, const QString &text) override;
    bool Confirm(QWidget *parent, const QString &text, TDefaultAnswer answer = TDefaultAnswer::Yes) override;
    bool ConfirmWarning(QWidget *parent, const QString &text, TDefaultAnswer answer = TDefaultAnswer::Yes) override;
    bool InputText(QWidget *parent, const QString &title, const QString &prompt, QString &value) override;
    // Answered by answerChoice, else by a queued yes (every item) or no (none).
    QList<int> ChooseItems(QWidget *parent, const QString &title, const QString &text,
                           const QStringList &items) override;
    QString OpenFileName(QWidget *parent, const TFileDialogRequest &request) override;
    QString SaveFileName(QWidget *parent, const TFileDialogRequest &request) override;

    void answerYes(bool yes = true) { m_answers.enqueue(yes ? QStringLiteral("yes") : QStringLiteral("no")); }
    // The items to check in the next list of choices.
    void answerChoice(const QList<int> &chosen) { m_choices.enqueue(chosen); }
    // An answer for an input box or file dialog; a null string cancels.
    void answerText(const QString &text) { m_texts.enqueue(text); }

    QList<Shown> shown;
    QList<TFileDialogRequest> fileRequests;
    QString lastInputInitial;
    QString lastInputPrompt;
    QStringList lastChoiceItems;

    Shown last() const { return shown.isEmpty() ? Shown() : shown.last(); }
    // Drops answers queued but never asked for (a test that stopped at an earlier question).
    void clearAnswers()
    {
        m_answers.clear();
        m_texts.clear();
        m_choices.clear();
    }
    void clear()
    {
        shown.clear();
        fileRequests.clear();
    }

private:
    QQueue<QString> m_answers;
    QQueue<QString> m_texts;
    QQueue<QList<int>> m_choices;
};

} // namespace testsupport
