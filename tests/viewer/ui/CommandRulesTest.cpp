// When the main window's commands are enabled: the rule table over the
// window's state, the target node's kind, capabilities and acknowledgement,
// and the user; and how the actions follow it.
#include "viewer/document/VelmoDoc.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

#include <set>
#include <string>
#include <vector>

#include "FrameHostRecorder.h"
#include "UiTestKit.h"
#include "common/AgentKinds.h"
#include "common/StatusBits.h"
#include "peers/FakeCollector.h"
#include "peers/ViewerHome.h"
#include "viewer/ui/CommandIds.h"
#include "viewer/ui/CommandRules.h"
#include "viewer/ui/FrameCommands.h"
#include "viewer/ui/PrintView.h"

using uitest::FrameHostRecorder;
using uitest::NodeTree;

namespace {

using Ids = std::set<uint32_t>;

// Enabled whatever the state.
const Ids kAlways = {ID_FILE_PRINT_SETUP, ID_APP_EXIT,       ID_APP_ABOUT,        ID_HELP_FINDER,
                     ID_CONTEXT_HELP,     ID_HELP,           ID_DEFAULT_HELP,     ID_NEXT_PANE,
                     ID_PREV_PANE,        ID_VIEW_TOOLBAR,   ID_VIEW_STATUS_BAR,  ID_VIEW_SYSTEM,
                     ID_VIEW_OUTPUT,      ID_SERVER_CONNECT, ID_TREE_DELETE,      ID_SEARCH_COLLECTOR};
// Enabled when logged in, for every user.
const Ids kOnline = {ID_VIEW_ITEMS,       ID_SERVER_DISCONNECT, ID_SERVER_RECONNECT,
                     ID_SERVER_LOGINUSER, ID_SERVER_INFO,       ID_SEARCH_AGENT};
// ... while a list view that prints and saves is active.
const Ids kFile = {ID_FILE_SAVE, ID_FILE_PRINT, ID_FILE_PRINT_PREVIEW};
// ... and for the administrator only.
const Ids kAdmin = {ID_SERVER_USERLIST, ID_SERVER_IPFILTER};

// A union of sets: an id given in several parts counts once, so overlapping groups of commands can
// be joined freely.
Ids Join(std::initializer_list<Ids> parts) {
    Ids all;
    for (const Ids& part : parts) all.insert(part.begin(), part.end());
    return all;
}

// The ids come from the command object itself, so a newly registered command is put to the rule
// table without a change here. An expected id that isn't registered can't show up in the result
// and fails its row.
std::vector<uint32_t> AllIds() {
    FrameHostRecorder host;
    CFrameCommands commands(host);
    return commands.CommandIds();
}

// Asks the rule function directly, without going through any action, so the result depends on
// nothing but the given state.
Ids Enabled(const CommandState& state) {
    Ids ids;
    for (uint32_t id : AllIds())
        if (IsCommandEnabled(id, state)) ids.insert(id);
    return ids;
}

std::string Names(const Ids& ids) {
    std::string text;
    for (uint32_t id : ids) text += std::to_string(id) + " ";
    return text;
}

constexpr uint32_t SCHED = CAP_SCHEDULE, SHUT = CAP_SHUTDOWN, PING = CAP_PING, ON = CAP_POWER_ON;

// Builds a small tree whose nodes differ in kind, capabilities and flags, then compares the full
// set of enabled commands for each state. The nodes are shared by several rows, so changing one
// node's capabilities can change the expectation of its group's row too.
TEST(CommandRules, TableOverStateTargetAndUser) {
    NodeTree t;
    CTreeNode* g1 = t.Group(&t.root, 0x01000002, "G1");
    CTreeNode* u1 = t.Ups(g1, 0x02000001, "U1");
    // Everything but ON, so that the rows for U1 and for its group G1 both show power-on staying
    // off while the scheduler, shutdown and monitor commands are on.
    u1->SetCapabilities(SCHED | SHUT | PING | CAP_MONITOR);
    u1->SetFlags(MON_ABNORMAL);  // an event not yet acknowledged
    CTreeNode* g2 = t.Group(&t.root, 0x01000003, "G2");
    CTreeNode* u2 = t.Ups(g2, 0x02000002, "U2");
    // CAP_MONITOR is left out on purpose of the row for U2: ID_UPS_MONITOR is still expected
    // there, with ON and CAP_WEB alone.
    u2->SetCapabilities(ON | CAP_WEB);
    u2->SetFlags(MON_ACKNOWLEDGED);
    CTreeNode* pingOnly = t.Group(&t.root, 0x01000004, "G3");
    t.Ups(pingOnly, 0x02000003, "U3")->SetCapabilities(PING);
    // The capabilities of a nested group's UPS don't count for the outer group.
    CTreeNode* outer = t.Group(&t.root, 0x01000005, "G4");
    CTreeNode* inner = t.Group(outer, 0x01000006, "G5");
    t.Ups(inner, 0x02000004, "U4")->SetCapabilities(SHUT | SCHED | ON);
    CTreeNode* pc = t.Pc(u1, 0x03000001, "PC1");
    // With SHUT alone a device offers shutdown, as well as delete and properties, which need no
    // capability.
    pc->SetCapabilities(SHUT);

    // kFile is in neither set, since it depends on the active list view and not on the user; the
    // one row that needs it adds it.
    const Ids user = Join({kAlways, kOnline});
    const Ids admin = Join({kAlways, kOnline, kAdmin});
    struct Row {
        const char* label;
        // The values are, in order: a document exists, it is logged in, the user's number (1 is
        // the administrator), the target node, and whether a list view that prints and saves is
        // active.
        CommandState state;
        Ids enabled;
    };
    // The stale target row uses user 1, yet no administrator command is expected: those need the
    // login as well. ID_UPS_NEWPC remains because it follows the target's kind alone. Among the
    // targets, a new group is offered on the root only, a new UPS on the root and on groups, and
    // delete on every target but the root.
    const Row rows[] = {
        {"no document", {false, false, 0, nullptr, false}, kAlways},
        {"logged out, a list view active", {true, false, 0, nullptr, true}, kAlways},
        {"logged in, a list view active", {true, true, 2, nullptr, true}, Join({user, kFile})},
        {"logged out with a stale UPS target", {true, false, 1, u1, false}, Join({kAlways, {ID_UPS_NEWPC}})},
        {"administrator, no target", {true, true, 1, nullptr, false}, admin},
        {"user 2, no target", {true, true, 2, nullptr, false}, user},
        {"administrator on the root", {true, true, 1, &t.root, false},
         Join({admin, {ID_UPS_NEWGROUP, ID_UPS_NEWUPS, ID_UPS_PROPERTIES}})},
        {"user on a group with a UPS that can do all but power-on", {true, true, 2, g1, false},
         Join({user, {ID_UPS_NEWUPS, ID_UPS_DELETE, ID_UPS_PROPERTIES, ID_UPS_SCHEDULER, ID_UPS_SHUTDOWN,
                      ID_UPS_MONITOR}})},
        {"a group whose UPS only pings: ping stays off on groups", {true, true, 2, pingOnly, false},
         Join({user, {ID_UPS_NEWUPS, ID_UPS_DELETE, ID_UPS_PROPERTIES}})},
        {"a group whose only UPS is in a subgroup", {true, true, 2, outer, false},
         Join({user, {ID_UPS_NEWUPS, ID_UPS_DELETE, ID_UPS_PROPERTIES}})},
        {"an unacknowledged UPS", {true, true, 2, u1, false},
         Join({user, {ID_UPS_NEWPC, ID_UPS_DELETE, ID_UPS_PROPERTIES, ID_UPS_ACKNOWLEDGE, ID_UPS_SCHEDULER,
                      ID_UPS_SHUTDOWN, ID_UPS_PING, ID_UPS_MONITOR}})},
        {"an acknowledged UPS with power-on and a web page", {true, true, 1, u2, false},
         Join({admin, {ID_UPS_NEWPC, ID_UPS_DELETE, ID_UPS_PROPERTIES, ID_UPS_UNACKNOWLEDGE, ID_UPS_POWERON,
                       ID_UPS_MONITOR}})},
        {"a device", {true, true, 2, pc, false},
         Join({user, {ID_UPS_DELETE, ID_UPS_PROPERTIES, ID_UPS_SHUTDOWN}})},
    };
    for (const Row& row : rows) {
        const Ids got = Enabled(row.state);
        // Whole sets are compared, so a command that is wrongly on fails the row just as one that
        // is missing. Names turns both sets into ids for the message.
        EXPECT_EQ(got, row.enabled) << row.label << "\n got:      " << Names(got) << "\n expected: " << Names(row.enabled);
    }
}

// The enabled rule looks at whether the node is already acknowledged, the runnable rule does not.
// A command begun on an unacknowledged UPS can thus go on after the node has changed, while login
// and node kind still count.
TEST(CommandRules, AnAcknowledgementThatCameMeanwhileStillLetsTheCommandRunForItsReload) {
    NodeTree t;
    CTreeNode* ups = t.Ups(&t.root, 0x02000001, "U1");
    ups->SetFlags(MON_ACKNOWLEDGED);
    const CommandState state{true, true, 2, ups, false};
    EXPECT_FALSE(IsCommandEnabled(ID_UPS_ACKNOWLEDGE, state));
    EXPECT_TRUE(IsCommandRunnable(ID_UPS_ACKNOWLEDGE, state));
    EXPECT_TRUE(IsCommandRunnable(ID_UPS_UNACKNOWLEDGE, state));
    // Every other rule is checked again as it stands.
    EXPECT_FALSE(IsCommandRunnable(ID_UPS_SHUTDOWN, state));
    EXPECT_FALSE(IsCommandRunnable(ID_UPS_ACKNOWLEDGE, CommandState{true, false, 2, ups, false}));
    // The root is no UPS, so relaxing the acknowledgement check doesn't open the command to other
    // kinds of node.
    EXPECT_FALSE(IsCommandRunnable(ID_UPS_ACKNOWLEDGE, CommandState{true, true, 2, &t.root, false}));
}

// ---- the actions ----

class PrintRecorder : public CPrintView {
public:
    using CPrintView::CPrintView;
    // The overrides only note which call arrived, so the tests can check the routing of the file
    // commands without a file dialog or a printer.
    void OnFileSave() override { calls.push_back("save"); }
    void OnFilePrint(bool preview) override { calls.push_back(preview ? "preview" : "print"); }
    std::vector<std::string> calls;
};

// Separators are left out, so the expected lists fix the order of the items but not how they are
// grouped.
std::vector<std::string> MenuTexts(QMenu* menu) {
    std::vector<std::string> texts;
    for (QAction* action : menu->actions())
        if (!action->isSeparator()) texts.push_back(action->text().toStdString());
    return texts;
}

// The menus are reached by their position in the bar: 1 is the server menu, 3 the UPS menu and 4
// the settings. A menu inserted before them shifts these indexes as well as the list of titles.
TEST(FrameCommands, MenusHoldTheirCommandsInOrderAndTheToolbarItsButtons) {
    FrameHostRecorder host;
    CFrameCommands commands(host);
    QMenuBar bar;
    QToolBar tools;
    commands.BuildMenus(&bar);
    commands.BuildToolBar(&tools);

    std::vector<std::string> titles;
    for (QAction* menu : bar.actions()) titles.push_back(menu->text().toStdString());
    EXPECT_EQ(titles, (std::vector<std::string>{"ﾌｧｲﾙ(&F)", "サーバ(&D)", "表示(&V)", "UPS(&U)", "設定(&S)", "ﾍﾙﾌﾟ(&H)"}));
    EXPECT_EQ(MenuTexts(bar.actions()[1]->menu()),
              (std::vector<std::string>{"接続(&C)...", "再接続(&R)...", "切断(&D)", "サーバ情報(&I)", "ﾛｸﾞｲﾝﾕｰｻﾞ(&U)...",
                                        "ユーザ一覧(&L)...", "IPｱﾄﾞﾚｽﾌｨﾙﾀ(&F)..."}));
    EXPECT_EQ(MenuTexts(bar.actions()[3]->menu()),
              (std::vector<std::string>{"新しいグループ(&G)...", "新しいUPS(&U)...", "確認済みにする(&A)...",
                                        "未確認にする(&N)...", "新しい機器(&E)...", "削除(&D)...", "プロパティ(&P)...",
                                        "スケジューラ設定(&S)...", "シャットダウン(&O)...", "電源投入(&W)", "ping(&I)"}));
    QMenu* search = bar.actions()[4]->menu()->actions().value(0)->menu();
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->title().toStdString(), "検索対象");
    EXPECT_EQ(MenuTexts(search), (std::vector<std::string>{"データ収集(&D)...", "UPSｴｰｼﾞｪﾝﾄ(&U)..."}));

    std::vector<std::string> buttons;
    // Separators become "|" here, unlike in MenuTexts, so the grouping of the buttons is checked
    // along with their order.
    for (QAction* action : tools.actions())
        buttons.push_back(action->isSeparator() ? "|" : action->objectName().toStdString());
    EXPECT_EQ(buttons, (std::vector<std::string>{"a57603", "|", "a57607", "a57609", "|", "a32783", "a32780", "|",
                                                 "a57667", "a57669", "|", "a57664"}));
    for (QAction* action : tools.actions()) {
        if (!action->isSeparator()) {
            EXPECT_FALSE(action->icon().isNull()) << action->objectName().toStdString();
        }
    }

    EXPECT_EQ(commands.Action(ID_FILE_PRINT)->shortcut(), QKeySequence(QStringLiteral("Ctrl+P")));
    EXPECT_EQ(commands.Action(ID_FILE_SAVE)->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
    EXPECT_EQ(commands.Action(ID_HELP)->shortcut(), QKeySequence(QStringLiteral("F1")));
    EXPECT_EQ(commands.Action(ID_CONTEXT_HELP)->shortcut(), QKeySequence(QStringLiteral("Shift+F1")));
    EXPECT_EQ(commands.Action(ID_NEXT_PANE)->shortcut(), QKeySequence(QStringLiteral("F6")));
    EXPECT_EQ(commands.Action(ID_PREV_PANE)->shortcut(), QKeySequence(QStringLiteral("Shift+F6")));
    // The accelerators without a menu item still reach the window.
    EXPECT_TRUE(host.window.actions().contains(commands.Action(ID_NEXT_PANE)));

    // Without ping command lines the item goes; the command can't run.
    commands.RemoveCommand(ID_UPS_PING);
    // Ping was the last item of this menu, so once it is removed the power-on item before it must
    // be the last.
    EXPECT_EQ(MenuTexts(bar.actions()[3]->menu()).back(), "電源投入(&W)");
    EXPECT_FALSE(commands.Run(ID_UPS_PING));
}

// Follows one command object through changing window states: no state yet, no document, a document
// logged out, logged in with a list view, and the view gone again. The recorders show which calls
// got through.
TEST(FrameCommands, ActionsFollowTheWindowAndRunOnlyWhenTheirRuleHolds) {
    FrameHostRecorder host;
    CFrameCommands commands(host);
    host.commands = &commands;
    EXPECT_FALSE(commands.IsEnabled(ID_SERVER_CONNECT)) << "nothing runs before the window's state is known";
    // Enabled and checked states are taken over from the host only on a call like this; a changed
    // host field shows on the actions after the next one.
    commands.UpdateEnables();
    EXPECT_FALSE(commands.IsEnabled(ID_FILE_PRINT));
    EXPECT_TRUE(commands.IsEnabled(ID_SERVER_CONNECT));
    EXPECT_FALSE(commands.IsEnabled(ID_UPS_PROPERTIES));
    EXPECT_TRUE(commands.Action(ID_VIEW_SYSTEM)->isChecked());
    EXPECT_FALSE(commands.Action(ID_VIEW_OUTPUT)->isChecked());
    EXPECT_TRUE(commands.Action(ID_VIEW_TOOLBAR)->isChecked());
    EXPECT_FALSE(commands.Action(ID_VIEW_STATUS_BAR)->isChecked());

    // A list view becomes active; the window shows the other pane and the
    // status bar. Its document isn't logged in: nothing to save or print,
    // nothing to disconnect from.
    testpeers::FakeCollector collector({[](testpeers::FakeConnection& c) {
        // The handler answers a single logon, and only if a frame really came. It then waits for
        // the peer to close, so that the connection stays up while the test uses the logged in
        // document.
        const std::vector<uint8_t> logon = c.ReadFrame();
        if (!logon.empty()) c.Send(testpeers::ReplyFrame(logon, 0, {1, 1, 2}));
        c.WaitPeerClosed(20000);
    }});
    viewertest::ViewerHome home;
    // The collector's port is known only once it exists, so the profile is written after it and
    // before the document that is built from the profile.
    home.Write("velmo.ini", "[KELDA]\nport=" + std::to_string(collector.Port()) + "\n");
    CVelmoDoc doc{CViewerProfile(home.File("velmo.ini"))};
    host.doc = &doc;
    // Declared after host and doc, the view is destroyed before both. That order matters because
    // it refers to them and is given the host's window as parent, and a parent left with the child
    // would delete an object on the stack.
    PrintRecorder view(doc, host, &host.window);
    host.printView = &view;
    host.outputPane = true;
    host.statusBar = true;
    commands.UpdateEnables();
    EXPECT_TRUE(commands.Action(ID_VIEW_OUTPUT)->isChecked());
    EXPECT_TRUE(commands.Action(ID_VIEW_STATUS_BAR)->isChecked());
    // A view is set but the login is missing, which must be enough to hold back the file commands.
    // Each id is tried both as an action state and as a run by id.
    for (uint32_t id : {ID_FILE_SAVE, ID_FILE_PRINT, ID_FILE_PRINT_PREVIEW, ID_SERVER_DISCONNECT, ID_SERVER_RECONNECT}) {
        EXPECT_FALSE(commands.IsEnabled(id)) << id;
        EXPECT_FALSE(host.RunCommand(id)) << id;
    }
    EXPECT_TRUE(view.calls.empty());
    EXPECT_TRUE(host.calls.empty());

    // Logged in (to a collector that only answers the logon).
    ASSERT_TRUE(doc.Login("127.0.0.1", "admin", "secret1"));
    // Logging in doesn't enable the actions for this test by itself; the triggers below need this
    // update, since a disabled QAction emits nothing when triggered.
    commands.UpdateEnables();
    EXPECT_FALSE(commands.IsEnabled(ID_UPS_PROPERTIES));
    // Print and preview go through their actions and save goes by id, so both ways in are shown to
    // end at the active view. The preview flag tells the first two apart.
    commands.Action(ID_FILE_PRINT)->trigger();
    commands.Action(ID_FILE_PRINT_PREVIEW)->trigger();
    EXPECT_TRUE(host.RunCommand(ID_FILE_SAVE));
    EXPECT_EQ(view.calls, (std::vector<std::string>{"print", "preview", "save"}));

    // The view goes; commands that are off never reach their handler, also by id.
    host.printView = nullptr;
    // There is no update after the view went, so the action still stands as enabled. The run
    // checks the rule against the state as it is now, refuses, and refreshes the action, which is
    // what the check on ID_FILE_PRINT below relies on.
    EXPECT_FALSE(host.RunCommand(ID_FILE_PRINT));
    EXPECT_FALSE(host.RunCommand(ID_UPS_DELETE));
    // An id that no command has is refused like one that is off, without reaching the window or
    // the view.
    EXPECT_FALSE(host.RunCommand(12345));
    EXPECT_EQ(view.calls.size(), 3u);
    EXPECT_FALSE(commands.IsEnabled(ID_FILE_PRINT)) << "a refused run brings the action up to date";

    // The window's own commands go to the window.
    commands.Action(ID_SERVER_CONNECT)->trigger();
    EXPECT_TRUE(host.RunCommand(ID_SERVER_RECONNECT));
    commands.Action(ID_SERVER_DISCONNECT)->trigger();
    commands.Action(ID_VIEW_SYSTEM)->trigger();
    commands.Action(ID_VIEW_OUTPUT)->trigger();
    commands.Action(ID_VIEW_TOOLBAR)->trigger();
    commands.Action(ID_VIEW_STATUS_BAR)->trigger();
    commands.Action(ID_APP_ABOUT)->trigger();
    // The pane and bar calls carry the command's id, which tells the two panes and the two bars
    // apart. The order is that of the triggers above, whether by action or by id.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"connect", "reconnect", "disconnect", "pane 32771", "pane 32772",
                                                    "bar 59392", "bar 59393", "about"}));
    // The disconnect command above was only recorded by the host, so the document is still logged
    // in. Closing here ends the collector's wait for its peer before the limit runs out.
    doc.Disconnect();
}

}  // namespace
