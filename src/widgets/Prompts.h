#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

// What a file dialog is asked for.
struct TFileDialogRequest
{
    QString Title;
    QString Filter;        // "Name (*.pub)|*.pub|All files (*.*)|*.*"
    QString InitialPath;   // proposed folder and file name
    QString DefaultSuffix; // added when the user types a name without one
    bool ConfirmOverwrite = false;
};

// Which button Enter presses in a question. A question that trusts, replaces
// or removes something defaults to No: an Enter meant for the window behind
// must never say yes to it.
enum class TDefaultAnswer
{
    Yes,
    No
};

// Every message box, input box and file dialog of the program goes through
// one of these. The program shows real dialogs (QtPrompts); a test hands a
// form a scripted one that records each text and gives the answers it chose.
// Texts use CR LF for line breaks, as the program's messages are written.
class TPrompts
{
public:
    virtual ~TPrompts() = default;

    virtual void Information(QWidget *parent, const QString &text) = 0;
    virtual void Warning(QWidget *parent, const QString &text) = 0;
    virtual void Error(QWidget *parent, const QString &text) = 0;
    // Yes and No; true for Yes.
    virtual bool Confirm(QWidget *parent, const QString &text, TDefaultAnswer answer = TDefaultAnswer::Yes) = 0;
    // Yes and No under a warning sign; true for Yes.
    virtual bool ConfirmWarning(QWidget *parent, const QString &text, TDefaultAnswer answer = TDefaultAnswer::Yes) = 0;
    // False when cancelled; value holds the initial text on entry.
    virtual bool InputText(QWidget *parent, const QString &title, const QString &prompt, QString &value) = 0;
    // The items with a check box each, none set at first (what is chosen is
    // trusted or changed), and OK and Cancel: the positions of the items
    // checked on OK; none when cancelled.
    virtual QList<int> ChooseItems(QWidget *parent, const QString &title, const QString &text,
                                   const QStringList &items) = 0;
    // Empty when cancelled.
    virtual QString OpenFileName(QWidget *parent, const TFileDialogRequest &request) = 0;
    virtual QString SaveFileName(QWidget *parent, const TFileDialogRequest &request) = 0;
};

// The real dialogs.
class TQtPrompts : public TPrompts
{
public:
    void Information(QWidget *parent, const QString &text) override;
    void Warning(QWidget *parent, const QString &text) override;
    void Error(QWidget *parent, const QString &text) override;
    bool Confirm(QWidget *parent, const QString &text, TDefaultAnswer answer = TDefaultAnswer::Yes) override;
    bool ConfirmWarning(QWidget *parent, const QString &text, TDefaultAnswer answer = TDefaultAnswer::Yes) override;
    bool InputText(QWidget *parent, const QString &title, const QString &prompt, QString &value) override;
    QList<int> ChooseItems(QWidget *parent, const QString &title, const QString &text,
                           const QStringList &items) override;
    QString OpenFileName(QWidget *parent, const TFileDialogRequest &request) override;
    QString SaveFileName(QWidget *parent, const TFileDialogRequest &request) override;
};

// "Name (*.pub)|*.pub|All files (*.*)|*.*" in Qt's form: "Name (*.pub);;All files (*.*)".
QString QtFileFilter(const QString &pipeFilter);
