#pragma once

#include "keys/KeyInfo.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>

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

    // What the health check found about a listed key.
    struct Health
    {
        bool problem = false;            // a badge marks the row
        bool expiredCertificate = false; // shown in the Status column
    };

    explicit KeyListModel(const TImageList &kindIcons, QObject *parent = nullptr);

    void setRows(std::vector<Row> rows);
    // The health of the keys by their file (Location); rows of other keys show none.
    void setHealth(QHash<QString, Health> health);
    const TSSHKeyInfo *keyAt(int row) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    static const QStringList &columnTitles();

private:
    QString text(const QModelIndex &index) const;
    const Health *healthOf(const TSSHKeyInfo *key) const;
    QIcon badged(int kind) const;

    const TImageList &m_kindIcons;
    std::vector<Row> m_rows;
    QHash<QString, Health> m_health;
    mutable QHash<int, QIcon> m_badgedIcons; // by kind, drawn once
};
