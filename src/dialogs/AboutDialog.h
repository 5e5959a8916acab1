#pragma once

#include <QDialog>

// The program's picture, title, developer and web site.
class TAboutDialog : public QDialog
{
    Q_OBJECT

public:
    explicit TAboutDialog(QWidget *AOwner = nullptr);

    static QString WebsiteAddress();

public slots:
    void WebsiteClick();
};

void ShowAboutDialog(QWidget *AOwner);
