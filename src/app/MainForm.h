#pragma once

#include "keys/KeyInfo.h"
#include "widgets/ImageList.h"

#include <QMainWindow>
#include <QStringList>

#include <memory>

class KeyListModel;
class Prompts;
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
class TSSHNavigationButton;

// The program's one main window: the key list with its views, search and
// details, the commands on keys and the agent, and the entries to every dialog.
class TMainForm : public QMainWindow
{
    Q_OBJECT

public:
    // Every message box and file dialog goes through the prompts, which must outlive the form.
    explicit TMainForm(Prompts &prompts, QWidget *AOwner = nullptr);
    ~TMainForm() override;

    // Key list and synchronisation.
    void RefreshKeys();
    void RefreshAgentFingerprints();
    void PopulateKeyList(const QString &AFilter);
    bool IsKeyLoaded(const TSSHKeyInfo *AKey) const;
    const TSSHKeyInfo *SelectedKey() const;
    void SetViewMode(int AMode, const QString &ATitle, bool AShowSearch);

    const TSSHKeyList &Keys() const { return FKeys; }
    const QStringList &AgentFingerprints() const { return FAgentFingerprints; }
    int ViewMode() const { return FViewMode; }
    QString StatusText() const;
    Prompts &prompts() const { return m_prompts; }

public slots:
    void NavButtonClick(TSSHNavigationButton *ASender);
    void SearchChange();
    void SyncClick();
    void RefreshClick();

    void NewKeyClick();
    void ImportKeyClick();
    void ExportKeyClick();
    void CopyPublicKeyClick();
    void RenameKeyClick();
    void KeyPropertiesClick();
    void LoadIntoAgentClick();
    void UnloadFromAgentClick();
    void UnloadAllClick();
    void ShowAgentKeysClick();
    void DeleteKeyClick();
    void HostProfilesClick();
    void TestConnectionClick();
    void InstallKeyClick();
    void DeployKeyClick();
    void RemoveKeyClick();
    void AboutClick();
    void ExitClick();
    void TrayOpenClick();
    void TrayExitClick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void CreateNavImages();
    void CreateCommandImages();
    void CreateKeyImages();
    void CreateMenuBar(QWidget *parent);
    void CreateNavigation(QWidget *parent);
    void CreateContent(QWidget *parent);
    void CreateTrayIcon();

    QToolButton *AddMenuButton(QWidget *bar, int &x, const QString &caption, QMenu *menu);
    void AddToolbarSeparator(QWidget *bar, int &x);
    QToolButton *AddCommandButton(QWidget *bar, int &x, const QString &caption, int glyph,
                                  void (TMainForm::*command)());
    TSSHNavigationButton *AddNavButton(QWidget *panel, int &y, const QString &caption, int tag, int imageIndex,
                                       const QString &pngResource, bool active);
    void AddNavSection(QWidget *panel, int &y, const QString &caption);
    void MenuButtonClick(QToolButton *button, QMenu *menu);
    void KeyListChange();
    void ResetDetails();
    void SetStatusText(const QString &text);
    // Shows "Select a key first." and answers null when no row is selected.
    const TSSHKeyInfo *RequireSelection();
    void ShowDetails(const TSSHKeyInfo *key);

    Prompts &m_prompts;

    TSSHKeyList FKeys;
    QStringList FAgentFingerprints;
    QTableView *FKeyList = nullptr;
    KeyListModel *m_keyModel = nullptr;
    TImageList FKeyImages {QSize(24, 24)};
    TImageList FNavImages {QSize(24, 24)};
    TImageList FCommandImages {QSize(16, 16)};
    TSSHNavigationButton *FActiveNavButton = nullptr;
    QSystemTrayIcon *FTrayIcon = nullptr;
    QMenu *FTrayMenu = nullptr;
    QLineEdit *FSearchEdit = nullptr;
    TGradientPanel *FHeader = nullptr;
    QFrame *FDetails = nullptr;
    QLabel *FDetailName = nullptr;
    QLabel *FDetailFingerprint = nullptr;
    QLabel *FDetailLocation = nullptr;
    QStatusBar *FStatusBar = nullptr;
    QLabel *m_statusText = nullptr;
    QSpacerItem *m_searchGap = nullptr;
    QString FDataSourceText;
    int FViewMode = 1;
};

// True when the path lies directly in the key folder, not in a subfolder.
bool IsDirectlyInSshDirectory(const QString &APath);

// Moves the files to the desktop's trash as one operation: when a later file
// cannot follow, the ones already moved are put back.
bool MoveFilesToRecycleBin(const QStringList &AFiles, QString &message);
