#pragma once

#include "keys/KeyInfo.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>

#include <vector>

class TImageList;

// The rows of the main window's key list: borrowed records in list order,
// each with whether the agent holds it. The records stay owned by the form.
class TKeyListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum TColumn
    {
        ColName,
        ColType,
        ColStrength,
        ColComment,
        ColStatus,
        ColumnCount,
    };

    struct TRow
    {
        const TSSHKeyInfo *Key;
        bool Loaded;
    };

    // What the health check found about a listed key.
    struct THealth
    {
        bool Problem = false;            // a badge marks the row
        bool ExpiredCertificate = false; // shown in the Status column
    };

    explicit TKeyListModel(const TImageList &kindIcons, QObject *parent = nullptr);

    void SetRows(std::vector<TRow> rows);
    // The health of the keys by their file (Location); rows of other keys show none.
    void SetHealth(QHash<QString, THealth> health);
    const TSSHKeyInfo *KeyAt(int row) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    static const QStringList &ColumnTitles();

private:
    QString Text(const QModelIndex &index) const;
    const THealth *HealthOf(const TSSHKeyInfo *key) const;
    QIcon Badged(int kind) const;

    const TImageList &FKindIcons;
    std::vector<TRow> FRows;
    QHash<QString, THealth> FHealth;
    mutable QHash<int, QIcon> FBadgedIcons; // by kind, drawn once
};
