/*
 * A focusable button painted by hand, with an icon, an elided caption and an active state. Setters
 * store a value and request a repaint, and paintEvent draws everything from those fields. Mouse,
 * keyboard and accessibility presses all end in Click, which only emits Clicked: a press does not
 * make the button active, so whoever handles the signal calls SetActive. Up and Down move the
 * focus between sibling buttons without pressing them.
 */
#include "NavigationButton.h"

#include "CaptionAccessible.h"
#include "ImageList.h"
#include "Theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <vector>

namespace {

// What a screen reader is told: a button, checked while it is the active
// entry, pressed through the standard action.
class TNavigationButtonAccessible : public TCaptionAccessible<TSSHNavigationButton>
{
public:
    explicit TNavigationButtonAccessible(TSSHNavigationButton *button)
        : TCaptionAccessible(button, QAccessible::Button)
    {
    }

    QAccessible::State state() const override
    {
        // Starts from the base state so that focus, visibility and the like are kept, and reads
        // Active afresh on each query.
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = Owner()->Active();
        return state;
    }

    QStringList actionNames() const override { return QStringList {pressAction()} + QAccessibleWidget::actionNames(); }

    void doAction(const QString &name) override
    {
        // Takes the same path as a mouse click; other actions, such as setting the focus, stay
        // with the base class.
        if (name == pressAction())
            Owner()->Click();
        else
            QAccessibleWidget::doAction(name);
    }
};

} // namespace

TSSHNavigationButton::TSSHNavigationButton(QWidget *AOwner)
    : QWidget(AOwner)
{
    InstallAccessibleFactory<TSSHNavigationButton, TNavigationButtonAccessible>();
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(178, 42);
}

void TSSHNavigationButton::SetCaption(const QString &caption)
{
    if (caption == FCaption)
        return;
    FCaption = caption;
    update();
}

void TSSHNavigationButton::SetImages(const TImageList *images)
{
    if (images == FImages)
        return;
    FImages = images;
    update();
}

void TSSHNavigationButton::SetImageIndex(int index)
{
    if (index == FImageIndex)
        return;
    FImageIndex = index;
    update();
}

void TSSHNavigationButton::SetActive(bool active)
{
    // Besides saving a repaint, this keeps assistive technology from hearing of a change that did
    // not happen.
    if (active == FActive)
        return;
    FActive = active;
    update();
    // These bits mark which states changed, not their new values, so checked is set even when the
    // button turns inactive. FActive is already stored, so a client that asks for the state gets
    // the new one.
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void TSSHNavigationButton::Click()
{
    emit Clicked(this);
}

bool TSSHNavigationButton::LoadPngResource(const QString &AResourceName)
{
    // A failed load leaves a null pixmap, and paintEvent then falls back to the image list.
    FPngImage = QPixmap(QStringLiteral(":/") + AResourceName);
    update();
    return !FPngImage.isNull();
}

void TSSHNavigationButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), FActive ? Theme::NavActiveFill : Theme::NavFill);
    // The outline covers (0, 0, Width, Height): its right and bottom lines fall on the last pixels.
    painter.setPen(QPen(FActive ? Theme::NavActiveLine : Theme::NavLine, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(0, 0, width() - 1, height() - 1);
    if (FActive)
        painter.fillRect(0, 0, 4, height(), Theme::NavActiveLine);

    if (!FPngImage.isNull()) {
        // Layout uses device-independent pixels: a 32-pixel image with a ratio of 2 counts as 16,
        // and in a height of 42 it starts at y = 13.
        const QSize size = FPngImage.deviceIndependentSize().toSize();
        painter.drawPixmap(12, (height() - size.height()) / 2, FPngImage);
    } else if (FImages && FImageIndex >= 0 && FImageIndex < FImages->Count()) {
        FImages->Draw(painter, 12, (height() - FImages->Size().height()) / 2, FImageIndex);
    }

    QFont captionFont(NavigationFontName());
    captionFont.setPointSize(9);
    captionFont.setBold(FActive);
    painter.setFont(captionFont);
    painter.setPen(Theme::NavText);
    // Text starts at 46, clear of the icon at 12, and leaves 8 pixels on the right: a width of 178
    // gives 124 for the caption.
    const QRect textRect(46, 0, width() - 8 - 46, height());
    // "&" stays a character: no mnemonic handling in plain drawText.
    const QString shown = QFontMetrics(captionFont).elidedText(FCaption, Qt::ElideRight, textRect.width());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);

    if (hasFocus()) {
        // Inside the outline and clear of the accent bar, in the caption's colour.
        painter.setPen(QPen(Theme::NavText, 1, Qt::DotLine));
        // At 178 by 42 the lines fall on x = 6 and 174 and y = 3 and 38.
        painter.drawRect(6, 3, width() - 10, height() - 7);
    }
}

void TSSHNavigationButton::keyPressEvent(QKeyEvent *event)
{
    // The keys alone (from the keypad too): with Ctrl or Alt they belong to others.
    const bool plain = (event->modifiers() | Qt::KeypadModifier) == Qt::KeypadModifier;
    // A break leads to the base class, which ignores the key so that a parent can have it; a
    // return keeps it here.
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!plain)
            break;
        Click();
        return;
    case Qt::Key_Up:
    case Qt::Key_Down: {
        if (!plain)
            break;
        // The entries of this panel in the order they are seen, top to bottom.
        std::vector<TSSHNavigationButton *> entries;
        for (QObject *sibling : parentWidget()->children()) {
            auto *entry = qobject_cast<TSSHNavigationButton *>(sibling);
            if (entry && entry->isVisibleTo(parentWidget()) && entry->isEnabled())
                entries.push_back(entry);
        }
        // The child list follows creation and stacking order, which need not match the positions
        // on screen.
        std::sort(entries.begin(), entries.end(), [](const QWidget *a, const QWidget *b) { return a->y() < b->y(); });
        const auto here = std::find(entries.begin(), entries.end(), this);
        if (here == entries.end())
            break;
        // There is no wrap-around: at the first or last entry the key is used up and the focus
        // stays.
        if (event->key() == Qt::Key_Up && here != entries.begin())
            (*(here - 1))->setFocus(Qt::TabFocusReason);
        else if (event->key() == Qt::Key_Down && here + 1 != entries.end())
            (*(here + 1))->setFocus(Qt::TabFocusReason);
        return;
    }
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

void TSSHNavigationButton::focusInEvent(QFocusEvent *event)
{
    // paintEvent draws the dotted frame from hasFocus(), so gaining or losing the focus needs a
    // repaint.
    update();
    QWidget::focusInEvent(event);
}

void TSSHNavigationButton::focusOutEvent(QFocusEvent *event)
{
    update();
    QWidget::focusOutEvent(event);
}

void TSSHNavigationButton::mouseReleaseEvent(QMouseEvent *event)
{
    // Dragging off the button before letting go cancels the press.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Click();
}
