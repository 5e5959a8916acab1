#pragma once

#include <QList>
#include <QRect>
#include <QString>

class QAbstractItemView;
class QColor;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;
class TGradientPanel;

// Builders shared by the windows, which are laid out in code with fixed
// geometry. Every label made here shows its text as plain text: names,
// comments, paths, host names, banners and tool output come from outside the
// program and are never read as markup.

void SetBackground(QWidget *widget, const QColor &colour);

// A label at a fixed place, plain text.
// Tab moves on to the window's next control, as it does everywhere else: a
// table would keep it, going from cell to cell, and a keyboard user could not
// leave it. The arrow keys move between the rows.
void LetTabLeave(QAbstractItemView *view);

QLabel *MakeLabel(QWidget *parent, const QString &text, const QRect &geometry, const QString &objectName = QString());

// The bold caption of a field or property row, plain text.
QLabel *MakeFieldLabel(QWidget *parent, const QString &caption, const QRect &geometry);

// A field label of a form: 120 wide and 20 high at the given place, plain text.
QLabel *AddLabel(QWidget *parent, const QString &caption, int left, int top);

// A one-line value from outside (a fingerprint, a path, a comment): plain
// text the user can select, on one line that runs on past the given width
// when the value is longer.
QLabel *MakeValueLabel(QWidget *parent, const QString &value, const QRect &geometry, const QString &objectName);

// An edit box at a fixed place.
QLineEdit *MakeEdit(QWidget *parent, const QString &text, const QRect &geometry, const QString &objectName);

// Read-only, and looking it: the window's colour behind the text, as the
// platform shows a box that cannot be typed into.
void MakeReadOnly(QLineEdit *edit);
// A push button at a fixed place that does not take Enter unless made the default.
QPushButton *MakeButton(QWidget *parent, const QString &text, const QRect &geometry,
                        const QString &objectName = QString());

// The panel for a window's buttons: across the parent's whole width at its
// bottom edge, with a line along its top. Its height stays fixed when a layout
// takes it. Named "ButtonBar".
QFrame *MakeButtonBar(QWidget *parent, int height);

// The header band: across the parent's whole width at its top edge, the
// caption in the UI font at the given size, bold and white. Its height stays
// fixed when a layout takes it. Named "Header".
TGradientPanel *MakeHeaderBand(QWidget *parent, const QString &caption, int height, int pointSize);

// Makes a window laid out at its first size follow later sizes: the header
// band and the button bar span the whole width, the bar stays at the bottom
// with the buttons of its right half at the right edge; the widgets of grow
// take all the room gained, those of widen the width gained, and those of
// below move down with the bottom edge and take the width gained. Call it
// once, after the window is built at its first size.
void FollowWindowSize(QWidget *window, const QList<QWidget *> &grow, const QList<QWidget *> &widen,
                      const QList<QWidget *> &below);

// The left edge of the boxes beside a column of captions that begins at
// labelLeft: designLeft when every caption fits before it in the window's
// font, else as far right as the widest caption needs. The captions' labels
// are widened to their text.
int FieldColumn(const QList<QLabel *> &captions, int labelLeft, int designLeft);

// Tool output in a memo: lines kept whole (a horizontal scroll bar instead of
// wrapping, which would break ssh's warning block), in the fixed-width font.
void ShowAsToolOutput(QPlainTextEdit *memo);

// The program writes its texts with CR LF line breaks; Qt's widgets break at LF.
QString WithQtLineBreaks(const QString &text);

// Outside text (a key name, a host or user name as typed) placed on one line
// of a message or input box: control characters, line breaks included, become
// spaces, and a text longer than the limit keeps its start and end around
// "...", so that no box grows past the screen. Shorter plain text is unchanged.
QString MessageLine(const QString &text, int limit = 120);

// A tool tip of outside text. Qt shows a tip as markup once something in its
// first line looks like a tag ("<b>", "<img ...>"), so a name from a file
// could restyle or fake what the tip says: the text goes over escaped.
QString PlainToolTip(const QString &text);
