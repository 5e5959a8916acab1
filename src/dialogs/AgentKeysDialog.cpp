#include "AgentKeysDialog.h"

#include "platform/PlatformTexts.h"
#include "tools/AgentService.h"
#include "widgets/FormParts.h"
#include "widgets/GradientPanel.h"
#include "widgets/Prompts.h"
#include "widgets/Theme.h"

#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

QString shownText(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// ssh-add on Linux says one of these when no agent can be reached.
bool agentUnreachable(const QString &message)
{
    return message.contains(QLatin1String("Error connecting to agent")) ||
           message.contains(QLatin1String("Could not open a connection to your authentication agent"));
}

} // namespace

TAgentKeysDialog::TAgentKeysDialog(Prompts &prompts, QWidget *AOwner)
    : QDialog(AOwner)
    , m_prompts(prompts)
{
    setWindowTitle(QStringLiteral("OpenSSH Agent - Loaded Keys"));
    resize(700, 390);
    setMinimumSize(560, 320);
    ApplyUIFont(this, 9);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new TGradientPanel(this);
    header->setObjectName(QStringLiteral("Header"));
    header->setFixedHeight(56);
    header->SetCaption(QStringLiteral("Loaded Agent Keys"));
    ApplyUIFont(header, 15);
    StyleLabel(header, 15, true, Qt::white);
    column->addWidget(header);

    FStatus = new QLabel(Text(PlatformText::AgentQuerying), this);
    FStatus->setObjectName(QStringLiteral("FStatus"));
    FStatus->setFixedHeight(32);
    FStatus->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    column->addWidget(FStatus);

    FOutput = new QPlainTextEdit(this);
    FOutput->setObjectName(QStringLiteral("FOutput"));
    FOutput->setReadOnly(true);
    FOutput->setLineWrapMode(QPlainTextEdit::NoWrap);
    column->addWidget(FOutput, 1);

    auto *bar = MakeButtonBar(this, QRect());
    bar->setFixedHeight(56);
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(16, 13, 16, 13);
    barRow->setSpacing(8);
    auto *refresh = MakeButton(bar, QStringLiteral("Refresh"), QRect());
    refresh->setObjectName(QStringLiteral("RefreshButton"));
    refresh->setFixedSize(92, 30);
    connect(refresh, &QPushButton::clicked, this, &TAgentKeysDialog::RefreshClick);
    auto *unloadAll = MakeButton(bar, QStringLiteral("Unload All..."), QRect());
    unloadAll->setObjectName(QStringLiteral("UnloadAllButton"));
    unloadAll->setFixedSize(104, 30);
    connect(unloadAll, &QPushButton::clicked, this, &TAgentKeysDialog::UnloadAllClick);
    auto *close = MakeButton(bar, QStringLiteral("Close"), QRect());
    close->setObjectName(QStringLiteral("CloseButton"));
    close->setFixedSize(92, 30);
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    barRow->addWidget(refresh);
    barRow->addWidget(unloadAll);
    barRow->addStretch(1);
    barRow->addWidget(close);
    column->addWidget(bar);

    QFont fixed(FixedFontName());
    fixed.setPointSize(9);
    FOutput->setFont(fixed);
    RefreshClick();
}

void TAgentKeysDialog::RefreshClick()
{
    FOutput->clear();
    QString listing;
    QString message;
    if (ListAgentKeys(listing, message)) {
        QFont fixed(FixedFontName());
        fixed.setPointSize(9);
        FOutput->setFont(fixed);
        const QString shown =
            listing.trimmed().isEmpty() ? QStringLiteral("The agent has no identities.") : listing.trimmed();
        FOutput->setPlainText(shown);
        FStatus->setText(QStringLiteral("  Current identities reported by ssh-add -l"));
        return;
    }
    if (agentUnreachable(message)) {
        QFont ui = FOutput->font();
        ApplyUIFont(ui, 9);
        FOutput->setFont(ui);
        FOutput->setPlainText(shownText(Text(PlatformText::AgentUnavailableExplanation)));
        FStatus->setText(Text(PlatformText::AgentUnavailableStatus));
        return;
    }
    FOutput->setPlainText(message);
    FStatus->setText(QStringLiteral("  The OpenSSH agent could not be queried."));
}

void TAgentKeysDialog::UnloadAllClick()
{
    if (!m_prompts.confirm(this, QStringLiteral("Unload every identity from the running OpenSSH agent?\r\n\r\n"
                                                "No key files will be deleted.")))
        return;
    QString message;
    if (!UnloadAllAgentKeys(message)) {
        m_prompts.error(this, message);
        return;
    }
    RefreshClick();
}
