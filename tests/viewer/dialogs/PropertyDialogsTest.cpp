// The group and UPS property dialogs and the UPS selection: empty names are
// refused and put back, the access flags only show, and a group's UPS roles
// are chosen among its direct members with the capability the role needs.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStandardItemModel>

#include <functional>
#include <string>
#include <vector>

#include "../ui/UiTestKit.h"
#include "DialogTestKit.h"
#include "ModalAnswer.h"
#include "common/AgentKinds.h"
#include "viewer/dialogs/GroupPropDlg.h"
#include "viewer/dialogs/LimitedTextEdit.h"
#include "viewer/dialogs/SelectUpsDlg.h"
#include "viewer/dialogs/UpsPropDlg.h"

using namespace dlgtest;
using uitest::J;

namespace {

// In these ids the top byte tells the kind of node: 1 for groups, 2 for UPSs, 3 for the PC. The
// low part numbers the nodes within their kind.
constexpr uint32_t kGroup = 0x01000002;
constexpr uint32_t kSubGroup = 0x01000003;
constexpr uint32_t kUpsBoth = 0x02000001;      // schedule and shutdown
constexpr uint32_t kUpsShutdown = 0x02000002;  // shutdown only
constexpr uint32_t kUpsDeep = 0x02000003;      // in the subgroup, schedule
constexpr uint32_t kPc = 0x03000001;

// Root
//   東京 (kGroup)
//     支店 (kSubGroup)
//       深いUPS (kUpsDeep)
//     UPS-A (kUpsBoth)
//       PC-1 (kPc)
//     UPS-B (kUpsShutdown)
struct Tree : uitest::NodeTree {
    Tree() {
        CTreeNode* group = Group(&root, kGroup, "東京");
        CTreeNode* sub = Group(group, kSubGroup, "支店");
        // Has the schedule capability on purpose: when the selection leaves this UPS out, the
        // reason can only be that it sits in the subgroup, not that it lacks a capability.
        Ups(sub, kUpsDeep, "深いUPS")->SetCapabilities(CAP_SCHEDULE);
        CTreeNode* a = Ups(group, kUpsBoth, "UPS-A");
        a->SetCapabilities(CAP_SCHEDULE | CAP_SHUTDOWN);
        Pc(a, kPc, "PC-1");
        Ups(group, kUpsShutdown, "UPS-B")->SetCapabilities(CAP_SHUTDOWN);
    }
    // The returned function holds a pointer to this tree, so the tree has to outlive the dialog
    // and must not be copied or moved. The tests declare it before the dialog.
    NodeRootSource Source() {
        return [this]() -> CTreeNode* { return &root; };
    }
};

std::string Label(const CVelmoDialog& dlg, int id) { return Find<QLabel>(dlg, id)->text().toStdString(); }

std::string Comment(const CVelmoDialog& dlg, int id) {
    return Find<QPlainTextEdit>(dlg, id)->toPlainText().toStdString();
}

bool OkEnabled(const CVelmoDialog& dlg) { return Find(dlg, CVelmoDialog::IDOK)->isEnabled(); }

// An item scrolled out of view has its rectangle outside the viewport and a click there would
// miss, hence scrollTo before visualRect. A failed ASSERT leaves only this function; the calling
// test goes on.
void ClickNode(CNodeTreeCtrl* tree, uint32_t id) {
    const QModelIndex index = tree->FindItemByNode(id);
    ASSERT_TRUE(index.isValid()) << std::hex << id;
    tree->scrollTo(index);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualRect(index).center());
}

// ---- Group properties ----

struct EmptyNameCase {
    // The root is edited in the same dialog as other groups but is called a server there, so its
    // label and message differ.
    uint32_t groupId;
    const char* label;
    const char* message;
};

TEST(GroupPropDlg, AnEmptyNameIsRefusedAndTheOldNameComesBack) {
    const EmptyNameCase cases[] = {
        {ROOT_GROUP_ID, "サーバ名(&S):", "サーバ名を入力してださい。"},
        {kGroup, "グループ名(&G):", "グループ名を入力してださい。"},
    };
    for (const EmptyNameCase& c : cases) {
        Tree tree;
        RecordingMessageBoxes boxes;
        CGroupPropDlg dlg(tree.Source());
        dlg.m_groupId = c.groupId;
        dlg.m_name = J("東京");
        // The stored comment separates lines with CR LF while the editor works with LF alone. The
        // dialog converts both ways: two lines go in, Return and "x" add a third, and all three
        // come back with CR LF.
        dlg.m_comment = J("一行目\r\n二行目");
        ASSERT_TRUE(dlg.Open());
        EXPECT_EQ(Label(dlg, CGroupPropDlg::IDC_NAME_LABEL), c.label);
        EXPECT_EQ(EditText(dlg, CGroupPropDlg::IDC_NAME), "東京");
        EXPECT_EQ(Comment(dlg, CGroupPropDlg::IDC_COMMENT), "一行目\n二行目");

        ClearEdit(dlg, CGroupPropDlg::IDC_NAME);
        Click(dlg, CVelmoDialog::IDOK);
        EXPECT_TRUE(dlg.isVisible()) << c.label;
        EXPECT_EQ(boxes.texts, (std::vector<std::string>{c.message}));
        EXPECT_EQ(EditText(dlg, CGroupPropDlg::IDC_NAME), "東京");

        // A second try with a name goes through.
        ClearEdit(dlg, CGroupPropDlg::IDC_NAME);
        Type(dlg, CGroupPropDlg::IDC_NAME, "大阪");
        auto* comment = Find<QPlainTextEdit>(dlg, CGroupPropDlg::IDC_COMMENT);
        // The caret doesn't start at the end of the text, and the new line has to go after the
        // second one.
        comment->moveCursor(QTextCursor::End);
        QTest::keyClick(comment, Qt::Key_Return);
        Type(comment, "x");
        Click(dlg, CVelmoDialog::IDOK);
        EXPECT_FALSE(dlg.isVisible());
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(dlg.m_name, J("大阪"));
        EXPECT_EQ(dlg.m_comment, J("一行目\r\n二行目\r\nx"));
        // Still one message: the second OK, with a name typed, raised none.
        EXPECT_EQ(boxes.texts.size(), 1u);
    }
}

TEST(GroupPropDlg, TheAccessFlagsOnlyShow) {
    for (const auto& [agent, system] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}}) {
        Tree tree;
        CGroupPropDlg dlg(tree.Source());
        dlg.m_groupId = kGroup;
        dlg.m_name = "g";
        dlg.m_agentControl = agent;
        dlg.m_systemChange = system;
        ASSERT_TRUE(dlg.Open());
        auto* agentCheck = Find<QCheckBox>(dlg, CGroupPropDlg::IDC_AGENT_CONTROL);
        auto* systemCheck = Find<QCheckBox>(dlg, CGroupPropDlg::IDC_SYSTEM_CHANGE);
        EXPECT_EQ(agentCheck->text().toStdString(), "UPSｴｰｼﾞｪﾝﾄ操作");
        EXPECT_EQ(systemCheck->text().toStdString(), "システム変更");
        EXPECT_EQ(agentCheck->isChecked(), agent != 0);
        EXPECT_EQ(systemCheck->isChecked(), system != 0);
        Click(agentCheck);
        Click(systemCheck);
        // Key events reach a check box as they would for a user only if it has the focus; Space is
        // the key that normally toggles it.
        systemCheck->setFocus();
        QTest::keyClick(systemCheck, Qt::Key_Space);
        EXPECT_EQ(agentCheck->isChecked(), agent != 0);
        EXPECT_EQ(systemCheck->isChecked(), system != 0);
        Click(dlg, CVelmoDialog::IDOK);
        // OK hands the flags back with the values they were given, so a caller may store the whole
        // set without changing the access rights.
        EXPECT_EQ(dlg.m_agentControl, agent);
        EXPECT_EQ(dlg.m_systemChange, system);
    }
}

struct RoleCase {
    const char* label;
    int button;
    uint32_t pick;      // the node clicked in the selection
    bool answerOk;      // how the selection is closed
    const char* title;  // the selection's title
    uint32_t master;    // afterwards
    const char* masterName;
    uint32_t last;
    const char* lastName;
};

TEST(GroupPropDlg, TheUpsRolesAreChosenThroughTheSelection) {
    // Each case starts with no master UPS and with UPS-B as the last to shut down. The cases give
    // the expected state of both roles, so a change of one that spills over to the other is
    // noticed.
    const RoleCase cases[] = {
        {"master", CGroupPropDlg::IDC_MASTER_CHANGE, kUpsBoth, true, "マスター管理UPS選択", kUpsBoth, "UPS-A",
         kUpsShutdown, "UPS-B"},
        {"master cancelled", CGroupPropDlg::IDC_MASTER_CHANGE, kUpsBoth, false, "マスター管理UPS選択", 0, "",
         kUpsShutdown, "UPS-B"},
        // UPS-B can't keep a schedule: OK stays disabled.
        {"master refused", CGroupPropDlg::IDC_MASTER_CHANGE, kUpsShutdown, true, "マスター管理UPS選択", 0, "",
         kUpsShutdown, "UPS-B"},
        {"last", CGroupPropDlg::IDC_LAST_SHUTDOWN_CHANGE, kUpsBoth, true, "最終シャットダウンUPS選択", 0, "",
         kUpsBoth, "UPS-A"},
        {"last cancelled", CGroupPropDlg::IDC_LAST_SHUTDOWN_CHANGE, kUpsBoth, false, "最終シャットダウンUPS選択", 0,
         "", kUpsShutdown, "UPS-B"},
    };
    for (const RoleCase& c : cases) {
        Tree tree;
        CGroupPropDlg dlg(tree.Source());
        dlg.m_groupId = kGroup;
        dlg.m_name = J("東京");
        dlg.m_lastShutdownUpsId = kUpsShutdown;
        dlg.m_lastShutdownUpsName = "UPS-B";
        ASSERT_TRUE(dlg.Open());
        EXPECT_EQ(Label(dlg, CGroupPropDlg::IDC_LAST_SHUTDOWN_UPS), "UPS-B");
        // What was typed before the selection survives it.
        ClearEdit(dlg, CGroupPropDlg::IDC_NAME);
        Type(dlg, CGroupPropDlg::IDC_NAME, "new");
        std::string title;
        bool opened = false;
        // Has to be set up before the click: the selection runs modally inside the button's
        // handler, so Click returns only when it has closed again.
        OnNextModal([&](CVelmoDialog& select) {
            auto* selection = qobject_cast<CSelectUpsDlg*>(&select);
            ASSERT_NE(selection, nullptr);
            // The ASSERT above leaves just this function, not the test. The flag tells the test
            // body that the selection really came up and was of the expected class.
            opened = true;
            title = Label(select, CSelectUpsDlg::IDC_TITLE);
            ClickNode(selection->Tree(), c.pick);
            Click(select, c.answerOk ? CVelmoDialog::IDOK : CVelmoDialog::IDCANCEL);
        });
        Click(dlg, c.button);
        EXPECT_TRUE(opened) << c.label;
        EXPECT_EQ(title, c.title) << c.label;
        // The roles are checked while the property dialog is still open, so the choice is taken
        // over when the selection closes and not first on the OK of this dialog.
        EXPECT_EQ(dlg.m_masterUpsId, c.master) << c.label;
        EXPECT_EQ(dlg.m_masterUpsName, c.masterName) << c.label;
        EXPECT_EQ(Label(dlg, CGroupPropDlg::IDC_MASTER_UPS), c.masterName) << c.label;
        EXPECT_EQ(dlg.m_lastShutdownUpsId, c.last) << c.label;
        EXPECT_EQ(Label(dlg, CGroupPropDlg::IDC_LAST_SHUTDOWN_UPS), c.lastName) << c.label;
        EXPECT_EQ(EditText(dlg, CGroupPropDlg::IDC_NAME), "new") << c.label;
        Click(dlg, CVelmoDialog::IDOK);
        EXPECT_EQ(dlg.m_name, "new");
        EXPECT_EQ(dlg.m_lastShutdownUpsName, c.lastName) << c.label;
    }
}

// ---- UPS selection ----

std::vector<uint32_t> Shown(const CNodeTreeCtrl* tree, uint32_t id) { return tree->GetChildNodes(id); }

TEST(SelectUpsDlg, OffersOnlyTheGroupsDirectMembers) {
    Tree tree;
    CSelectUpsDlg dlg(tree.Source());
    dlg.m_groupId = kGroup;
    dlg.m_requiredMask = CAP_SCHEDULE;
    dlg.m_title = J("選んでください");
    ASSERT_TRUE(dlg.Open());
    EXPECT_EQ(Label(dlg, CSelectUpsDlg::IDC_TITLE), "選んでください");
    CNodeTreeCtrl* view = dlg.Tree();
    ASSERT_EQ(view->GetModel()->rowCount(), 1);
    EXPECT_EQ(view->GetItemNode(view->GetModel()->item(0)->index()), kGroup);
    // UPS-B is listed although it lacks the required schedule capability. The mask doesn't filter
    // the tree; it decides whether OK is enabled for the selected node.
    EXPECT_EQ(Shown(view, kGroup), (std::vector<uint32_t>{kSubGroup, kUpsBoth, kUpsShutdown}));
    // The subgroup and the UPS are shown without what is below them, so neither the UPS in the
    // subgroup nor the PC can be reached.
    EXPECT_TRUE(Shown(view, kSubGroup).empty());
    EXPECT_TRUE(Shown(view, kUpsBoth).empty());
    EXPECT_FALSE(view->FindItemByNode(kUpsDeep).isValid());
    EXPECT_FALSE(view->FindItemByNode(kPc).isValid());
    // Without a preselection the group is selected and OK is off.
    EXPECT_EQ(view->GetSelectedNode(), kGroup);
    EXPECT_FALSE(OkEnabled(dlg));
}

struct SelectCase {
    uint32_t mask;
    // Put into m_upsId before the dialog opens; 0 means no earlier choice.
    uint32_t preselected;
    uint32_t selectedAtStart;
    bool okAtStart;
    std::vector<std::pair<uint32_t, bool>> clicks;  // node, OK enabled afterwards
    uint32_t chosen;                                // m_upsId after the clicks
};

TEST(SelectUpsDlg, OkOnlyWithTheRequiredCapability) {
    // UPS-A has both capabilities, UPS-B just shutdown, and groups have none that count here. In
    // the first case the clicks go to UPS-B, the subgroup and UPS-A, so OK turns off, stays off
    // and comes on again.
    const SelectCase cases[] = {
        {CAP_SCHEDULE, kUpsBoth, kUpsBoth, true, {{kUpsShutdown, false}, {kSubGroup, false}, {kUpsBoth, true}}, kUpsBoth},
        {CAP_SCHEDULE, kUpsShutdown, kUpsShutdown, false, {{kGroup, false}}, kUpsShutdown},
        {CAP_SHUTDOWN, kUpsShutdown, kUpsShutdown, true, {{kUpsBoth, true}}, kUpsBoth},
        // A previous choice stays stored while OK is off.
        {CAP_SHUTDOWN, 0, kGroup, false, {{kUpsBoth, true}, {kSubGroup, false}}, kUpsBoth},
        // A preselection that isn't a direct member selects the group.
        {CAP_SCHEDULE, kUpsDeep, kGroup, false, {}, kUpsDeep},
    };
    for (const SelectCase& c : cases) {
        Tree tree;
        CSelectUpsDlg dlg(tree.Source());
        dlg.m_groupId = kGroup;
        dlg.m_requiredMask = c.mask;
        dlg.m_upsId = c.preselected;
        ASSERT_TRUE(dlg.Open());
        EXPECT_EQ(dlg.Tree()->GetSelectedNode(), c.selectedAtStart) << std::hex << c.preselected;
        EXPECT_EQ(OkEnabled(dlg), c.okAtStart) << std::hex << c.preselected;
        EXPECT_EQ(dlg.focusWidget(), dlg.Tree());
        for (const auto& [node, ok] : c.clicks) {
            ClickNode(dlg.Tree(), node);
            EXPECT_EQ(OkEnabled(dlg), ok) << std::hex << node;
        }
        // A click changes m_upsId only if it selects a node that enables OK. In the fourth case
        // UPS-A is stored and the click on the subgroup leaves it. In the last one the value given
        // at the start remains, although the group is what is selected. A caller should therefore
        // read it only after the dialog was accepted.
        EXPECT_EQ(dlg.m_upsId, c.chosen);
        Click(dlg, CVelmoDialog::IDOK);
        // Clicking OK closes the dialog only if OK was enabled last: after the final click or, in
        // a case without clicks, at the start.
        EXPECT_EQ(dlg.isVisible(), !(c.clicks.empty() ? c.okAtStart : c.clicks.back().second));
        // Closes the dialogs that OK couldn't.
        dlg.reject();
    }
}

// ---- UPS properties ----

TEST(UpsPropDlg, ShowsTheEntryAndRefusesAnEmptyName) {
    RecordingMessageBoxes boxes;
    CUpsPropDlg dlg;
    dlg.m_name = J("本社UPS");
    dlg.m_comment = J("説明");
    dlg.m_model = "BX-1500";
    dlg.m_hostName = "ups1.example";
    dlg.m_address = "127.0.0.5";
    dlg.m_agentTypeName = J("UPSMAN");
    dlg.m_port = "5769";
    ASSERT_TRUE(dlg.Open());
    EXPECT_EQ(EditText(dlg, CUpsPropDlg::IDC_NAME), "本社UPS");
    EXPECT_EQ(Comment(dlg, CUpsPropDlg::IDC_COMMENT), "説明");
    EXPECT_EQ(Label(dlg, CUpsPropDlg::IDC_MODEL), "BX-1500");
    EXPECT_EQ(Label(dlg, CUpsPropDlg::IDC_HOST_NAME), "ups1.example");
    EXPECT_EQ(Label(dlg, CUpsPropDlg::IDC_ADDRESS), "127.0.0.5");
    EXPECT_EQ(Label(dlg, CUpsPropDlg::IDC_AGENT_TYPE), "UPSMAN");
    EXPECT_EQ(Label(dlg, CUpsPropDlg::IDC_PORT), "5769");

    ClearEdit(dlg, CUpsPropDlg::IDC_NAME);
    Click(dlg, CVelmoDialog::IDOK);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(boxes.texts, (std::vector<std::string>{"UPS名を入力してださい。"}));
    EXPECT_EQ(EditText(dlg, CUpsPropDlg::IDC_NAME), "本社UPS");

    // The name limit counts Shift_JIS bytes: 31 two-byte characters fit, a 32nd doesn't.
    ClearEdit(dlg, CUpsPropDlg::IDC_NAME);
    std::string wide;
    for (int i = 0; i < 32; ++i) wide += "あ";
    Type(dlg, CUpsPropDlg::IDC_NAME, wide);
    Click(dlg, CVelmoDialog::IDOK);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.m_name.size(), 62u);
    EXPECT_EQ(dlg.m_comment, J("説明"));
}

}  // namespace
