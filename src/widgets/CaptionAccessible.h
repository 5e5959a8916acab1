#pragma once

#include <QAccessible>
#include <QAccessibleWidget>

// What assistive technology is told about a control that paints its caption
// itself: its role, and the caption as its name unless a name was set.
template <typename Widget> class TCaptionAccessible : public QAccessibleWidget
{
public:
    TCaptionAccessible(Widget *owner, QAccessible::Role role)
        : QAccessibleWidget(owner, role)
    {
    }

    QString text(QAccessible::Text kind) const override
    {
        const QString text = QAccessibleWidget::text(kind);
        if (kind == QAccessible::Name && text.isEmpty())
            return Owner()->Caption();
        return text;
    }

protected:
    Widget *Owner() const { return static_cast<Widget *>(widget()); }
};

// Makes Qt ask for Interface (constructed from a Widget *) for every Widget; once per program.
template <typename Widget, typename Interface> void InstallAccessibleFactory()
{
    static const bool installed = [] {
        QAccessible::installFactory([](const QString &className, QObject *object) -> QAccessibleInterface * {
            if (className == QLatin1String(Widget::staticMetaObject.className()) && object->isWidgetType())
                return new Interface(static_cast<Widget *>(object));
            return nullptr;
        });
        return true;
    }();
    Q_UNUSED(installed);
}
