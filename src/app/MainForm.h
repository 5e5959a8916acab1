#pragma once

#include "keys/KeyInfo.h"
#include "tools/KeyHealth.h"
#include "widgets/ImageList.h"

#include <QMainWindow>
#include <QStringList>

class TKeyListModel;
class QAction;
class TPrompts;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QSpacerItem;
class QStatusBar;
class QSystemTrayIcon;
class QTableView;
class QToolButton;
class TGradientPanel;
class THealthFindingList;
class TKeyHealthWatcher;
class TSSHNavigationButton;

// The views of the key list, each chosen by a navigation button.
enum class TViewMode
{
    vmAllKeys = 1,
    vmPrivateKeys = 2,
    vmPublicKeys = 3,
    vmSearchKeys = 4,
    vmKeyHealth = 5, // the findings of the health check instead of the keys
};

// The tags of the navigation buttons: the first four choose a view (the tag
// is the view's number), the others open a window.
enum class TNavigationTag
{
    ntAllKeys = 1,
    ntPrivateKeys = 2,
    ntPublicKeys = 3,
    ntSearchKeys = 4,
    ntKeyHealth = 5,
    ntHosts = 11,
    ntTestConnection = 12,
    ntLoadedKeys = 21,
};

// The program's one main window: the key list with its views, search and
// details, the commands on keys and the agent, and the entries to every dialog.
// The commands run from the window's menus, buttons and navigation entries.
class TMainForm : public QMainWindow
{
    Q_OBJECT

public:
    // Every message box and file dialog goes through the prompts, which must outlive the form.
    explicit TMainForm(TPrompts &prompts, QWidget *AOwner = nullptr);
    ~TMainForm() override;

    // Key list and synchronisation. The window lists the keys right after it
    // is first painted (or shown minimised), so that it appears at once however
    // many keys there are; until then the list is empty and says so.
    bool KeysListed() const { return !FListingPending; }
    void RefreshKeys();
    void RefreshAgentFingerprints();
    void PopulateKeyList(const QString &AFilter);
    bool IsKeyLoaded(const TSSHKeyInfo *AKey) const;
    const TSSHKeyInfo *SelectedKey() const;
    void SetViewMode(TViewMode AMode, const QString &ATitle, bool AShowSearch);

    // Shows the window, restored from the minimised state, in front.
    void BringToFront();

    const TSSHKeyList &Keys() const { return FKeys; }
    const QStringList &AgentFingerprints() const { return FAgentFingerprints; }
    TViewMode ViewMode() const { return FViewMode; }
    QString StatusText() const;

    // The health check of the listed keys, which runs on its own after every
    // listing: true while it runs (or waits for the first listing); the
    // findings of the last one that finished.
    bool HealthChecking() const;
    const TKeyHealthReport &HealthReport() const;

public slots:
    // The screen locked or the machine went to sleep and the keys loaded for that were unloaded.
    void KeysUnloadedOnLock(int ACount);

private slots:
    void NavButtonClick(TSSHNavigationButton *ASender);
    void SearchChange();
    void SyncClick();
    void RefreshClick();
    void SearchKeysClick();

    void NewKeyClick();
    void ImportKeyClick();
    void ExportKeyClick();
    void CopyPublicKeyClick();
    void RenameKeyClick();
    void KeyPropertiesClick();
    void LoadIntoAgentClick();
    void LoadWithOptionsClick();
    void WriteSshConfigClick();
    void UnincludeSshConfigClick();
    void UnloadFromAgentClick();
    void UnloadAllClick();
    void ShowAgentKeysClick();
    void DeleteKeyClick();
    void HostProfilesClick();
    void TestConnectionClick();
    void InstallKeyClick();
    void DeployKeyClick();
    void RemoveKeyClick();
    void RotateKeyClick();
    void RevokeKeyClick();
    void ChangePassphraseClick();
    void HealthRepairClick(const TKeyHealthFinding &AFinding);
    void AboutClick();
    void ExitClick();
    void TrayOpenClick();
    void TrayExitClick();

signals:
    // The keys were listed and the list filled, at start or by a refresh.
    void KeysShown();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // One listing of the key folder, made on any thread.
    struct TKeyScan
    {
        QString Folder;
        TSSHKeyList Keys;
        QStringList Unreadable;
    };
    static TKeyScan ScanKeyFolder();
    void ShowKeys(TKeyScan scan);
    // The listing the start put off, at once when it is still to come: for a
    // command that works on the whole list.
    void EnsureKeysListed();
    // Puts the first listing after the events already waiting.
    void QueueFirstListing();

    void CreateNavImages();
    void CreateCommandImages();
    void CreateKeyImages();
    void CreateMenuBar(QWidget *parent);
    void CreateNavigation(QWidget *parent);
    void CreateContent(QWidget *parent);
    void CreateTrayIcon();
    void CentreOnScreen();

    QToolButton *AddMenuButton(QWidget *bar, int &x, const QString &caption, QMenu *menu);
    void AddToolbarSeparator(QWidget *bar, int &x);
    QToolButton *AddCommandButton(QWidget *bar, int &x, const QString &caption, int glyph,
                                  void (TMainForm::*command)());
    TSSHNavigationButton *AddNavButton(QWidget *panel, int &y, const QString &caption, TNavigationTag tag,
                                       int imageIndex, const QString &pngResource, bool active);
    void AddNavSection(QWidget *panel, int &y, const QString &caption);
    // The selected key, told apart well enough to find it again after a refill
    // (a refresh makes new records, so the record itself may be gone).
    struct TSelectedKeyMemo
    {
        const TSSHKeyInfo *Record = nullptr;
        QString Location;
        QString Fingerprint;
    };
    TSelectedKeyMemo RememberSelection() const;
    // Fills the rows; the remembered key is selected again when it is still
    // listed, otherwise the details panel is reset.
    void FillKeyList(const QString &AFilter, const TSelectedKeyMemo &selection);
    void MenuButtonClick(QToolButton *button, QMenu *menu);
    void KeyListChange();
    void ResetDetails();
    void SetStatusText(const QString &text);
    // Shows "Select a key first." and answers null when no row is selected.
    const TSSHKeyInfo *RequireSelection();
    void ShowDetails(const TSSHKeyInfo *key);
    // Which agent the window works with, in the status bar.
    void ShowAgentInUse();
    // The agent's identities and the rows again, after the agent may have changed.
    void RefreshAgentRows();
    void LoadSelectedKey(bool AAskOptions);
    // The health check of the listed keys, started afresh.
    void StartHealthCheck();
    // The findings shown: badges on the rows, the Key Health view.
    void HealthCheckFinished();
    void ShowHealthView(bool AShown);
    void ShowFindingDetails();

    TPrompts &FPrompts;

    TSSHKeyList FKeys;
    QStringList FAgentFingerprints;
    QTableView *FKeyList = nullptr;
    TKeyListModel *FKeyModel = nullptr;
    TImageList FKeyImages {QSize(24, 24)};
    TImageList FNavImages {QSize(24, 24)};
    TImageList FCommandImages {QSize(16, 16)};
    TSSHNavigationButton *FActiveNavButton = nullptr;
    std::vector<TSSHNavigationButton *> FNavButtons; // top to bottom
    QSystemTrayIcon *FTrayIcon = nullptr;
    QMenu *FTrayMenu = nullptr;
    QLineEdit *FSearchEdit = nullptr;
    TGradientPanel *FHeader = nullptr;
    QFrame *FDetails = nullptr;
    QLabel *FDetailName = nullptr;
    QLabel *FDetailFingerprint = nullptr;
    QLabel *FDetailLocation = nullptr;
    QStatusBar *FStatusBar = nullptr;
    QList<QAction *> FKeyListActions; // their keys work while the key list has the focus
    QLabel *FStatusText = nullptr;
    QLabel *FAgentText = nullptr; // names the agent in use
    QSpacerItem *FSearchGap = nullptr;
    QLabel *FHint = nullptr;
    THealthFindingList *FHealthList = nullptr;
    TKeyHealthWatcher *FHealthWatcher = nullptr;
    QString FKeyFolder; // where the listed keys were found
    QString FDataSourceText;
    TViewMode FViewMode = TViewMode::vmAllKeys;
    bool FPlaced = false;        // centred on the screen at the first show
    bool FListingPending = true; // the first listing is still to come
    bool FListingQueued = false;
};
