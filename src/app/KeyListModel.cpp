#include "KeyListModel.h"

#include "widgets/ImageList.h"

#include "widgets/Theme.h"

#include <QPainter>
#include <QTextDocument>

KeyListModel::KeyListModel(const TImageList &kindIcons, QObject *parent)
    : QAbstractTableModel(parent)
    , m_kindIcons(kindIcons)
{
}

const QStringList &KeyListModel::columnTitles()
{
    static const QStringList titles {QStringLiteral("Key Name"), QStringLiteral("Type"), QStringLiteral("Bits / Curve"),
                                     QStringLiteral("Comment"), QStringLiteral("Status")};
    return titles;
}

void KeyListModel::setRows(std::vector<Row> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

void KeyListModel::setHealth(QHash<QString, Health> health)
{
    m_health = std::move(health);
    if (!m_rows.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

const KeyListModel::Health *KeyListModel::healthOf(const TSSHKeyInfo *key) const
{
    const auto found = m_health.constFind(key->Location());
    return found == m_health.cend() ? nullptr : &found.value();
}

QIcon KeyListModel::badged(int kind) const
{
    auto found = m_badgedIcons.constFind(kind);
    if (found != m_badgedIcons.cend())
        return found.value();
    // The kind's icon with a red mark in its lower right corner.
    QPixmap picture = m_kindIcons.image(kind);
    if (picture.isNull())
        picture = QPixmap(m_kindIcons.size());
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = picture.width() * 0.5;
    const QRectF mark(picture.width() - side - 0.5, picture.height() - side - 0.5, side, side);
    painter.setPen(QPen(Qt::white, 1.5));
    painter.setBrush(Theme::Problem);
    painter.drawEllipse(mark);
    painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    const qreal x = mark.center().x();
    painter.drawLine(QPointF(x, mark.top() + side * 0.25), QPointF(x, mark.top() + side * 0.55));
    painter.drawPoint(QPointF(x, mark.top() + side * 0.76));
    painter.end();
    return m_badgedIcons.insert(kind, QIcon(picture)).value();
}

const TSSHKeyInfo *KeyListModel::keyAt(int row) const
{
    return row >= 0 && row < int(m_rows.size()) ? m_rows[std::size_t(row)].key : nullptr;
}

int KeyListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int KeyListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant KeyListModel::data(const QModelIndex &index, int role) const
{
    const TSSHKeyInfo *key = keyAt(index.row());
    if (!key)
        return QVariant();
    if (role == Qt::DecorationRole && index.column() == ColName) {
        const Health *health = healthOf(key);
        return health && health->problem ? badged(int(key->Kind())) : m_kindIcons.icon(int(key->Kind()));
    }
    if (role == Qt::DisplayRole)
        return text(index);
    // A tool tip reads anything that looks like markup as markup: the text goes in escaped.
    if (role == Qt::ToolTipRole) {
        const QString shown = text(index);
        return shown.isEmpty() ? QString() : Qt::convertFromPlainText(shown, Qt::WhiteSpaceNoWrap);
    }
    return QVariant();
}

QString KeyListModel::text(const QModelIndex &index) const
{
    const TSSHKeyInfo *key = keyAt(index.row());
    switch (Column(index.column())) {
    case ColName:
        return key->Name();
    case ColType:
        return key->KindText();
    case ColStrength:
        return key->Strength();
    case ColComment:
        // An unreadable file has no comment to show; why it is unreadable stands there.
        return key->IsReadable() ? key->Comment() : key->Problem();
    case ColStatus: {
        const Health *health = healthOf(key);
        if (health && health->expiredCertificate)
            return QStringLiteral("Expired");
        return m_rows[std::size_t(index.row())].loaded ? QStringLiteral("Loaded") : key->Status();
    }
    case ColumnCount:
        break;
    }
    return QString();
}

QVariant KeyListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < columnTitles().size())
        return columnTitles().at(section);
    return QVariant();
}
