#include "FormParts.h"

#include "GradientPanel.h"
#include "Theme.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

namespace {

class ButtonBar : public QFrame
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
    QLabel *label = MakeLabel(parent, value, geometry, objectName);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->adjustSize();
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
    auto *bar = new ButtonBar(parent);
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
    StyleLabel(header, pointSize, true, Qt::white);
    return header;
}

QString WithQtLineBreaks(const QString &text)
{
    QString shown = text;
    return shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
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
