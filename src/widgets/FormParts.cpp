#include "FormParts.h"

#include "GradientPanel.h"
#include "Theme.h"
#include "platform/TextLines.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextDocument>

#include <vector>

namespace {

class TButtonBar : public QFrame
{
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QFrame::paintEvent(event);
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawLine(0, 0, width(), 0);
    }
};

} // namespace

void SetBackground(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    // The text on a fixed background follows it: a dark desktop theme's light
    // text would all but vanish on a light panel.
    palette.setColor(QPalette::WindowText, TextOnFixedBackground(palette.color(QPalette::WindowText), colour));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

QLabel *MakeLabel(QWidget *parent, const QString &text, const QRect &geometry, const QString &objectName)
{
    auto *label = new QLabel(parent);
    // Before the text: a label never gets the chance to read outside text as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setGeometry(geometry);
    if (!objectName.isEmpty())
        label->setObjectName(objectName);
    return label;
}

QLabel *MakeFieldLabel(QWidget *parent, const QString &caption, const QRect &geometry)
{
    QLabel *label = MakeLabel(parent, caption, geometry);
    StyleLabel(label, 0, true);
    return label;
}

QLabel *AddLabel(QWidget *parent, const QString &caption, int left, int top)
{
    return MakeLabel(parent, caption, QRect(left, top, 120, 20));
}

QLabel *MakeValueLabel(QWidget *parent, const QString &value, const QRect &geometry, const QString &objectName)
{
    // A value is the key's or the server's own text: its control and direction characters show as escapes.
    QLabel *label = MakeLabel(parent, EscapeForDisplay(value), geometry, objectName);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->adjustSize();
    // A value wider than its place may run past the window's edge: all of it is in the tip.
    if (label->width() > geometry.width())
        label->setToolTip(PlainToolTip(MessageLine(label->text(), 1000)));
    label->setGeometry(geometry.x(), geometry.y(), qMax(geometry.width(), label->width()), geometry.height());
    return label;
}

QLineEdit *MakeEdit(QWidget *parent, const QString &text, const QRect &geometry, const QString &objectName)
{
    auto *edit = new QLineEdit(text, parent);
    edit->setObjectName(objectName);
    edit->setGeometry(geometry);
    return edit;
}

void MakeReadOnly(QLineEdit *edit)
{
    edit->setReadOnly(true);
    QPalette palette = edit->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Base, palette.color(group, QPalette::Window));
    edit->setPalette(palette);
}

QPushButton *MakeButton(QWidget *parent, const QString &text, const QRect &geometry, const QString &objectName)
{
    auto *button = new QPushButton(text, parent);
    button->setGeometry(geometry);
    button->setAutoDefault(false);
    if (!objectName.isEmpty())
        button->setObjectName(objectName);
    return button;
}

QFrame *MakeButtonBar(QWidget *parent, int height)
{
    auto *bar = new TButtonBar(parent);
    bar->setObjectName(QStringLiteral("ButtonBar"));
    bar->setGeometry(0, parent->height() - height, parent->width(), height);
    bar->setFixedHeight(height);
    return bar;
}

TGradientPanel *MakeHeaderBand(QWidget *parent, const QString &caption, int height, int pointSize)
{
    auto *header = new TGradientPanel(parent);
    header->setObjectName(QStringLiteral("Header"));
    header->setGeometry(0, 0, parent->width(), height);
    header->setFixedHeight(height);
    header->SetCaption(caption);
    ApplyUIFont(header, pointSize);
    StyleLabel(header, pointSize, true);
    // The caption is painted on the band's own blue, whatever the theme, not on
    // the window colour that a label's colour is weighed against: white reads
    // on it always.
    QPalette palette = header->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    header->setPalette(palette);
    return header;
}

QString WithQtLineBreaks(const QString &text)
{
    QString shown = text;
    return shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

void LetTabLeave(QAbstractItemView *view)
{
    view->setTabKeyNavigation(false);
}

QString PlainToolTip(const QString &text)
{
    return text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

QString MessageLine(const QString &text, int limit)
{
    QString line = text;
    for (QChar &c : line) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    if (limit < 8 || line.size() <= limit)
        return line;
    const int tail = (limit - 3) / 3;
    const int head = limit - 3 - tail;
    QString shortened = line.left(head);
    // Never leave half of a surrogate pair at either side of the cut.
    if (!shortened.isEmpty() && shortened.back().isHighSurrogate())
        shortened.chop(1);
    QString end = line.right(tail);
    if (!end.isEmpty() && end.front().isLowSurrogate())
        end.remove(0, 1);
    return shortened + QStringLiteral("...") + end;
}

namespace {

// Remembers where each part sat at the window's first size and places it again on every resize.
class TWindowSizeFollower : public QObject
{
public:
    struct TPart
    {
        QPointer<QWidget> Widget;
        QRect First;
        bool GrowWidth = false;
        bool GrowHeight = false;
        bool MoveDown = false;
        bool KeepRight = false;
    };

    TWindowSizeFollower(QWidget *window)
        : QObject(window)
        , FWindow(window)
        , FFirst(window->size())
    {
    }

    void Add(QWidget *widget, bool growWidth, bool growHeight, bool moveDown, bool keepRight = false)
    {
        if (widget)
            FParts.push_back({widget, widget->geometry(), growWidth, growHeight, moveDown, keepRight});
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == FWindow && event->type() == QEvent::Resize)
            Place();
        return QObject::eventFilter(watched, event);
    }

private:
    void Place()
    {
        const int dw = qMax(0, FWindow->width() - FFirst.width());
        const int dh = qMax(0, FWindow->height() - FFirst.height());
        for (const TPart &part : FParts) {
            if (!part.Widget)
                continue;
            QRect r = part.First;
            if (part.KeepRight)
                r.translate(dw, 0);
            if (part.MoveDown)
                r.translate(0, dh);
            if (part.GrowWidth)
                r.setWidth(r.width() + dw);
            if (part.GrowHeight)
                r.setHeight(r.height() + dh);
            part.Widget->setGeometry(r);
        }
    }

    QWidget *FWindow;
    QSize FFirst;
    std::vector<TPart> FParts;
};

} // namespace

void FollowWindowSize(QWidget *window, const QList<QWidget *> &grow, const QList<QWidget *> &widen,
                      const QList<QWidget *> &below)
{
    auto *follower = new TWindowSizeFollower(window);
    for (QWidget *child : window->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child->objectName() == QLatin1String("Header"))
            follower->Add(child, true, false, false);
        if (child->objectName() == QLatin1String("ButtonBar")) {
            follower->Add(child, true, false, true);
            for (QWidget *button : child->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
                if (button->geometry().center().x() > child->width() / 2)
                    follower->Add(button, false, false, false, true);
            }
        }
    }
    for (QWidget *widget : grow)
        follower->Add(widget, true, true, false);
    for (QWidget *widget : widen)
        follower->Add(widget, true, false, false);
    for (QWidget *widget : below)
        follower->Add(widget, true, false, true);
    window->installEventFilter(follower);
}

int FieldColumn(const QList<QLabel *> &captions, int labelLeft, int designLeft)
{
    constexpr int kGap = 8;
    int left = designLeft;
    for (QLabel *caption : captions) {
        const int needed = caption->fontMetrics().horizontalAdvance(caption->text()) + 2;
        if (needed > caption->width())
            caption->resize(needed, caption->height());
        left = qMax(left, labelLeft + needed + kGap);
    }
    return left;
}

void ShowAsToolOutput(QPlainTextEdit *memo)
{
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ApplyFixedFont(memo, 9);
}
