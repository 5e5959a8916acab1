#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

// What a file dialog is asked for.
struct FileDialogRequest
{
    QString title;
    QString filter;        // "Name (*.pub)|*.pub|All files (*.*)|*.*"
    QString initialPath;   // proposed folder and file name
    QString defaultSuffix; // added when the user types a name without one
    bool confirmOverwrite = false;
};

// Which button Enter presses in a question. A question that trusts, replaces
// or removes something defaults to No: an Enter meant for the window behind
// must never say yes to it.
enum class DefaultAnswer
{
    Yes,
    No
};

// Every message box, input box and file dialog of the program goes through
// one of these. The program shows real dialogs (QtPrompts); a test hands a
// form a scripted one that records each text and gives the answers it chose.
// Texts use CR LF for line breaks, as the program's messages are written.
class Prompts
{
public:
    virtual ~Prompts() = default;

    virtual void information(QWidget *parent, const QString &text) = 0;
    virtual void warning(QWidget *parent, const QString &text) = 0;
    virtual void error(QWidget *parent, const QString &text) = 0;
    // Yes and No; true for Yes.
    virtual bool confirm(QWidget *parent, const QString &text, DefaultAnswer answer = DefaultAnswer::Yes) = 0;
    // Yes and No under a warning sign; true for Yes.
    virtual bool confirmWarning(QWidget *parent, const QString &text, DefaultAnswer answer = DefaultAnswer::Yes) = 0;
    // False when cancelled; value holds the initial text on entry.
    virtual bool inputText(QWidget *parent, const QString &title, const QString &prompt, QString &value) = 0;
    // The items with a check box each, none set at first (what is chosen is
    // trusted or changed), and OK and Cancel: the positions of the items
    // checked on OK; none when cancelled.
    virtual QList<int> chooseItems(QWidget *parent, const QString &title, const QString &text,
                                   const QStringList &items) = 0;
    // Empty when cancelled.
    virtual QString openFileName(QWidget *parent, const FileDialogRequest &request) = 0;
    virtual QString saveFileName(QWidget *parent, const FileDialogRequest &request) = 0;
};

// The real dialogs.
class QtPrompts : public Prompts
{
public:
    void information(QWidget *parent, const QString &text) override;
    void warning(QWidget *parent, const QString &text) override;
    void error(QWidget *parent, const QString &text) override;
    bool confirm(QWidget *parent, const QString &text, DefaultAnswer answer = DefaultAnswer::Yes) override;
    bool confirmWarning(QWidget *parent, const QString &text, DefaultAnswer answer = DefaultAnswer::Yes) override;
    bool inputText(QWidget *parent, const QString &title, const QString &prompt, QString &value) override;
    QList<int> chooseItems(QWidget *parent, const QString &title, const QString &text,
                           const QStringList &items) override;
    QString openFileName(QWidget *parent, const FileDialogRequest &request) override;
    QString saveFileName(QWidget *parent, const FileDialogRequest &request) override;
};

// "Name (*.pub)|*.pub|All files (*.*)|*.*" in Qt's form: "Name (*.pub);;All files (*.*)".
QString QtFileFilter(const QString &pipeFilter);
