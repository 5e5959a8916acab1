#include "KeyListModel.h"

#include "widgets/ImageList.h"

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
    if (role == Qt::DecorationRole && index.column() == ColName)
        return m_kindIcons.icon(int(key->Kind()));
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
        return key->Comment();
    case ColStatus:
        return m_rows[std::size_t(index.row())].loaded ? QStringLiteral("Loaded") : key->Status();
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
