/*
 * Builds the main window and keeps its list, details panel and status bar in step with the key
 * folder and the agent. The constructor only lays out the widgets; the first scan comes later,
 * from the first paint or from showEvent. A refresh scans the folder, replaces the records in
 * FKeys, asks the agent for its fingerprints and fills the list. A change of view or search text
 * only refills the list from the records already held. The list model borrows those records, so
 * its rows must be emptied before FKeys is replaced.
 */
#include "MainForm.h"

#include "KeyHealthWatcher.h"
#include "KeyListModel.h"
#include "dialogs/HealthFindingList.h"
#include "keys/KeyDiscovery.h"
#include "platform/Paths.h"
#include "platform/PlatformTexts.h"
#include "platform/TextLines.h"
#include "tools/AgentDoctor.h"
#include "tools/AgentService.h"
#include "widgets/BusyState.h"
#include "widgets/FormParts.h"
#include "widgets/GradientPanel.h"
#include "widgets/NavigationButton.h"
#include "widgets/Prompts.h"
#include "widgets/Resources.h"
#include "widgets/Theme.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QFrame>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QScreen>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTime>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <algorithm>

namespace {

// The first listing waits for the first paint, but no longer than this.
constexpr int kFirstListingAtTheLatestMs = 500;

// Lowers A–Z only: other letters keep their case, as the search promises.
QString AsciiLower(const QString &text)
{
    // Adding 'a' - 'A', which is 32, turns K (75) into k (107); an accented capital falls outside
    // the range and stays as it is.
    QString lowered = text;
    for (QChar &c : lowered) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    }
    return lowered;
}

bool HasPrivateKeyFile(const TSSHKeyInfo &key)
{
    return !ExistingPrivateKeyFile(key).isEmpty();
}

} // namespace

TMainForm::TMainForm(TPrompts &prompts, QWidget *AOwner)
    : QMainWindow(AOwner)
    , FPrompts(prompts)
{
    EnsureResources();
    setWindowTitle(QStringLiteral("Vantrel - All Keys"));
    resize(880, 600);
    setMinimumSize(760, 500);
    SetBackground(this, Qt::white);
    ApplyUIFont(this, 9);

    FViewMode = TViewMode::vmAllKeys;
    CreateNavImages();
    CreateCommandImages();

    auto *central = new QWidget(this);
    auto *column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The bar must go into the column before the row does: CreateNavigation and CreateContent find
    // the row as item 1 of this layout. CreateMenuBar also collects the shortcuts that
    // CreateContent later gives to the key list, so it has to run before that as well.
    CreateMenuBar(central);
    auto *row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    column->addLayout(row, 1);
    CreateNavigation(central);
    // Filled before CreateContent, which takes the list's icon size and row height from these
    // images.
    CreateKeyImages();
    CreateContent(central);
    setCentralWidget(central);
    CreateTrayIcon();
    FHealthWatcher = new TKeyHealthWatcher(this);
    connect(FHealthWatcher, &TKeyHealthWatcher::Finished, this, &TMainForm::HealthCheckFinished);
    // Not listed yet: a folder of thousands of keys takes longer to read than
    // the window takes to appear. The keys are read right after the first
    // paint, on this thread (the records a second thread makes grow a heap of
    // its own page by page, which cost more processor time than it saved).
    FKeyFolder = GetSshDirectory();
    // Stands at the end of the status line if the list is filled before the first scan, for
    // instance by a click on a view: "0 key(s) shown - still listing the keys in ...".
    FDataSourceText = QStringLiteral("still listing the keys in ") + FKeyFolder;
    SetStatusText(QStringLiteral("Listing the keys in %1...").arg(FKeyFolder));
    ShowAgentInUse();
    // The keys of the list answer the keyboard from the start; the navigation
    // entries, which take the focus too, come before the list on Tab.
    FKeyList->setFocus();
}

TMainForm::~TMainForm()
{
    // There is no tray icon when CreateTrayIcon found no notification area.
    if (FTrayIcon)
        FTrayIcon->hide();
}

void TMainForm::CreateNavImages()
{
    // The navigation buttons name these pictures by position: 0 is the gold key, 1 the black one.
    FNavImages.AddIconResource(QStringLiteral("KEY_GOLD_24"));
    FNavImages.AddIconResource(QStringLiteral("KEY_BLACK_24"));
    for (const char *name : {"NAV_SEARCH", "NAV_HOSTS", "NAV_NETWORK", "NAV_LOCK"})
        FNavImages.AddPngResource(QString::fromLatin1(name), false);
}

void TMainForm::CreateCommandImages()
{
    // The theme's own window colour, not the form's fixed white: the bar's colour.
    const QColor menuColour = QApplication::palette().color(QPalette::Window);
    // The order fixes the glyph numbers that CreateMenuBar passes to AddCommandButton, from 0 for
    // Sync to 5 for New Key; a picture added in the middle would shift those after it.
    for (const char *name : {"CMD_SYNC", "CMD_CONNECT", "CMD_COPY", "CMD_EXPORT", "CMD_IMPORT", "CMD_NEW_KEY"})
        FCommandImages.AddPngResource(QString::fromLatin1(name), true, menuColour);
}

// The model uses int(Kind()) directly as the index into this list, so a kind added to or moved
// within its enum needs the same change here, or later kinds show the wrong picture.
void TMainForm::CreateKeyImages()
{
    // Index = ordinal of the key kind.
    for (const char *name : {"KEY_GOLD_24", "KEY_GOLD_24", "KEY_GOLD_24", "KEY_GOLD_24", "KEY_BLACK_24", "KEY_BLACK_24",
                             "KEY_GOLD_24", "KEY_BLACK_24"})
        FKeyImages.AddIconResource(QString::fromLatin1(name));
}

// Describes all menus in one table, then walks it to make the menus, their actions and shortcuts,
// and one button per menu on the bar. The command buttons follow to the right of a separator. An
// action's triggered signal runs the command whether it came from the menu or from a shortcut.
void TMainForm::CreateMenuBar(QWidget *parent)
{
    // Where a key press reaches a command: anywhere in the window, or only
    // while the key list has the focus (there Delete, Ctrl+C and Enter mean
    // the selected key; in the search box they keep their editing meaning).
    enum class TReach
    {
        None,
        Window,
        KeyList,
    };
    struct TItem
    {
        const char *Caption;
        void (TMainForm::*Command)();
        const char *Action; // the action's object name
        QList<QKeySequence> Keys = {};
        TReach Reach = TReach::None;
    };
    struct TMenu
    {
        const char *Title;
        std::vector<TItem> Items; // a null command is a separator
    };
    // Return is the main key and Enter the one on the number pad; Qt tells them apart, so both are
    // listed.
    const QList<QKeySequence> enter {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)};
    const std::vector<TMenu> menus {
        {"File",
         {{"&New Key...", &TMainForm::NewKeyClick, "NewKeyAction", QKeySequence::keyBindings(QKeySequence::New),
           TReach::Window},
          {"&Import Public Key...", &TMainForm::ImportKeyClick, "ImportKeyAction", {QKeySequence(Qt::CTRL | Qt::Key_I)},
           TReach::Window},
          {"-", nullptr, nullptr},
          {"E&xit", &TMainForm::ExitClick, "ExitAction", {QKeySequence(Qt::CTRL | Qt::Key_Q)}, TReach::Window}}},
        {"Edit",
         {{"Key &Properties...", &TMainForm::KeyPropertiesClick, "KeyPropertiesAction", enter, TReach::KeyList},
          {"&Copy Public Key", &TMainForm::CopyPublicKeyClick, "CopyPublicKeyAction",
           QKeySequence::keyBindings(QKeySequence::Copy), TReach::KeyList},
          {"&Rename Key...", &TMainForm::RenameKeyClick, "RenameKeyAction"}}},
        {"View",
         {{"&Refresh", &TMainForm::RefreshClick, "RefreshAction", {QKeySequence(Qt::Key_F5)}, TReach::Window},
          {"&Search for Keys", &TMainForm::SearchKeysClick, "SearchKeysAction",
           QKeySequence::keyBindings(QKeySequence::Find), TReach::Window}}},
        {"Tools",
         {{"&Host Profiles...", &TMainForm::HostProfilesClick, "HostProfilesAction"},
          {"&Test Connection...", &TMainForm::TestConnectionClick, "TestConnectionAction"},
          {"-", nullptr, nullptr},
          {"Write &SSH Config for Servers...", &TMainForm::WriteSshConfigClick, "WriteSshConfigAction"},
          {"Remove SSH Config &Include", &TMainForm::UnincludeSshConfigClick, "UnincludeSshConfigAction"}}},
        {"Keys",
         {{"&Load into Agent", &TMainForm::LoadIntoAgentClick, "LoadIntoAgentAction"},
          {"Load into Agent with &Options...", &TMainForm::LoadWithOptionsClick, "LoadWithOptionsAction"},
          {"&Unload Selected from Agent", &TMainForm::UnloadFromAgentClick, "UnloadFromAgentAction"},
          {"Unload &All from Agent...", &TMainForm::UnloadAllClick, "UnloadAllAction"},
          {"Show &Loaded Agent Keys...", &TMainForm::ShowAgentKeysClick, "ShowAgentKeysAction"},
          {"&Export Public Key...", &TMainForm::ExportKeyClick, "ExportKeyAction"},
          {"&Install Public Key on Server...", &TMainForm::InstallKeyClick, "InstallKeyAction"},
          {"Deploy Key Across the &LAN...", &TMainForm::DeployKeyClick, "DeployKeyAction"},
          {"&Remove Public Key from Server...", &TMainForm::RemoveKeyClick, "RemoveKeyAction"},
          {"R&otate Key on Servers...", &TMainForm::RotateKeyClick, "RotateKeyAction"},
          {"Remove Key from All &Servers...", &TMainForm::RevokeKeyClick, "RevokeKeyAction"},
          {"Change &Passphrase...", &TMainForm::ChangePassphraseClick, "ChangePassphraseAction"},
          {"-", nullptr, nullptr},
          {"&Delete Key...", &TMainForm::DeleteKeyClick, "DeleteKeyAction",
           {QKeySequence(QKeySequence::Delete)}, TReach::KeyList}}},
        {"Help",
         {{"&About Vantrel", &TMainForm::AboutClick, "AboutAction",
           QKeySequence::keyBindings(QKeySequence::HelpContents), TReach::Window}}},
    };

    auto *bar = new QFrame(parent);
    bar->setObjectName(QStringLiteral("FMenuBar"));
    bar->setFixedHeight(35);
    // The theme's colour (the form's own is a fixed white): the command
    // buttons' text is the theme's too, and reads on it in a dark theme.
    SetBackground(bar, QApplication::palette().color(QPalette::Window));
    static_cast<QVBoxLayout *>(parent->layout())->addWidget(bar);

    // The bar has no layout: x is where the next item starts, and each helper moves it on. A menu
    // caption 28 pixels wide gives a button of 28 + 16 = 44, so after starting at 4 the next one
    // starts at 4 + 44 + 1 = 49.
    int x = 4;
    for (const TMenu &definition : menus) {
        auto *menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("F%1Menu").arg(QLatin1String(definition.Title)));
        for (const TItem &item : definition.Items) {
            // The null command alone marks a separator; its "-" caption is never read.
            if (!item.Command) {
                menu->addSeparator();
                continue;
            }
            QAction *action = menu->addAction(QString::fromUtf8(item.Caption));
            action->setObjectName(QLatin1String(item.Action));
            connect(action, &QAction::triggered, this, item.Command);
            // The menus are pop-ups, shown only while open: a shortcut works
            // through the widget it is added to, and the menu shows its keys.
            action->setShortcuts(item.Keys);
            // An action for the whole window is added to the window itself. One for the key list
            // can only be collected here, as the list does not exist yet; CreateContent adds it
            // there, and its widget context makes it answer only while the list has the focus.
            if (item.Reach == TReach::Window) {
                action->setShortcutContext(Qt::WindowShortcut);
                addAction(action);
            } else if (item.Reach == TReach::KeyList) {
                action->setShortcutContext(Qt::WidgetShortcut);
                FKeyListActions << action;
            }
        }
        AddMenuButton(bar, x, QString::fromLatin1(definition.Title), menu);
    }
    AddToolbarSeparator(bar, x);
    AddCommandButton(bar, x, QStringLiteral("Sync"), 0, &TMainForm::SyncClick);
    AddCommandButton(bar, x, QStringLiteral("Test Connection"), 1, &TMainForm::TestConnectionClick);
    AddCommandButton(bar, x, QStringLiteral("Copy Public Key"), 2, &TMainForm::CopyPublicKeyClick);
    AddCommandButton(bar, x, QStringLiteral("Export"), 3, &TMainForm::ExportKeyClick);
    AddCommandButton(bar, x, QStringLiteral("Import"), 4, &TMainForm::ImportKeyClick);
    AddCommandButton(bar, x, QStringLiteral("New Key"), 5, &TMainForm::NewKeyClick);
}

QToolButton *TMainForm::AddMenuButton(QWidget *bar, int &x, const QString &caption, QMenu *menu)
{
    auto *button = new QToolButton(bar);
    button->setObjectName(caption + QStringLiteral("MenuButton"));
    button->setAutoRaise(true);
    // Taking no focus on a click leaves it in the key list or the search box, so the shortcuts
    // that depend on the focus keep working after the mouse was used.
    button->setFocusPolicy(Qt::NoFocus);
    button->setText(caption);
    ApplyUIFont(button, 9);
    const int width = QFontMetrics(button->font()).horizontalAdvance(caption) + 16;
    button->setGeometry(x, 2, width, 30);
    connect(button, &QToolButton::clicked, this, [this, button, menu] { MenuButtonClick(button, menu); });
    x += width + 1;
    return button;
}

void TMainForm::AddToolbarSeparator(QWidget *bar, int &x)
{
    // The 4 pixels before the line and the step of 8 from its left edge set the gaps: from x = 100
    // the line stands at 104, is 2 wide, and the next button starts at 112.
    x += 4;
    auto *line = new QFrame(bar);
    line->setObjectName(QStringLiteral("FToolbarSeparator"));
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setGeometry(x, 7, 2, 20);
    x += 8;
}

QToolButton *TMainForm::AddCommandButton(QWidget *bar, int &x, const QString &caption, int glyph,
                                         void (TMainForm::*command)())
{
    auto *button = new QToolButton(bar);
    button->setObjectName(caption + QStringLiteral("Button"));
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setText(caption);
    button->setIcon(FCommandImages.Icon(glyph));
    button->setIconSize(FCommandImages.Size());
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    ApplyUIFont(button, 9);
    // The 36 pixels beyond the text hold the icon and the padding; a menu button, which has no
    // icon, adds 16.
    const int width = QFontMetrics(button->font()).horizontalAdvance(caption) + 36;
    button->setGeometry(x, 2, width, 30);
    connect(button, &QToolButton::clicked, this, command);
    x += width + 1;
    return button;
}

void TMainForm::MenuButtonClick(QToolButton *button, QMenu *menu)
{
    // The menu opens at the button's lower left corner, given in screen coordinates as popup
    // expects. The call returns at once, while the menu is still open.
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
}

void TMainForm::CreateNavigation(QWidget *parent)
{
    auto *panel = new QFrame(parent);
    panel->setObjectName(QStringLiteral("FNavigation"));
    panel->setFixedWidth(200);
    SetBackground(panel, Theme::NavPanel);
    static_cast<QHBoxLayout *>(parent->layout()->itemAt(1)->layout())->addWidget(panel);

    auto *title = MakeLabel(panel, QStringLiteral("   SSH KEYS"), QRect(0, 0, 200, 44));
    title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    StyleLabel(title, 11, true, Qt::white);
    SetBackground(title, Theme::NavTitle);

    // y runs down the panel as x does along the menu bar. A button is 42 high and advances it by
    // 47, so the first five stand at 56, 103, 150, 197 and 244. The section heading then starts
    // from 291: its label is at 303 and the next button at 331.
    int y = 56;
    AddNavButton(panel, y, QStringLiteral("All Keys"), TNavigationTag::ntAllKeys, 0, QString(), true)
        ->setAccessibleDescription(QStringLiteral("Lists every key"));
    AddNavButton(panel, y, QStringLiteral("Private Keys"), TNavigationTag::ntPrivateKeys, 0, QString(), false)
        ->setAccessibleDescription(QStringLiteral("Lists the keys that have a private-key file"));
    AddNavButton(panel, y, QStringLiteral("Public Keys"), TNavigationTag::ntPublicKeys, 1, QString(), false)
        ->setAccessibleDescription(QStringLiteral("Lists the keys that have no private-key file"));
    AddNavButton(panel, y, QStringLiteral("Search for Keys"), TNavigationTag::ntSearchKeys, -1,
                 QStringLiteral("NAV_SEARCH"), false)
        ->setAccessibleDescription(QStringLiteral("Lists the keys whose name, type or comment match the search"));
    AddNavButton(panel, y, QStringLiteral("Key Health"), TNavigationTag::ntKeyHealth, -1, QStringLiteral("NAV_HEALTH"),
                 false)
        ->setAccessibleDescription(QStringLiteral("Lists what the health check found in the keys"));
    AddNavSection(panel, y, QStringLiteral("CONNECTIONS"));
    AddNavButton(panel, y, QStringLiteral("Hosts"), TNavigationTag::ntHosts, -1, QStringLiteral("NAV_HOSTS"), false)
        ->setAccessibleDescription(QStringLiteral("Opens the saved host profiles"));
    AddNavButton(panel, y, QStringLiteral("Test Connection"), TNavigationTag::ntTestConnection, -1,
                 QStringLiteral("NAV_NETWORK"), false)
        ->setAccessibleDescription(QStringLiteral("Opens the connection test"));
    AddNavSection(panel, y, QStringLiteral("AGENT"));
    AddNavButton(panel, y, QStringLiteral("Loaded Keys"), TNavigationTag::ntLoadedKeys, -1, QStringLiteral("NAV_LOCK"),
                 false)
        ->setAccessibleDescription(QStringLiteral("Opens the keys loaded in the agent"));
}

// Makes one entry and places it at y, then moves y on. The tag is what NavButtonClick later reads
// to decide what the entry does, so it has to be a TNavigationTag value.
TSSHNavigationButton *TMainForm::AddNavButton(QWidget *panel, int &y, const QString &caption, TNavigationTag tag,
                                              int imageIndex, const QString &pngResource, bool active)
{
    auto *button = new TSSHNavigationButton(panel);
    button->setObjectName(QStringLiteral("NavButton%1").arg(int(tag)));
    button->setGeometry(10, y, panel->width() - 22, 42);
    button->SetCaption(caption);
    button->setAccessibleName(caption);
    button->SetTag(int(tag));
    // A picture comes from one of two sources: the shared list by index, or a resource of its own
    // by name. Entries with a resource name pass -1, as their index is not used.
    if (pngResource.isEmpty()) {
        button->SetImages(&FNavImages);
        button->SetImageIndex(imageIndex);
    } else {
        button->LoadPngResource(pngResource);
    }
    // At most one entry may be created active: FActiveNavButton holds a single button, and only
    // that one is switched off when another view is chosen.
    button->SetActive(active);
    if (active)
        FActiveNavButton = button;
    connect(button, &TSSHNavigationButton::Clicked, this, &TMainForm::NavButtonClick);
    FNavButtons.push_back(button);
    y += 47;
    return button;
}

void TMainForm::AddNavSection(QWidget *panel, int &y, const QString &caption)
{
    // In the 200 pixel panel the label runs from 16 to 188, so it ends level with the buttons,
    // which run from 10 to 188.
    auto *label =
        MakeLabel(panel, caption, QRect(16, y + 12, panel->width() - 28, 20), caption + QStringLiteral("Section"));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    ApplyUIFont(label, 8);
    StyleLabel(label, 8, true, Theme::SubtleText);
    y += 40;
}

// Builds the status bar and the right-hand side from top to bottom: header, search box, hint, the
// list and the health findings sharing one place, and the details panel. It relies on the images
// and the key list's actions being there already.
void TMainForm::CreateContent(QWidget *parent)
{
    FStatusBar = new QStatusBar(this);
    FStatusBar->setObjectName(QStringLiteral("FStatusBar"));
    FStatusBar->setSizeGripEnabled(true);
    FStatusText = MakeLabel(FStatusBar, QString(), QRect(), QStringLiteral("FStatusText"));
    FStatusBar->addWidget(FStatusText, 1);
    FAgentText = MakeLabel(FStatusBar, QString(), QRect(), QStringLiteral("FAgentText"));
    // A permanent widget sits at the right end and is not covered by the bar's temporary messages.
    FStatusBar->addPermanentWidget(FAgentText);
    setStatusBar(FStatusBar);

    auto *content = new QWidget(parent);
    content->setObjectName(QStringLiteral("FContent"));
    SetBackground(content, Qt::white);
    static_cast<QHBoxLayout *>(parent->layout()->itemAt(1)->layout())->addWidget(content, 1);
    auto *contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(0, 0, 0, 0);
    contentColumn->setSpacing(0);

    FHeader = MakeHeaderBand(content, QStringLiteral("All Keys"), 58, 16);
    FHeader->setObjectName(QStringLiteral("FHeader"));
    FHeader->setAccessibleDescription(QStringLiteral("The view the list shows"));
    contentColumn->addWidget(FHeader);

    auto *listArea = new QWidget(content);
    listArea->setObjectName(QStringLiteral("FListArea"));
    auto *listColumn = new QVBoxLayout(listArea);
    listColumn->setContentsMargins(12, 12, 12, 12);
    listColumn->setSpacing(0);

    FSearchEdit = new QLineEdit(listArea);
    FSearchEdit->setObjectName(QStringLiteral("FSearchEdit"));
    FSearchEdit->setFixedHeight(30);
    FSearchEdit->setPlaceholderText(QStringLiteral("Search key names, types, and comments"));
    FSearchEdit->setAccessibleName(QStringLiteral("Search key names, types, and comments"));
    FSearchEdit->setVisible(false);
    connect(FSearchEdit, &QLineEdit::textChanged, this, &TMainForm::SearchChange);
    listColumn->addWidget(FSearchEdit);
    listColumn->addSpacing(8);
    // addSpacing returns nothing, so the spacer is fetched back as the item just added.
    // SetViewMode needs it to open and close the gap.
    auto *searchGap = listColumn->itemAt(listColumn->count() - 1)->spacerItem();

    FHint = MakeLabel(listArea, QStringLiteral("Select a key to inspect its fingerprint and file location."), QRect(),
                      QStringLiteral("FHint"));
    FHint->setFixedHeight(24);
    StyleLabel(FHint, 0, false, Theme::SubtleText);
    listColumn->addWidget(FHint);

    FKeyModel = new TKeyListModel(FKeyImages, this);
    FKeyList = new QTableView(listArea);
    FKeyList->setObjectName(QStringLiteral("FKeyList"));
    FKeyList->setAccessibleName(QStringLiteral("Keys"));
    FKeyList->setAccessibleDescription(
        QStringLiteral("The keys of the view: name, type, bits or curve, comment and status"));
    FKeyList->setModel(FKeyModel);
    FKeyList->setSelectionBehavior(QAbstractItemView::SelectRows);
    FKeyList->setSelectionMode(QAbstractItemView::SingleSelection);
    FKeyList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LetTabLeave(FKeyList);
    FKeyList->setShowGrid(true);
    // Rows must stay in the order the model holds them, as KeyAt takes a row number straight as an
    // index into the model's rows.
    FKeyList->setSortingEnabled(false);
    FKeyList->setWordWrap(false);
    FKeyList->setIconSize(FKeyImages.Size());
    FKeyList->verticalHeader()->setVisible(false);
    FKeyList->verticalHeader()->setDefaultSectionSize(FKeyImages.Size().height() + 4);
    FKeyList->horizontalHeader()->setSectionsClickable(false);
    FKeyList->horizontalHeader()->setHighlightSections(false);
    FKeyList->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The widths add up to 640. At the opening width of 880 the list has 656, after 200 for the
    // navigation and 12 on either side, so no column starts out of sight.
    const std::pair<TKeyListModel::TColumn, int> widths[] = {
        {TKeyListModel::ColName, 190},    {TKeyListModel::ColType, 90},   {TKeyListModel::ColStrength, 90},
        {TKeyListModel::ColComment, 180}, {TKeyListModel::ColStatus, 90},
    };
    for (const auto &[column, width] : widths)
        FKeyList->setColumnWidth(column, width);
    // Mouse events of an item view arrive at its viewport, not at the view itself, so the filter
    // for double-clicks goes there.
    FKeyList->viewport()->installEventFilter(this);
    FKeyList->addActions(FKeyListActions);
    // The selection model comes into being with setModel, so this connection has to follow it;
    // setting another model would need it made again.
    connect(FKeyList->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TMainForm::KeyListChange);
    listColumn->addWidget(FKeyList, 1);
    // The Key Health view shows the findings in the list's place.
    FHealthList = new THealthFindingList(listArea, true, QStringLiteral("FHealthList"));
    FHealthList->setVisible(false);
    connect(FHealthList, &THealthFindingList::RepairClicked, this, &TMainForm::HealthRepairClick);
    connect(FHealthList, &QTableWidget::itemSelectionChanged, this, &TMainForm::ShowFindingDetails);
    listColumn->addWidget(FHealthList, 1);
    // The gap under the search box exists only while the box is shown.
    searchGap->changeSize(0, 0);
    FSearchGap = searchGap;
    contentColumn->addWidget(listArea, 1);

    FDetails = new QFrame(content);
    FDetails->setObjectName(QStringLiteral("FDetails"));
    FDetails->setFixedHeight(128);
    FDetails->setFrameShape(QFrame::Panel);
    FDetails->setFrameShadow(QFrame::Sunken);
    SetBackground(FDetails, Theme::DetailsPanel);
    // The 10 by 10 sizes of the three labels are placeholders: no layout manages them, and
    // ShowDetails and ResetDetails size them to their text.
    FDetailName = MakeLabel(FDetails, QString(), QRect(18, 14, 10, 10), QStringLiteral("FDetailName"));
    StyleLabel(FDetailName, 11, true);
    FDetailFingerprint = MakeLabel(FDetails, QString(), QRect(18, 48, 10, 10), QStringLiteral("FDetailFingerprint"));
    StyleLabel(FDetailFingerprint, 0, false, Theme::SubtleText);
    FDetailLocation = MakeLabel(FDetails, QString(), QRect(18, 74, 10, 10), QStringLiteral("FDetailLocation"));
    StyleLabel(FDetailLocation, 0, false, Theme::SubtleText);
    // Lets the user mark and copy the fingerprint and the path with the mouse.
    for (QLabel *label : {FDetailFingerprint, FDetailLocation})
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ResetDetails();
    auto *detailsRow = new QHBoxLayout();
    detailsRow->setContentsMargins(12, 0, 12, 12);
    detailsRow->addWidget(FDetails);
    contentColumn->addLayout(detailsRow);
}

void TMainForm::CreateTrayIcon()
{
    FTrayMenu = new QMenu(this);
    FTrayMenu->setObjectName(QStringLiteral("FTrayMenu"));
    QAction *open = FTrayMenu->addAction(QStringLiteral("&Open Vantrel"), this, &TMainForm::TrayOpenClick);
    open->setObjectName(QStringLiteral("TrayOpenAction"));
    QFont bold = open->font();
    bold.setBold(true);
    open->setFont(bold);
    FTrayMenu->setDefaultAction(open);
    FTrayMenu->addSeparator();
    FTrayMenu->addAction(QStringLiteral("E&xit"), this, &TMainForm::TrayExitClick)
        ->setObjectName(QStringLiteral("TrayExitAction"));

    const QIcon windowIcon(QStringLiteral(":/MAINICON"));
    // The window's icon is set before the test for a tray, so a desktop without one still gets it.
    if (!windowIcon.isNull()) {
        setWindowIcon(windowIcon);
        QApplication::setWindowIcon(windowIcon);
    }
    // A desktop without a notification area gets no tray icon, and nothing is said about it.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    FTrayIcon = new QSystemTrayIcon(this);
    FTrayIcon->setObjectName(QStringLiteral("FTrayIcon"));
    FTrayIcon->setToolTip(QStringLiteral("Vantrel - Running"));
    FTrayIcon->setContextMenu(FTrayMenu);
    const QIcon trayIcon(QStringLiteral(":/KEY_TRAY"));
    if (!trayIcon.isNull())
        FTrayIcon->setIcon(trayIcon);
    // Only a double-click opens the window from the icon; the other activation reasons, a single
    // click among them, are ignored here.
    connect(FTrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            TrayOpenClick();
    });
    FTrayIcon->show();
}

void TMainForm::CentreOnScreen()
{
    // Under Wayland a window cannot place itself: the compositor does, and
    // the positions Qt reports there are not the window's place on screen.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return;
    // On a screen too small for the window, its top left corner stays on the
    // screen, where the title bar is.
    const QScreen *screen = this->screen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    const QSize outer = frameGeometry().size();
    // On an available area of 1920 by 1040 at the origin, a window of 880 by 600 goes to (520,
    // 220). On one 800 wide the sum would be -40, and max turns that into 0, the area's left edge.
    move(available.left() + std::max(0, (available.width() - outer.width()) / 2),
         available.top() + std::max(0, (available.height() - outer.height()) / 2));
}

void TMainForm::showEvent(QShowEvent *event)
{
    // The window opens in the middle of the screen, placed once its layout has
    // settled its size and before it appears. Under X11 the window manager adds
    // its frame only after that: when the window is first exposed it is placed
    // once more, frame included, before its first paint.
    if (!FPlaced) {
        // Set once and for good, so a window hidden and shown again stays where the user left it.
        FPlaced = true;
        CentreOnScreen();
        // Equal sizes mean that no frame has been counted yet, so the position may be off by the
        // frame. The filter waits for the first expose event to place the window again; where the
        // frame is already known, one placement is enough.
        if (frameGeometry().size() == size() && windowHandle())
            windowHandle()->installEventFilter(this);
    }
    QMainWindow::showEvent(event);
    if (!FListingPending)
        return;
    // A window shown minimised is not painted until it is restored; its keys
    // are listed all the same, for the tray and the health check. So are those
    // of a window that is never painted at all (a platform that could not make
    // its window), a moment later.
    if (isMinimized())
        QueueFirstListing();
    else
        QTimer::singleShot(kFirstListingAtTheLatestMs, this, &TMainForm::EnsureKeysListed);
}

void TMainForm::paintEvent(QPaintEvent *event)
{
    // The window is drawn first; the listing is only queued from here, as reading the folder
    // inside a paint would hold the picture back.
    QMainWindow::paintEvent(event);
    if (FListingPending)
        QueueFirstListing();
}

void TMainForm::QueueFirstListing()
{
    // Several paints can come before the queued call gets its turn; only the first of them queues
    // one.
    if (FListingQueued)
        return;
    FListingQueued = true;
    // Queued, so that the painted window reaches the screen before the keys are read.
    QMetaObject::invokeMethod(this, &TMainForm::EnsureKeysListed, Qt::QueuedConnection);
}

void TMainForm::EnsureKeysListed()
{
    // Both the queued call and the timer from showEvent can end up here, and the user may have
    // refreshed before either. ShowKeys clears the flag, so whichever comes late finds nothing to
    // do.
    if (FListingPending)
        RefreshKeys();
}

bool TMainForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == windowHandle() && event->type() == QEvent::Expose) {
        // Removed at once, so only the first expose event places the window; later ones must not
        // pull it back from where the user moved it.
        watched->removeEventFilter(this);
        if (frameGeometry().size() != size())
            CentreOnScreen();
        // The event goes on to its window, which still has to act on it to paint.
        return QMainWindow::eventFilter(watched, event);
    }
    // A double-click anywhere in the list, rows or empty space, opens the selected key.
    if (watched == FKeyList->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        KeyPropertiesClick();
        // Returning true ends the event here, so the list does not handle the double-click as
        // well.
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------- key list

void TMainForm::RefreshKeys()
{
    ShowKeys(ScanKeyFolder());
}

// Reads the folder without touching a widget or a field of the form; everything it found travels
// in the returned scan. The folder is asked for afresh each time, so a changed location is picked
// up by the next refresh.
TMainForm::TKeyScan TMainForm::ScanKeyFolder()
{
    TKeyScan scan;
    scan.Folder = GetSshDirectory();
    DiscoverKeys(scan.Folder, scan.Keys, &scan.Unreadable);
    return scan;
}

// Replaces everything the window shows about the keys, in an order that matters: remember the
// selection, empty the rows, swap the records, ask the agent, fill the list. Any pointer to a
// record taken before this call is dead after it.
void TMainForm::ShowKeys(TKeyScan scan)
{
    // Cleared before anything else, so a first listing still queued or timed does not scan the
    // folder a second time.
    FListingPending = false;
    // Taken before the rows are emptied, since resetting the model clears the selection. That is
    // also why FillKeyList is called below with this memo, and not PopulateKeyList, which would
    // find nothing selected.
    TSelectedKeyMemo selection = RememberSelection();
    selection.Record = nullptr; // freed below; found again by its file and fingerprint
    // The rows borrow the records: they go before the records do.
    FKeyModel->SetRows({});
    FKeys = std::move(scan.Keys);
    const QString &folder = scan.Folder;
    if (!FKeys.empty())
        FDataSourceText = QStringLiteral("scan of ") + folder;
    else
        FDataSourceText = QStringLiteral("no public keys in ") + folder + QStringLiteral(" - use Generate Key");
    // A key the listing had to leave out is said, not silently missing.
    if (!scan.Unreadable.isEmpty())
        FDataSourceText += QStringLiteral("; ") + UnreadableNamesText(scan.Unreadable);
    // Comes before the fill, which marks each row as loaded by looking its fingerprint up in this
    // list.
    RefreshAgentFingerprints();
    FillKeyList(FSearchEdit->text(), selection);
    FKeyFolder = folder;
    StartHealthCheck();
    emit KeysShown();
}

void TMainForm::RefreshAgentFingerprints()
{
    // An agent that cannot be listed holds nothing as far as the list is concerned; the commands that need it say so.
    FAgentFingerprints = QueryAgentStatus().Fingerprints;
    ShowAgentInUse();
}

void TMainForm::ShowAgentInUse()
{
    FAgentText->setText(QStringLiteral("Agent: ") + DescribeAgentInUse() + QStringLiteral("  "));
}

// For changes in the agent alone: the folder is not scanned and the records stay, so the selected
// key is found again by its pointer.
void TMainForm::RefreshAgentRows()
{
    RefreshAgentFingerprints();
    PopulateKeyList(FSearchEdit->text());
}

bool TMainForm::IsKeyLoaded(const TSSHKeyInfo *AKey) const
{
    // A null key counts as not loaded. The match is exact, letter case included.
    return AKey && FAgentFingerprints.contains(AKey->Fingerprint(), Qt::CaseSensitive);
}

void TMainForm::PopulateKeyList(const QString &AFilter)
{
    FillKeyList(AFilter, RememberSelection());
}

// Copies the location and the fingerprint, so the memo can outlive the record. The pointer serves
// only to recognise a record that still exists; a caller about to free the records has to clear
// it, as ShowKeys does. With nothing selected, all of it stays empty.
TMainForm::TSelectedKeyMemo TMainForm::RememberSelection() const
{
    TSelectedKeyMemo memo;
    if (const TSSHKeyInfo *key = SelectedKey()) {
        memo.Record = key;
        memo.Location = key->Location();
        memo.Fingerprint = key->Fingerprint();
    }
    return memo;
}

// Chooses the records that pass the view and the search text, hands them to the model as the new
// rows, and selects the remembered key again if it is still among them. It ends by writing the
// number of rows into the status line, so a caller with a message of its own has to set that
// afterwards.
void TMainForm::FillKeyList(const QString &AFilter, const TSelectedKeyMemo &selection)
{
    // Text of nothing but spaces trims to an empty query, which lets every key through.
    const QString query = AsciiLower(AFilter.trimmed());
    std::vector<TKeyListModel::TRow> rows;
    rows.reserve(FKeys.size());
    // Only the private and the public view ask the disk, afresh on every fill.
    const bool byPrivateKey = FViewMode == TViewMode::vmPrivateKeys || FViewMode == TViewMode::vmPublicKeys;
    for (const auto &key : FKeys) {
        // One comparison serves both views. For a key with no private file, the private view
        // compares false with true and skips it, while the public view compares false with false
        // and keeps it.
        if (byPrivateKey && HasPrivateKeyFile(*key) != (FViewMode == TViewMode::vmPrivateKeys))
            continue;
        if (!query.isEmpty()) {
            // The fields are joined by spaces, so a query may run from one into the next: "laptop
            // rsa" finds a key named laptop whose type reads RSA.
            const QString searched =
                AsciiLower(key->Name() + QLatin1Char(' ') + key->KindText() + QLatin1Char(' ') + key->Comment());
            if (!searched.contains(query))
                continue;
        }
        rows.push_back({key.get(), IsKeyLoaded(key.get())});
    }
    // The same record when it survived the fill, else the first row of the same file and key.
    int reselect = -1;
    // Compares addresses only and never reads through the remembered pointer. After ShowKeys the
    // pointer is null and the loop is skipped.
    for (int row = 0; row < int(rows.size()) && selection.Record; ++row) {
        if (rows[std::size_t(row)].Key == selection.Record) {
            reselect = row;
            break;
        }
    }
    // The file alone would not do: another key may have been written to the same path since, and
    // the fingerprint tells the two apart. If neither loop finds a row, because the key is gone or
    // filtered out, reselect stays -1.
    for (int row = 0; row < int(rows.size()) && reselect < 0 && !selection.Location.isEmpty(); ++row) {
        const TSSHKeyInfo *key = rows[std::size_t(row)].Key;
        if (key->Location() == selection.Location && key->Fingerprint() == selection.Fingerprint)
            reselect = row;
    }
    // Counted now, because the rows are moved away two lines down.
    const int shown = int(rows.size());
    // Holds back painting until the end, so the list is not seen for a moment without its
    // selection.
    FKeyList->setUpdatesEnabled(false);
    FKeyModel->SetRows(std::move(rows));
    // The details panel always shows the selected key, or no key at all.
    if (reselect >= 0)
        FKeyList->selectRow(reselect);
    else
        ResetDetails();
    FKeyList->setUpdatesEnabled(true);
    SetStatusText(QStringLiteral("%1 key(s) shown - %2").arg(shown).arg(FDataSourceText));
}

// Null when nothing is selected. The record still belongs to FKeys, so the pointer must not be
// kept across a refresh.
const TSSHKeyInfo *TMainForm::SelectedKey() const
{
    const QModelIndexList selected = FKeyList->selectionModel()->selectedRows();
    return selected.isEmpty() ? nullptr : FKeyModel->KeyAt(selected.first().row());
}

void TMainForm::SetViewMode(TViewMode AMode, const QString &ATitle, bool AShowSearch)
{
    // Set before the list is filled, because FillKeyList reads the mode to decide which keys
    // belong in the view.
    FViewMode = AMode;
    FHeader->SetCaption(ATitle);
    setWindowTitle(QStringLiteral("Vantrel - ") + ATitle);
    FSearchEdit->setVisible(AShowSearch);
    FSearchGap->changeSize(0, AShowSearch ? 8 : 0);
    // A layout does not notice that a spacer was changed; without this the gap would keep its old
    // height until something else made the layout count again.
    FSearchEdit->parentWidget()->layout()->invalidate();
    if (!AShowSearch) {
        // Clearing the box would otherwise signal SearchChange and fill the list a first time. The
        // fill below then runs with empty text, so a search does not go on filtering the other
        // views.
        const QSignalBlocker quiet(FSearchEdit); // the list is filled once, below
        FSearchEdit->clear();
    }
    // Done for the Key Health view too, where the findings take the list's place.
    PopulateKeyList(FSearchEdit->text());
    ShowHealthView(AMode == TViewMode::vmKeyHealth);
    if (AShowSearch)
        FSearchEdit->setFocus();
}

void TMainForm::NavButtonClick(TSSHNavigationButton *ASender)
{
    const auto tag = TNavigationTag(ASender->Tag());
    // Only these five change what the window shows, so only they move the highlight. The other
    // entries open something else and leave the current view's button marked.
    const bool choosesView = tag == TNavigationTag::ntAllKeys || tag == TNavigationTag::ntPrivateKeys ||
                             tag == TNavigationTag::ntPublicKeys || tag == TNavigationTag::ntSearchKeys ||
                             tag == TNavigationTag::ntKeyHealth;
    if (choosesView) {
        // The old button is switched off before the new one goes on; when both are the same
        // button, this order leaves it on.
        if (FActiveNavButton)
            FActiveNavButton->SetActive(false);
        ASender->SetActive(true);
        FActiveNavButton = ASender;
    }
    switch (tag) {
    case TNavigationTag::ntAllKeys:
        SetViewMode(TViewMode::vmAllKeys, QStringLiteral("All Keys"), false);
        break;
    case TNavigationTag::ntPrivateKeys:
        SetViewMode(TViewMode::vmPrivateKeys, QStringLiteral("Private Keys"), false);
        break;
    case TNavigationTag::ntPublicKeys:
        SetViewMode(TViewMode::vmPublicKeys, QStringLiteral("Public Keys"), false);
        break;
    case TNavigationTag::ntSearchKeys:
        SetViewMode(TViewMode::vmSearchKeys, QStringLiteral("Search for Keys"), true);
        break;
    case TNavigationTag::ntKeyHealth:
        SetViewMode(TViewMode::vmKeyHealth, QStringLiteral("Key Health"), false);
        break;
    case TNavigationTag::ntHosts:
        HostProfilesClick();
        break;
    case TNavigationTag::ntTestConnection:
        TestConnectionClick();
        break;
    case TNavigationTag::ntLoadedKeys:
        ShowAgentKeysClick();
        break;
    }
}

// Goes through the navigation button rather than setting the view itself, so the highlight moves
// as it does on a click. If the search view is already open the click is skipped, and the query
// typed so far stays.
void TMainForm::SearchKeysClick()
{
    for (TSSHNavigationButton *button : FNavButtons) {
        if (TNavigationTag(button->Tag()) == TNavigationTag::ntSearchKeys) {
            if (FViewMode != TViewMode::vmSearchKeys)
                NavButtonClick(button);
            break;
        }
    }
    FSearchEdit->setFocus(Qt::ShortcutFocusReason);
    // With the old query selected, typing replaces it at once.
    FSearchEdit->selectAll();
}

void TMainForm::SearchChange()
{
    // Runs on every change of the text, so the list narrows while the user types.
    PopulateKeyList(FSearchEdit->text());
}

void TMainForm::KeyListChange()
{
    // An empty selection is passed over here; FillKeyList resets the panel when no key stays
    // selected.
    if (const TSSHKeyInfo *key = SelectedKey())
        ShowDetails(key);
}

void TMainForm::ShowDetails(const TSSHKeyInfo *key)
{
    FDetailName->setText(EscapeForDisplay(key->Name()) + QStringLiteral("  -  ") + key->KindText() + QLatin1Char(' ') +
                         key->Strength());
    // An unreadable key has no fingerprint to show, so its problem stands there after "(none)".
    FDetailFingerprint->setText(QStringLiteral("Fingerprint:  ") +
                                (key->IsReadable() ? key->Fingerprint() : QStringLiteral("(none) ") + key->Problem()));
    FDetailLocation->setText(QStringLiteral("Location:  ") + EscapeForDisplay(key->Location()));
    // The labels stand free in the panel, so they must be resized after each change of text or a
    // longer one would be cut off at the old width.
    for (QLabel *label : {FDetailName, FDetailFingerprint, FDetailLocation})
        label->adjustSize();
}

void TMainForm::ResetDetails()
{
    FDetailName->setText(QStringLiteral("Select a key to view its details"));
    FDetailFingerprint->clear();
    FDetailLocation->clear();
    for (QLabel *label : {FDetailName, FDetailFingerprint, FDetailLocation})
        label->adjustSize();
}

void TMainForm::SetStatusText(const QString &text)
{
    FStatusText->setText(text);
}

QString TMainForm::StatusText() const
{
    return FStatusText->text();
}

void TMainForm::RefreshClick()
{
    RefreshKeys();
}

void TMainForm::SyncClick()
{
    SetStatusText(Text(TPlatformText::Synchronizing));
    const TBusyState busy;
    // The refresh writes its own status line at the end of the fill, so the message with the time
    // has to be set after it.
    RefreshKeys();
    // The C locale keeps the form the same whatever the user's language: nine seconds past 3:07 in
    // the afternoon reads "3:07:09 pm".
    const QString time = QLocale::c().toString(QTime::currentTime(), QStringLiteral("h:mm:ss ap"));
    SetStatusText(QStringLiteral("Synchronized at %1 - %2 key(s) shown, %3 loaded in the agent.")
                      .arg(time)
                      .arg(FKeyModel->rowCount())
                      .arg(FAgentFingerprints.size()));
}

// For commands that need a key: with none selected it tells the user so and returns null, on which
// the caller has only to stop, without a message of its own.
const TSSHKeyInfo *TMainForm::RequireSelection()
{
    const TSSHKeyInfo *key = SelectedKey();
    if (!key)
        FPrompts.Information(this, QStringLiteral("Select a key first."));
    return key;
}
