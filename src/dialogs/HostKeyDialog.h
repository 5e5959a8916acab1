#pragma once

#include "servers/TrustStore.h"

#include <QColor>
#include <QDialog>
#include <QStringList>

class TPrompts;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// The host keys a server presents, compared with the program's trust store,
// with Trust (or Replace) and Remove. The server is scanned before the
// constructor returns and again after every change of the store.
class THostKeyDialog : public QDialog
{
    Q_OBJECT

public:
    // The host and user names are trimmed; the port is taken as given (a port
    // out of range shows as a failed scan). The prompts must outlive the dialog.
    THostKeyDialog(QWidget *AOwner, const QString &AHostName, int APort, const QString &AUserName, TPrompts &prompts);

    THostTrustState TrustState() const { return FTrustState; }

public slots:
    void ScanAndCompare();
    void TrustClick();
    void RemoveClick();

private:
    void SetStatus(const QString &text, const QColor &colour = QColor());

    TPrompts &FPrompts;
    QString FHostName;
    int FPort = 0;
    QString FUserName;
    QStringList FRecords;
    QStringList FCertificates; // the host certificates it presents, beside FRecords
    QLabel *FAccount = nullptr;
    QLabel *FStatus = nullptr;
    QPlainTextEdit *FFingerprints = nullptr;
    QPushButton *FTrustButton = nullptr;
    QPushButton *FRemoveButton = nullptr;
    THostTrustState FTrustState = THostTrustState::htsNotTrusted;
};

// Shows the dialog modally and frees it when it closes. Callers read the trust
// state from the store afterwards.
void ShowHostKeyDialog(QWidget *AOwner, const QString &AHostName, int APort, const QString &AUserName,
                       TPrompts &prompts);
