#include "AboutDialog.h"

#include "platform/PlatformTexts.h"
#include "widgets/FormParts.h"
#include "widgets/Resources.h"
#include "widgets/Theme.h"

#include <QDesktopServices>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QUrl>

#include <functional>

namespace {

// A label that reports a left click.
class TLinkLabel : public QLabel
{
public:
    TLinkLabel(const QString &text, QWidget *parent, std::function<void()> onClick)
        : QLabel(parent)
        , FOnClick(std::move(onClick))
    {
        setTextFormat(Qt::PlainText);
        setText(text);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton)
            FOnClick();
    }

private:
    std::function<void()> FOnClick;
};

} // namespace

QString TAboutDialog::WebsiteAddress()
{
    return QStringLiteral("https://vantrel.example/");
}

TAboutDialog::TAboutDialog(QWidget *AOwner)
    : QDialog(AOwner)
{
    EnsureResources();
    setWindowTitle(QStringLiteral("About Vantrel"));
    setFixedSize(470, 242);
    SetBackground(this, Qt::white);
    ApplyUIFont(this, 9);

    auto *picture = MakeLabel(this, QString(), QRect(22, 50, 72, 72), QStringLiteral("Picture"));
    picture->setAlignment(Qt::AlignCenter);
    picture->setPixmap(QPixmap(QStringLiteral(":/ABOUT_ICON")));

    auto *title =
        MakeLabel(this, QStringLiteral("Vantrel - RC5"), QRect(140, 24, 304, 34), QStringLiteral("TitleLabel"));
    ApplyUIFont(title, 17);
    StyleLabel(title, 17, true);
    MakeLabel(this, QStringLiteral("Developer: The Vantrel developers"), QRect(140, 66, 300, 22));

    auto *website = new TLinkLabel(QStringLiteral("Website: ") + WebsiteAddress(), this, [this] { WebsiteClick(); });
    website->setObjectName(QStringLiteral("WebsiteLabel"));
    website->setGeometry(140, 92, 300, 22);
    QFont underlined = website->font();
    underlined.setUnderline(true);
    website->setFont(underlined);
    QPalette linkColour = website->palette();
    linkColour.setColor(QPalette::WindowText, linkColour.color(QPalette::Link));
    website->setPalette(linkColour);
    website->setCursor(Qt::PointingHandCursor);

    auto *description = MakeLabel(this, Text(TPlatformText::AboutDescription), QRect(140, 122, 300, 38));
    description->setWordWrap(true);
    description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto *builtFor = MakeLabel(this, Text(TPlatformText::AboutBuiltFor), QRect(140, 166, 300, 20));
    StyleLabel(builtFor, 0, false, Theme::SubtleText);

    auto *close = MakeButton(this, QStringLiteral("Close"), QRect(191, 204, 88, 28), QStringLiteral("CloseButton"));
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

void TAboutDialog::WebsiteClick()
{
    QDesktopServices::openUrl(QUrl(WebsiteAddress()));
}

void ShowAboutDialog(QWidget *AOwner)
{
    TAboutDialog dialog(AOwner);
    dialog.exec();
}
