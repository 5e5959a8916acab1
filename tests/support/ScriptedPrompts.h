#pragma once

#include "widgets/Prompts.h"

#include <QQueue>
#include <QString>
#include <QStringList>

namespace testsupport {

// Prompts for tests: every text shown is recorded with its kind, and every
// question is answered from what the test queued (No, Cancel or an empty
// file name when nothing is queued). Nothing ever blocks.
class ScriptedPrompts : public Prompts
{
public:
    struct Shown
    {
        QString kind; // "information", "warning", "error", "confirm", "confirmWarning", "input", "choose", "open", "save"
        QString text; // the message, or the title of an input box or file dialog
        bool defaultNo = false; // a question whose default button is No
    };

    void information(QWidget *parent, const QString &text) override;
    void warning(QWidget *parent, const QString &text) override;
    void error(QWidget *parent, const QString &text) override;
    bool confirm(QWidget *parent, const QString &text, DefaultAnswer answer = DefaultAnswer::Yes) override;
    bool confirmWarning(QWidget *parent, const QString &text, DefaultAnswer answer = DefaultAnswer::Yes) override;
    bool inputText(QWidget *parent, const QString &title, const QString &prompt, QString &value) override;
    // Answered by answerChoice, else by a queued yes (every item) or no (none).
    QList<int> chooseItems(QWidget *parent, const QString &title, const QString &text,
                           const QStringList &items) override;
    QString openFileName(QWidget *parent, const FileDialogRequest &request) override;
    QString saveFileName(QWidget *parent, const FileDialogRequest &request) override;

    void answerYes(bool yes = true) { m_answers.enqueue(yes ? QStringLiteral("yes") : QStringLiteral("no")); }
    // The items to check in the next list of choices.
    void answerChoice(const QList<int> &chosen) { m_choices.enqueue(chosen); }
    // An answer for an input box or file dialog; a null string cancels.
    void answerText(const QString &text) { m_texts.enqueue(text); }

    QList<Shown> shown;
    QList<FileDialogRequest> fileRequests;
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
