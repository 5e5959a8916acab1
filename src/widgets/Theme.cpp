/*
 * Picks installed fonts and keeps text legible against whatever lies behind it. StyleLabel brings
 * the parts together: BackgroundBehind finds the colour under a widget, ContrastRatio measures the
 * text against it, and ReadableColour shifts the text only if it falls short. Results are written
 * into the widget's font and palette once, so a later theme or parent change needs another call.
 */
#include "Theme.h"

#include <QFontDatabase>

#include <algorithm>
#include <QApplication>
#include <QPalette>
#include <QTabWidget>
#include <QWidget>

#include <cmath>

namespace {

// The order of the list is the order of preference. The name is returned as spelled there, even if
// the installed family differs in case.
QString InstalledOr(const QStringList &preferred, QFontDatabase::SystemFont fallback)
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
    return InstalledOr({QStringLiteral("Segoe UI Variable"), QStringLiteral("Segoe UI")}, QFontDatabase::GeneralFont);
}

QString NavigationFontName()
{
    return InstalledOr({QStringLiteral("Segoe UI")}, QFontDatabase::GeneralFont);
}

QString FixedFontName()
{
    return InstalledOr({QStringLiteral("Consolas")}, QFontDatabase::FixedFont);
}

void ApplyUIFont(QFont &font, int pointSize)
{
    font.setFamily(GetUIFontName());
    font.setPointSize(pointSize);
    font.setHintingPreference(QFont::PreferNoHinting);
}

void ApplyUIFont(QWidget *widget, int pointSize)
{
    // Working on a copy of the current font keeps its other attributes, such as bold.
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
    // A size of zero or less keeps the current one, while bold is set either way. An invalid
    // colour leaves the palette alone.
    QFont font = widget->font();
    if (pointSize > 0)
        font.setPointSize(pointSize);
    font.setBold(bold);
    widget->setFont(font);
    if (colour.isValid()) {
        bool fixedBackground = false;
        const QColor background = BackgroundBehind(widget, &fixedBackground);
        // Only a colour that clashes (below 3:1) changes: a light theme keeps every fixed colour.
        const QColor readable =
            fixedBackground || ContrastRatio(colour, background) >= 3.0 ? colour : ReadableColour(colour, background);
        QPalette palette = widget->palette();
        // Labels draw with WindowText and entry widgets with Text, so both roles are set.
        palette.setColor(QPalette::WindowText, readable);
        palette.setColor(QPalette::Text, readable);
        widget->setPalette(palette);
    }
}

namespace {

double RelativeLuminance(const QColor &colour)
{
    // Undoes the sRGB curve, since the weights below hold for linear light; they add up to 1, so
    // white gives 1 and black 0.
    auto channel = [](double value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = colour.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

} // namespace

double ContrastRatio(const QColor &a, const QColor &b)
{
    const double la = RelativeLuminance(a);
    const double lb = RelativeLuminance(b);
    // The order of the arguments does not matter. Equal colours give 1, and black on white gives
    // 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableColour(const QColor &colour, const QColor &background, double minimum)
{
    if (ContrastRatio(colour, background) >= minimum)
        return colour;
    // Toward white on a dark background, toward black on a light one, keeping the hue.
    const bool lighter = RelativeLuminance(background) < 0.18;
    // Near a luminance of 0.18 both ends contrast about equally: white gives 1.05 / 0.23 = 4.57,
    // black 0.23 / 0.05 = 4.6.
    const QColor target = lighter ? QColor(Qt::white) : QColor(Qt::black);
    // Moves in steps of 5% and stops at the first that passes, so the colour changes no more than
    // needed. Black on black with a minimum of 3.0 stops at step 7, a grey of 0.35.
    for (int step = 1; step <= 20; ++step) {
        const double t = step / 20.0;
        const QColor mixed = QColor::fromRgbF(float(colour.redF() + (target.redF() - colour.redF()) * t),
                                              float(colour.greenF() + (target.greenF() - colour.greenF()) * t),
                                              float(colour.blueF() + (target.blueF() - colour.blueF()) * t));
        if (ContrastRatio(mixed, background) >= minimum)
            return mixed;
    }
    // Even pure white or black misses the minimum here, as 7.0 does on a mid grey, so the result
    // can fall below it.
    return target;
}

QColor TextOnFixedBackground(const QColor &text, const QColor &background)
{
    // Text is left alone from 3.0 up, but once it must change it aims for 7.0.
    return ContrastRatio(text, background) >= 3.0 ? text : ReadableColour(text, background, 7.0);
}

QColor BackgroundBehind(const QWidget *widget, bool *fixed)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        // A tab page sits on the pane that the style paints in the tab widget's window colour.
        if (w->autoFillBackground() || w->isWindow() || (w != widget && qobject_cast<const QTabWidget *>(w))) {
            if (fixed)
                *fixed = w->autoFillBackground();
            // The role is the widget's own, as a background need not be painted with Window.
            return w->palette().color(w->backgroundRole());
        }
    }
    // A null widget skips the loop and gets the default palette.
    if (fixed)
        *fixed = false;
    return QPalette().color(QPalette::Window);
}

void FollowThemeWhereTextClashes(QWidget *widget)
{
    const QPalette theme = QApplication::palette();
    // Compares the theme's text with the widget's own window colour, and replaces the whole
    // palette, not just the text, when they clash.
    if (ContrastRatio(theme.color(QPalette::WindowText), widget->palette().color(QPalette::Window)) < 3.0)
        widget->setPalette(theme);
}
