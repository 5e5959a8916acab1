#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QWidget;

// The shared look of every window.
namespace Theme {
inline const QColor HeaderTop {99, 155, 232};      // #639BE8
inline const QColor HeaderBottom {61, 113, 206};   // #3D71CE
inline const QColor SubtleText {103, 111, 117};    // #676F75
inline const QColor NavPanel {239, 243, 244};      // #EFF3F4
inline const QColor NavTitle {78, 135, 217};       // #4E87D9
inline const QColor NavActiveFill {224, 235, 250}; // #E0EBFA
inline const QColor NavFill {248, 248, 248};       // #F8F8F8
inline const QColor NavActiveLine {62, 115, 189};  // #3E73BD
inline const QColor NavLine {157, 164, 169};       // #9DA4A9
inline const QColor NavText {18, 18, 18};          // #121212
inline const QColor DetailsPanel {250, 246, 244};  // #FAF6F4
// The severities of the key health check, and the badge of a key with a problem.
inline const QColor Problem {198, 40, 40};      // #C62828
inline const QColor Advice {178, 106, 0};       // #B26A00
inline const QColor Information {62, 115, 189}; // #3E73BD
} // namespace Theme

// "Segoe UI Variable" when installed, else "Segoe UI", else the system's general font.
QString GetUIFontName();
// "Segoe UI" when installed, else the system's general font: the navigation buttons' font.
QString NavigationFontName();
// "Consolas" when installed, else the system's fixed-width font.
QString FixedFontName();

// Sets the UI font's family and point size; style and colour stay.
void ApplyUIFont(QFont &font, int pointSize);
void ApplyUIFont(QWidget *widget, int pointSize);

// The fixed-width font at a point size, for tool output, key lines and reviews.
QFont FixedFont(int pointSize);
// Gives the widget the fixed-width font at a point size; its former style goes.
void ApplyFixedFont(QWidget *widget, int pointSize);

// A copy of the widget's font with size, weight and colour changed in one go.
// On a background that the desktop's theme chooses, a fixed colour that would
// be hard to read there (a dark theme behind a grey chosen for a light one) is
// made lighter or darker until it reads; on the program's own fixed
// backgrounds the fixed colours stay as they are.
void StyleLabel(QWidget *widget, int pointSize, bool bold, const QColor &colour = QColor());

// The contrast ratio of two colours as the WCAG defines it: 1 (none) to 21.
double ContrastRatio(const QColor &a, const QColor &b);

// The colour itself when it reaches the contrast with the background, else the
// nearest lighter (on a dark background) or darker one that does.
QColor ReadableColour(const QColor &colour, const QColor &background, double minimum = 4.5);

// The theme's text colour where it reads on a fixed background (3:1 at
// least), else a colour that reads well there (7:1): a light theme's text
// stays as it is, a dark theme's light text on a light panel turns dark.
QColor TextOnFixedBackground(const QColor &text, const QColor &background);

// What is painted behind the widget: the window colour of the nearest widget,
// itself included, that fills its own background (a fixed colour of the
// program, set by SetBackground), else of its window (the theme's colour).
QColor BackgroundBehind(const QWidget *widget, bool *fixed = nullptr);

// A control that paints its own parts in the theme's colours (a tab widget)
// placed on a fixed background: where the theme's text would not read on that
// background (a dark theme on a white panel), the control takes the theme's
// colours whole, so that its text and its parts match again.
void FollowThemeWhereTextClashes(QWidget *widget);
