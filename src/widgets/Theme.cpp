#include "Theme.h"

#include <QFontDatabase>
#include <QPalette>
#include <QWidget>

namespace {

QString installedOr(const QStringList &preferred, QFontDatabase::SystemFont fallback)
{
    const QStringList families = QFontDatabase::families();
    for (const QString &name : preferred) {
        if (families.contains(name, Qt::CaseInsensitive))
            return name;
    }
    return QFontDatabase::systemFont(fallback).family();
}

} // namespace

QString GetUIFontName()
{
    return installedOr({QStringLiteral("Segoe UI Variable"), QStringLiteral("Segoe UI")}, QFontDatabase::GeneralFont);
}

QString NavigationFontName()
{
    return installedOr({QStringLiteral("Segoe UI")}, QFontDatabase::GeneralFont);
}

QString FixedFontName()
{
    return installedOr({QStringLiteral("Consolas")}, QFontDatabase::FixedFont);
}

void ApplyUIFont(QFont &font, int pointSize)
{
    font.setFamily(GetUIFontName());
    font.setPointSize(pointSize);
    font.setHintingPreference(QFont::PreferNoHinting);
}

void ApplyUIFont(QWidget *widget, int pointSize)
{
    QFont font = widget->font();
    ApplyUIFont(font, pointSize);
    widget->setFont(font);
}

QFont FixedFont(int pointSize)
{
    QFont font(FixedFontName());
    font.setPointSize(pointSize);
    return font;
}

void ApplyFixedFont(QWidget *widget, int pointSize)
{
    widget->setFont(FixedFont(pointSize));
}

void StyleLabel(QWidget *widget, int pointSize, bool bold, const QColor &colour)
{
    QFont font = widget->font();
    if (pointSize > 0)
        font.setPointSize(pointSize);
    font.setBold(bold);
    widget->setFont(font);
    if (colour.isValid()) {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::WindowText, colour);
        palette.setColor(QPalette::Text, colour);
        widget->setPalette(palette);
    }
}
