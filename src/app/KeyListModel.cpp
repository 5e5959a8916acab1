/*
 * Serves the key list's table from borrowed key records and a separate table of health results
 * looked up by file location. The form replaces the rows through SetRows and the health through
 * SetHealth, in either order, and the view then asks data() for each cell. Icons come from the
 * key's kind, and a kind with a problem gets a badged copy that is drawn on first use and kept.
 */
#include "KeyListModel.h"

#include "platform/TextLines.h"
#include "widgets/ImageList.h"

#include "widgets/Theme.h"

#include <QPainter>
#include <QTextDocument>

TKeyListModel::TKeyListModel(const TImageList &kindIcons, QObject *parent)
    : QAbstractTableModel(parent)
    , FKindIcons(kindIcons)
{
}

const QStringList &TKeyListModel::ColumnTitles()
{
    static const QStringList titles {QStringLiteral("Key Name"), QStringLiteral("Type"), QStringLiteral("Bits / Curve"),
                                     QStringLiteral("Comment"), QStringLiteral("Status")};
    return titles;
}

void TKeyListModel::SetRows(std::vector<TRow> rows)
{
    beginResetModel();
    FRows = std::move(rows);
    endResetModel();
}

void TKeyListModel::SetHealth(QHash<QString, THealth> health)
{
    FHealth = std::move(health);
    // An empty model has no corner cells to name, so nothing is announced; rows set later look
    // their health up when they are painted.
    if (!FRows.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

// The result points into FHealth, so it holds only until SetHealth replaces the table. A key
// without an entry gives null.
const TKeyListModel::THealth *TKeyListModel::HealthOf(const TSSHKeyInfo *key) const
{
    const auto found = FHealth.constFind(key->Location());
    return found == FHealth.cend() ? nullptr : &found.value();
}

QIcon TKeyListModel::Badged(int kind) const
{
    auto found = FBadgedIcons.constFind(kind);
    if (found != FBadgedIcons.cend())
        return found.value();
    // The kind's icon with a red mark in its lower right corner.
    QPixmap picture = FKindIcons.Image(kind);
    if (picture.isNull())
        picture = QPixmap(FKindIcons.Size());
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // The mark is half the picture's width and sits half a pixel inside the corner: on a 24 by 24
    // picture it is 12 across and runs from 11.5 to 23.5 both ways.
    const qreal side = picture.width() * 0.5;
    const QRectF mark(picture.width() - side - 0.5, picture.height() - side - 0.5, side, side);
    painter.setPen(QPen(Qt::white, 1.5));
    painter.setBrush(Theme::Problem);
    painter.drawEllipse(mark);
    painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    const qreal x = mark.center().x();
    painter.drawLine(QPointF(x, mark.top() + side * 0.25), QPointF(x, mark.top() + side * 0.55));
    painter.drawPoint(QPointF(x, mark.top() + side * 0.76));
    // The painter has to let go of the pixmap before the icon takes its copy.
    painter.end();
    return FBadgedIcons.insert(kind, QIcon(picture)).value();
}

const TSSHKeyInfo *TKeyListModel::KeyAt(int row) const
{
    // Null for a row outside the list, an invalid index's row of -1 included; data() relies on
    // this as its only range check.
    return row >= 0 && row < int(FRows.size()) ? FRows[std::size_t(row)].Key : nullptr;
}

int TKeyListModel::rowCount(const QModelIndex &parent) const
{
    // A table's cells have no children, so a valid parent gets no rows.
    return parent.isValid() ? 0 : int(FRows.size());
}

int TKeyListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TKeyListModel::data(const QModelIndex &index, int role) const
{
    const TSSHKeyInfo *key = KeyAt(index.row());
    if (!key)
        return QVariant();
    if (role == Qt::DecorationRole && index.column() == ColName) {
        const THealth *health = HealthOf(key);
        return health && health->Problem ? Badged(int(key->Kind())) : FKindIcons.Icon(int(key->Kind()));
    }
    if (role == Qt::DisplayRole)
        return Text(index);
    // A tool tip reads anything that looks like markup as markup: the text goes in escaped.
    if (role == Qt::ToolTipRole) {
        const QString shown = Text(index);
        return shown.isEmpty() ? QString() : Qt::convertFromPlainText(shown, Qt::WhiteSpaceNoWrap);
    }
    return QVariant();
}

QString TKeyListModel::Text(const QModelIndex &index) const
{
    const TSSHKeyInfo *key = KeyAt(index.row());
    switch (TColumn(index.column())) {
    // The name and the comment are the files' own text: their control and
    // direction characters are shown as escapes, never obeyed.
    case ColName:
        return EscapeForDisplay(key->Name());
    case ColType:
        return key->KindText();
    case ColStrength:
        return key->Strength();
    case ColComment:
        // An unreadable file has no comment to show; why it is unreadable stands there.
        return EscapeForDisplay(key->IsReadable() ? key->Comment() : key->Problem());
    case ColStatus: {
        // An expired certificate takes the column before the agent's state does: a loaded key
        // whose certificate has run out shows Expired.
        const THealth *health = HealthOf(key);
        if (health && health->ExpiredCertificate)
            return QStringLiteral("Expired");
        return FRows[std::size_t(index.row())].Loaded ? QStringLiteral("Loaded") : key->Status();
    }
    case ColumnCount:
        break;
    }
    return QString();
}

QVariant TKeyListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < ColumnTitles().size())
        return ColumnTitles().at(section);
    return QVariant();
}
