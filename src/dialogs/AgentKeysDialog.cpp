#include "AgentKeysDialog.h"

#include "platform/PlatformTexts.h"
#include "platform/Paths.h"
#include "tools/AgentDoctor.h"
#include "tools/AgentService.h"
#include "widgets/BusyState.h"
#include "widgets/FormParts.h"
#include "widgets/GradientPanel.h"
#include "widgets/Prompts.h"
#include "widgets/Theme.h"

#include <QBoxLayout>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

TAgentKeysDialog::TAgentKeysDialog(TPrompts &prompts, QWidget *AOwner)
    : QDialog(AOwner)
    , FPrompts(prompts)
{
    setWindowTitle(QStringLiteral("OpenSSH Agent - Loaded Keys"));
    resize(700, 390);
    setMinimumSize(560, 320);
    ApplyUIFont(this, 9);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    column->addWidget(MakeHeaderBand(this, QStringLiteral("Loaded Agent Keys"), 56, 15));

    FStatus = MakeLabel(this, Text(TPlatformText::AgentQuerying), QRect(), QStringLiteral("FStatus"));
    FStatus->setFixedHeight(32);
    FStatus->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    column->addWidget(FStatus);

    FOutput = new QPlainTextEdit(this);
    FOutput->setObjectName(QStringLiteral("FOutput"));
    FOutput->setReadOnly(true);
    FOutput->setLineWrapMode(QPlainTextEdit::NoWrap);
    column->addWidget(FOutput, 1);

    auto *bar = MakeButtonBar(this, 56);
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(16, 13, 16, 13);
    barRow->setSpacing(8);
    auto *refresh = MakeButton(bar, QStringLiteral("Refresh"), QRect(), QStringLiteral("RefreshButton"));
    refresh->setFixedSize(92, 30);
    connect(refresh, &QPushButton::clicked, this, &TAgentKeysDialog::RefreshClick);
    auto *unloadAll = MakeButton(bar, QStringLiteral("Unload All..."), QRect(), QStringLiteral("UnloadAllButton"));
    unloadAll->setFixedSize(104, 30);
    connect(unloadAll, &QPushButton::clicked, this, &TAgentKeysDialog::UnloadAllClick);
    auto *close = MakeButton(bar, QStringLiteral("Close"), QRect(), QStringLiteral("CloseButton"));
    close->setFixedSize(92, 30);
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto *diagnose = MakeButton(bar, QStringLiteral("Diagnose"), QRect(), QStringLiteral("DiagnoseButton"));
    diagnose->setFixedSize(92, 30);
    connect(diagnose, &QPushButton::clicked, this, &TAgentKeysDialog::DiagnoseClick);
    barRow->addWidget(refresh);
    barRow->addWidget(unloadAll);
    barRow->addWidget(diagnose);
    barRow->addStretch(1);
    barRow->addWidget(close);
    column->addWidget(bar);

    ApplyFixedFont(FOutput, 9);
    RefreshClick();
}

void TAgentKeysDialog::RefreshClick()
{
    FOutput->clear();
    FOutput->setLineWrapMode(QPlainTextEdit::NoWrap);
    const TAgentStatus status = QueryAgentStatus();
    switch (status.State) {
    case TAgentState::agsAvailable:
    case TAgentState::agsEmpty:
        ApplyFixedFont(FOutput, 9);
        FOutput->setPlainText(status.Text);
        FStatus->setText(QStringLiteral("  Current identities reported by ssh-add -l"));
        return;
    case TAgentState::agsUnavailable: {
        QFont ui = FOutput->font();
        ApplyUIFont(ui, 9);
        FOutput->setFont(ui);
        FOutput->setPlainText(WithQtLineBreaks(Text(TPlatformText::AgentUnavailableExplanation)));
        FStatus->setText(Text(TPlatformText::AgentUnavailableStatus));
        return;
    }
    case TAgentState::agsFailed:
        break;
    }
    FOutput->setPlainText(status.Text);
    FStatus->setText(QStringLiteral("  The OpenSSH agent could not be queried."));
}

bool ConfirmAndUnloadAllAgentKeys(TPrompts &prompts, QWidget *parent)
{
    if (!prompts.Confirm(parent,
                         QStringLiteral("Unload every identity from the running OpenSSH agent?\r\n\r\n"
                                        "No key files will be deleted."),
                         TDefaultAnswer::No))
        return false;
    QString message;
    if (!UnloadAllAgentKeys(message)) {
        prompts.Error(parent, message);
        return false;
    }
    return true;
}

void TAgentKeysDialog::UnloadAllClick()
{
    if (ConfirmAndUnloadAllAgentKeys(FPrompts, this))
        RefreshClick();
}

void TAgentKeysDialog::DiagnoseClick()
{
    FStatus->setText(QStringLiteral("  Looking for agents..."));
    TAgentDiagnosis diagnosis;
    {
        const TBusyState busy({this});
        diagnosis = DiagnoseAgents(ReadAgentPlaces());
    }
    QFont ui = FOutput->font();
    ApplyUIFont(ui, 9);
    FOutput->setFont(ui);
    QStringList lines;
    for (const QString &sentence : diagnosis.Sentences())
        lines << QStringLiteral("- ") + sentence;
    // Sentences, not a listing: they wrap at the window's edge.
    FOutput->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    FOutput->setPlainText(lines.join(QLatin1Char('\n')));
    FStatus->setText(QStringLiteral("  Agent in use: ") + DescribeAgentInUse());
    if (!diagnosis.Alternative.isEmpty() &&
        FPrompts.Confirm(this, QStringLiteral("The agent in use does not answer, but the one at %1 does.\r\n\r\n"
                                              "Use it until Vantrel ends? Your terminals keep their own setting.")
                                   .arg(MessageLine(diagnosis.Alternative)))) {
        UseAgentSocketForThisRun(diagnosis.Alternative);
        RefreshClick();
        return;
    }
    if (diagnosis.OfferUnit &&
        FPrompts.Confirm(this, QStringLiteral("No agent answers. Enable and start the ssh-agent.service user unit "
                                              "(systemctl --user enable --now ssh-agent)?\r\n\r\n") +
                                   AgentUnitShellAdvice())) {
        QString message;
        if (!EnableAgentUnit(message)) {
            FPrompts.Error(this, message);
            return;
        }
        UseAgentSocketForThisRun(JoinPath(qEnvironmentVariable("XDG_RUNTIME_DIR"), QStringLiteral("openssh_agent")));
        RefreshClick();
    }
}

void TAgentKeysDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}
