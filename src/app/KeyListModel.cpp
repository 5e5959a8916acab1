#include "KeyListModel.h"

#include "widgets/ImageList.h"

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
    return parent.isValid() ? 0 : int(columnTitles().size());
}

QVariant KeyListModel::data(const QModelIndex &index, int role) const
{
    const TSSHKeyInfo *key = keyAt(index.row());
    if (!key)
        return QVariant();
    if (role == Qt::DecorationRole && index.column() == 0)
        return m_kindIcons.icon(int(key->Kind()));
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return QVariant();
    switch (index.column()) {
    case 0:
        return key->Name();
    case 1:
        return key->KindText();
    case 2:
        return key->Strength();
    case 3:
        return key->Comment();
    case 4:
        return m_rows[std::size_t(index.row())].loaded ? QStringLiteral("Loaded") : key->Status();
    default:
        return QVariant();
    }
}

QVariant KeyListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < columnTitles().size())
        return columnTitles().at(section);
    return QVariant();
}
