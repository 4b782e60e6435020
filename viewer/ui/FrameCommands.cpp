/*
 * Owns one QAction per command id and connects it to a handler; the menus, the toolbar and the
 * window's shortcuts share these actions. A triggered action goes to Dispatch, which checks the
 * command's rule against the present state, calls the handler and then refreshes the enabled and
 * checked marks. Code that starts a command by id goes through Run, which ends in the same
 * Dispatch. The constructor registers the commands, so it precedes BuildMenus and BuildToolBar,
 * and a removed command keeps its entry but is refused everywhere.
 */
#include "viewer/ui/FrameCommands.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPageSetupDialog>
#include <QPointer>
#include <QToolBar>
#include <QWhatsThis>
#include <QWidget>

#include <algorithm>

#include "platform/Cp932.h"
#include "viewer/document/ViewerProfile.h"
#include "viewer/ui/AppPrinter.h"
#include "viewer/ui/CodList.h"
#include "viewer/ui/CommandIds.h"
#include "viewer/ui/Comptree.h"
#include "viewer/ui/FrameHost.h"
#include "viewer/ui/PrintView.h"
#include "viewer/ui/ToolBarIcons.h"
#include "viewer/document/VelmoDoc.h"
#include "viewer/ui/ViewWithTab.h"

namespace {

// What the help commands show.
constexpr const char kHelpText[] =
    "Velmo はデータ収集に接続して、UPSの構成と状態を表示します。\n\n"
    "サーバ: データ収集への接続と切断、サーバ情報、ユーザとIPアドレスの管理。\n"
    "表示: ツールバー、ステータスバー、各ペインと表示項目の切り替え。\n"
    "UPS: グループ、UPS、機器の追加・削除・プロパティ、確認、スケジューラ設定、"
    "シャットダウン、電源投入、ping。\n"
    "設定: UPSエージェントとデータ収集の検索対象。\n\n"
    "構成ツリーで右クリックすると、そのノードに対するコマンドが表示されます。";

}  // namespace

CFrameCommands::CFrameCommands(IFrameHost& host, QObject* parent)
    : QObject(parent), m_host(host), m_profilePath(GetViewerProfilePath()) {
    Add(ID_FILE_SAVE, "保存(&S)\tCtrl+S", &CFrameCommands::OnFileSave);
    Add(ID_FILE_PRINT, "印刷(&P)...\tCtrl+P", &CFrameCommands::OnFilePrint);
    Add(ID_FILE_PRINT_PREVIEW, "印刷ﾌﾟﾚﾋﾞｭｰ(&V)", &CFrameCommands::OnFilePrint);
    Add(ID_FILE_PRINT_SETUP, "ﾌﾟﾘﾝﾀの設定(&R)...", &CFrameCommands::OnFilePrintSetup);
    Add(ID_APP_EXIT, "ｱﾌﾟﾘｹｰｼｮﾝの終了(&X)", &CFrameCommands::OnAppExit);

    Add(ID_SERVER_CONNECT, "接続(&C)...", &CFrameCommands::OnServerConnect);
    Add(ID_SERVER_RECONNECT, "再接続(&R)...", &CFrameCommands::OnServerReconnect);
    Add(ID_SERVER_DISCONNECT, "切断(&D)", &CFrameCommands::OnServerDisconnect);
    Add(ID_SERVER_INFO, "サーバ情報(&I)", &CFrameCommands::OnServerInfo);
    Add(ID_SERVER_LOGINUSER, "ﾛｸﾞｲﾝﾕｰｻﾞ(&U)...", &CFrameCommands::OnServerLoginUser);
    Add(ID_SERVER_USERLIST, "ユーザ一覧(&L)...", &CFrameCommands::OnServerUserList);
    Add(ID_SERVER_IPFILTER, "IPｱﾄﾞﾚｽﾌｨﾙﾀ(&F)...", &CFrameCommands::OnServerIpFilter);

    // The four checkable commands show what is visible; UpdateEnables sets their marks from the
    // host.
    Add(ID_VIEW_TOOLBAR, "ﾂｰﾙ ﾊﾞｰ(&T)", &CFrameCommands::OnBar, true);
    Add(ID_VIEW_STATUS_BAR, "ｽﾃｰﾀｽ ﾊﾞｰ(&S)", &CFrameCommands::OnBar, true);
    Add(ID_VIEW_SYSTEM, "システム構成の表示(&R)", &CFrameCommands::OnViewPane, true);
    Add(ID_VIEW_OUTPUT, "アウトプットの表示(&L)", &CFrameCommands::OnViewPane, true);
    Add(ID_VIEW_ITEMS, "表示項目(&V)...", &CFrameCommands::OnViewItems);

    Add(ID_UPS_NEWGROUP, "新しいグループ(&G)...", &CFrameCommands::OnUpsNewGroup);
    Add(ID_UPS_NEWUPS, "新しいUPS(&U)...", &CFrameCommands::OnUpsNewUps);
    // Both commands share one handler, which can tell them apart by the id it receives.
    Add(ID_UPS_ACKNOWLEDGE, "確認済みにする(&A)...", &CFrameCommands::OnUpsAcknowledge);
    Add(ID_UPS_UNACKNOWLEDGE, "未確認にする(&N)...", &CFrameCommands::OnUpsAcknowledge);
    Add(ID_UPS_NEWPC, "新しい機器(&E)...", &CFrameCommands::OnUpsNewPc);
    Add(ID_UPS_DELETE, "削除(&D)...", &CFrameCommands::OnTreeDelete);
    Add(ID_TREE_DELETE, "削除(&D)", &CFrameCommands::OnTreeDelete);
    Add(ID_UPS_PROPERTIES, "プロパティ(&P)...", &CFrameCommands::OnUpsProperties);
    Add(ID_UPS_SCHEDULER, "スケジューラ設定(&S)...", &CFrameCommands::OnUpsScheduler);
    Add(ID_UPS_SHUTDOWN, "シャットダウン(&O)...", &CFrameCommands::OnUpsShutdown);
    Add(ID_UPS_POWERON, "電源投入(&W)", &CFrameCommands::OnUpsPowerOn);
    Add(ID_UPS_PING, "ping(&I)", &CFrameCommands::OnUpsPing);
    Add(ID_UPS_MONITOR, "UPSモニタ(&M)", &CFrameCommands::OnDetailMonitor);

    Add(ID_SEARCH_COLLECTOR, "データ収集(&D)...", &CFrameCommands::OnSearchTarget);
    Add(ID_SEARCH_AGENT, "UPSｴｰｼﾞｪﾝﾄ(&U)...", &CFrameCommands::OnSearchTarget);

    Add(ID_HELP_FINDER, "ﾄﾋﾟｯｸの検索(&H)", &CFrameCommands::OnHelp);
    Add(ID_HELP, "ﾍﾙﾌﾟ", &CFrameCommands::OnHelp);
    Add(ID_DEFAULT_HELP, "ﾍﾙﾌﾟ", &CFrameCommands::OnHelp);
    Add(ID_CONTEXT_HELP, "ﾍﾙﾌﾟの対象", &CFrameCommands::OnContextHelp);
    Add(ID_APP_ABOUT, "ﾊﾞｰｼﾞｮﾝ情報(&A)...", &CFrameCommands::OnAppAbout);
    Add(ID_NEXT_PANE, "次のペイン", &CFrameCommands::OnNextPane);
    Add(ID_PREV_PANE, "前のペイン", &CFrameCommands::OnNextPane);

    // These calls make the keys work; the "\tCtrl+P" in a label only displays the key. They follow
    // the registrations above because Action returns null for an id not yet added.
    Action(ID_FILE_PRINT)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    Action(ID_FILE_SAVE)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    Action(ID_HELP)->setShortcut(QKeySequence(Qt::Key_F1));
    Action(ID_CONTEXT_HELP)->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F1));
    Action(ID_NEXT_PANE)->setShortcut(QKeySequence(Qt::Key_F6));
    Action(ID_PREV_PANE)->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F6));

    for (uint32_t id : {ID_FILE_SAVE, ID_FILE_PRINT, ID_FILE_PRINT_PREVIEW, ID_UPS_SHUTDOWN, ID_UPS_SCHEDULER,
                        ID_HELP_FINDER, ID_CONTEXT_HELP, ID_APP_ABOUT})
        Action(id)->setIcon(ToolBarIcon(id));
    // The window may still be under construction here: its state is asked
    // for from BuildMenus and UpdateEnables on.
}

void CFrameCommands::Add(uint32_t id, const char* text, Handler handler, bool checkable) {
    auto* action = new QAction(QString::fromUtf8(text), this);
    // Gives each action a findable name, for example "a57603" for ID_FILE_SAVE.
    action->setObjectName(QStringLiteral("a%1").arg(id));
    action->setCheckable(checkable);
    // Starts disabled, until UpdateEnables has asked the rules.
    action->setEnabled(false);
    // The text after a tab is the accelerator the menu shows.
    action->setIconText(QString::fromUtf8(text).section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&')));
    // Capturing the id lets many actions use one Dispatch and lets several ids share a handler.
    connect(action, &QAction::triggered, this, [this, id] { Dispatch(id); });
    m_commands[id] = Command{action, handler, false};
    m_actions[id] = action;
}

QAction* CFrameCommands::Action(uint32_t id) const {
    auto it = m_actions.find(id);
    return it == m_actions.end() ? nullptr : it->second;
}

std::vector<uint32_t> CFrameCommands::CommandIds() const {
    std::vector<uint32_t> ids;
    for (const auto& entry : m_commands) ids.push_back(entry.first);
    return ids;
}

bool CFrameCommands::IsEnabled(uint32_t id) const {
    QAction* action = Action(id);
    return action && action->isEnabled();
}

// Asked of the host at each use and not kept, since there may be no document; callers must test
// for null.
CVelmoDoc* CFrameCommands::Doc() const { return m_host.Document(); }

CTreeNode* CFrameCommands::Target() const {
    CVelmoDoc* doc = Doc();
    return doc ? doc->GetTargetNode() : nullptr;
}

// Puts the target back on the selected node after a context menu or a similar command had pointed
// it at another one.
void CFrameCommands::ResetTarget() {
    if (CVelmoDoc* doc = Doc()) doc->SetTargetNode(doc->GetSelectedNodeId());
}

bool CFrameCommands::Online() const {
    CVelmoDoc* doc = Doc();
    return doc && doc->IsLoggedIn();
}

// Without a document this yields offline, user 0 and no target, which the rules accept as ordinary
// input.
CommandState CFrameCommands::CurrentState() const {
    CommandState state;
    CVelmoDoc* doc = Doc();
    state.document = doc != nullptr;
    state.online = doc && doc->IsLoggedIn();
    state.userNumber = doc ? doc->GetUserNumber() : 0;
    state.target = doc ? doc->GetTargetNode() : nullptr;
    state.printView = m_host.ActivePrintView() != nullptr;
    return state;
}

void CFrameCommands::UpdateEnables() {
    const CommandState state = CurrentState();
    // Removal outranks the rule, so a refresh cannot bring a removed command back.
    for (auto& [id, command] : m_commands) command.action->setEnabled(!command.removed && IsCommandEnabled(id, state));
    // setChecked emits toggled but not triggered, so setting the marks here does not dispatch the
    // command. It also corrects the mark that Qt flips by itself when a checkable action is
    // clicked.
    Action(ID_VIEW_TOOLBAR)->setChecked(m_host.IsBarShown(ID_VIEW_TOOLBAR));
    Action(ID_VIEW_STATUS_BAR)->setChecked(m_host.IsBarShown(ID_VIEW_STATUS_BAR));
    Action(ID_VIEW_SYSTEM)->setChecked(m_host.IsSystemPaneShown());
    Action(ID_VIEW_OUTPUT)->setChecked(m_host.IsOutputPaneShown());
}

// Returns false for an unknown, removed or currently refused command. True means the command was
// passed to Dispatch, not that its work succeeded.
bool CFrameCommands::Run(uint32_t id) {
    auto it = m_commands.find(id);
    if (it == m_commands.end() || it->second.removed) return false;
    if (!IsCommandRunnable(id, CurrentState())) {
        // The action was evidently drawn from an older state, so it is greyed at once instead of
        // at the next refresh.
        it->second.action->setEnabled(false);
        return false;
    }
    Dispatch(id);
    return true;
}

void CFrameCommands::Dispatch(uint32_t id) {
    auto it = m_commands.find(id);
    // The command is looked up and checked here as well, because a triggered action arrives
    // without passing through Run.
    if (it == m_commands.end() || it->second.removed) return;
    // The state may have changed since the menu was drawn.
    if (!IsCommandRunnable(id, CurrentState())) return;
    // Exit may take the window, and these commands with it.
    const QPointer<CFrameCommands> alive(this);
    (this->*(it->second.handler))(id);
    // A handler may have changed the login, target or panes, so all commands are evaluated again.
    if (alive) UpdateEnables();
}

void CFrameCommands::RemoveCommand(uint32_t id) {
    auto it = m_commands.find(id);
    if (it == m_commands.end()) return;
    // The entry stays in the map because UpdateEnables and others rely on Action finding its id.
    // The mark also keeps menus and toolbars built later from adding the command.
    it->second.removed = true;
    for (QMenu* menu : m_menus) menu->removeAction(it->second.action);
    for (QToolBar* bar : m_toolBars) bar->removeAction(it->second.action);
    // A shortcut action may still be attached to the window itself; disabling it stops its key
    // from firing.
    it->second.action->setEnabled(false);
}

// ---- menus and toolbar ----

void CFrameCommands::FillMenu(QMenu* menu, std::initializer_list<uint32_t> ids) {
    for (uint32_t id : ids) {
        // An id of 0 in the list stands for a separator. RemoveCommand does not take separators
        // away.
        if (id == 0) {
            menu->addSeparator();
            continue;
        }
        const auto it = m_commands.find(id);
        if (it != m_commands.end() && !it->second.removed) menu->addAction(it->second.action);
    }
    // The state is evaluated each time the menu opens, so its entries match the target and login
    // of that moment.
    connect(menu, &QMenu::aboutToShow, this, &CFrameCommands::UpdateEnables);
    // Remembered so that RemoveCommand can take an action out of menus already built.
    m_menus.push_back(menu);
}

QMenu* CFrameCommands::AddMenu(QMenuBar* bar, const char* title, std::initializer_list<uint32_t> ids) {
    QMenu* menu = bar->addMenu(QString::fromUtf8(title));
    FillMenu(menu, ids);
    return menu;
}

void CFrameCommands::BuildMenus(QMenuBar* bar) {
    if (!bar) return;
    AddMenu(bar, "ﾌｧｲﾙ(&F)",
            {ID_FILE_SAVE, 0, ID_FILE_PRINT, ID_FILE_PRINT_PREVIEW, ID_FILE_PRINT_SETUP, 0, ID_APP_EXIT});
    AddMenu(bar, "サーバ(&D)",
            {ID_SERVER_CONNECT, ID_SERVER_RECONNECT, ID_SERVER_DISCONNECT, 0, ID_SERVER_INFO, ID_SERVER_LOGINUSER, 0,
             ID_SERVER_USERLIST, ID_SERVER_IPFILTER});
    AddMenu(bar, "表示(&V)",
            {ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR, 0, ID_VIEW_SYSTEM, ID_VIEW_OUTPUT, 0, ID_VIEW_ITEMS});
    AddMenu(bar, "UPS(&U)",
            {ID_UPS_NEWGROUP, ID_UPS_NEWUPS, 0, ID_UPS_ACKNOWLEDGE, ID_UPS_UNACKNOWLEDGE, 0, ID_UPS_NEWPC, 0,
             ID_UPS_DELETE, ID_UPS_PROPERTIES, 0, ID_UPS_SCHEDULER, ID_UPS_SHUTDOWN, ID_UPS_POWERON, ID_UPS_PING});
    // Built empty and then given a submenu, as the id lists cannot express nesting.
    QMenu* settings = AddMenu(bar, "設定(&S)", {});
    FillMenu(settings->addMenu(QStringLiteral("検索対象")), {ID_SEARCH_COLLECTOR, ID_SEARCH_AGENT});
    AddMenu(bar, "ﾍﾙﾌﾟ(&H)", {ID_HELP_FINDER, 0, ID_APP_ABOUT});

    // The accelerators work anywhere in the window, also for commands that
    // are in no menu.
    if (QWidget* window = m_host.Window())
        for (uint32_t id : {ID_FILE_PRINT, ID_FILE_SAVE, ID_HELP, ID_CONTEXT_HELP, ID_NEXT_PANE, ID_PREV_PANE})
            window->addAction(Action(id));
    UpdateEnables();
}

void CFrameCommands::BuildToolBar(QToolBar* bar) {
    if (!bar) return;
    bar->setIconSize(QSize(24, 24));
    const uint32_t layout[] = {ID_FILE_SAVE,   0, ID_FILE_PRINT,  ID_FILE_PRINT_PREVIEW, 0, ID_UPS_SHUTDOWN,
                               ID_UPS_SCHEDULER, 0, ID_HELP_FINDER, ID_CONTEXT_HELP,       0, ID_APP_ABOUT};
    for (uint32_t id : layout) {
        if (id == 0)
            bar->addSeparator();
        else if (!m_commands[id].removed)
            bar->addAction(Action(id));
    }
    // Registered for the same reason as the menus: a later RemoveCommand has to reach this bar.
    m_toolBars.push_back(bar);
}

// ---- the window's own commands ----

void CFrameCommands::OnFileSave(uint32_t) {
    // The state's printView is only a flag, so the view itself is fetched here and tested again.
    if (CPrintView* view = m_host.ActivePrintView()) view->OnFileSave();
}

void CFrameCommands::OnFilePrint(uint32_t id) {
    // Print and preview share this handler; the view receives true for the preview id.
    if (CPrintView* view = m_host.ActivePrintView()) view->OnFilePrint(id == ID_FILE_PRINT_PREVIEW);
}

void CFrameCommands::OnFilePrintSetup(uint32_t) {
    // The dialog writes accepted settings directly into the printer that AppPrinter returns, so
    // there is nothing to copy back.
    QPageSetupDialog dialog(&AppPrinter(), m_host.Window());
    dialog.exec();
}

void CFrameCommands::OnAppExit(uint32_t) {
    // close() sends a close event, so the window can still decline to exit.
    if (QWidget* window = m_host.Window()) window->close();
}

void CFrameCommands::OnAppAbout(uint32_t) { m_host.ShowAbout(); }

void CFrameCommands::OnHelp(uint32_t) {
    // The help text is stored as UTF-8, while the message box is given CP932.
    m_host.MessageBoxes().ShowMessageBox(plat::Utf8ToCp932(kHelpText), MSGBOX_OK | MSGBOX_ICON_INFORMATION);
}

void CFrameCommands::OnContextHelp(uint32_t) { QWhatsThis::enterWhatsThisMode(); }

void CFrameCommands::OnViewPane(uint32_t id) { m_host.OnViewPane(id); }

void CFrameCommands::OnBar(uint32_t id) { m_host.ToggleBar(id); }

// Moves the keyboard focus to the next or previous visible view, going round at the ends. The
// order is worked out afresh on each call, so it follows panes that were shown, hidden or moved.
void CFrameCommands::OnNextPane(uint32_t id) {
    QWidget* window = m_host.Window();
    if (!window) return;
    // The views that are shown, in reading order of the window.
    std::vector<QWidget*> panes;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        const bool view = qobject_cast<CComptree*>(widget) || qobject_cast<CCodList*>(widget) ||
                          qobject_cast<CViewWithTab*>(widget);
        // isVisible is also false when a parent is hidden, which leaves out the views inside a
        // closed pane.
        if (view && widget->isVisible()) panes.push_back(widget);
    }
    if (panes.empty()) return;
    std::stable_sort(panes.begin(), panes.end(), [window](QWidget* a, QWidget* b) {
        // The views can have different parents, so their corners are compared in window
        // coordinates: by top edge first, then by left edge.
        const QPoint pa = a->mapTo(window, QPoint(0, 0)), pb = b->mapTo(window, QPoint(0, 0));
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    const int count = static_cast<int>(panes.size());
    int current = -1;
    QWidget* focus = QApplication::focusWidget();
    // A view counts as current when it or a widget inside it has the focus; without any focus
    // widget the loop does not run.
    for (int i = 0; i < count && focus; ++i)
        if (panes[static_cast<size_t>(i)] == focus || panes[static_cast<size_t>(i)]->isAncestorOf(focus)) current = i;
    int next = 0;
    // Adding count keeps the remainder from going negative: with three panes, going back from 0
    // gives (0 + 3 - 1) % 3 = 2, and going forward from 2 gives 0. With no current pane both
    // directions start at the first.
    if (current >= 0) next = id == ID_PREV_PANE ? (current + count - 1) % count : (current + 1) % count;
    QWidget* pane = panes[static_cast<size_t>(next)];
    QWidget* target = pane->focusProxy() ? pane->focusProxy() : pane;
    // A plain container takes no focus itself, so the next widget in the focus chain is used,
    // provided it lies inside this pane; otherwise the focus would land in a different view.
    if (pane->focusPolicy() == Qt::NoFocus && !pane->focusProxy())
        if (QWidget* child = pane->nextInFocusChain(); child && pane->isAncestorOf(child)) target = child;
    target->setFocus(Qt::OtherFocusReason);
}

void CFrameCommands::OnServerConnect(uint32_t) { m_host.OnServerConnect(); }

void CFrameCommands::OnServerDisconnect(uint32_t) { m_host.OnServerDisconnect(); }

void CFrameCommands::OnServerReconnect(uint32_t) { m_host.OnServerReconnect(); }
