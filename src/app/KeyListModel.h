#pragma once

#include "keys/KeyInfo.h"

#include <QAbstractTableModel>

#include <vector>

class TImageList;

// The rows of the main window's key list: borrowed records in list order,
// each with whether the agent holds it. The records stay owned by the form.
class KeyListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column
    {
        ColName,
        ColType,
        ColStrength,
        ColComment,
        ColStatus,
        ColumnCount,
    };

    struct Row
    {
        const TSSHKeyInfo *key;
        bool loaded;
    };

    explicit KeyListModel(const TImageList &kindIcons, QObject *parent = nullptr);

    void setRows(std::vector<Row> rows);
    const TSSHKeyInfo *keyAt(int row) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    static const QStringList &columnTitles();

private:
    QString text(const QModelIndex &index) const;

    const TImageList &m_kindIcons;
    std::vector<Row> m_rows;
};
