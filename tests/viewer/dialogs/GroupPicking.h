// Groups for the user dialogs' tests: a small configuration tree, and the
// group selection driven as a user would (click a group in the tree, set
// the two checks, press "追加").
#pragma once

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QTest>
#include <QTreeWidget>

#include <cstdint>
#include <string>
#include <vector>

#include "../ui/UiTestKit.h"
#include "DialogTestKit.h"
#include "viewer/dialogs/NodeTreeCtrl.h"
#include "viewer/dialogs/SelectGroupDlg.h"

namespace dlgtest {

constexpr uint32_t kTokyo = 0x01000002;
constexpr uint32_t kOsaka = 0x01000003;
constexpr uint32_t kBranch = 0x01000004;  // below Tokyo
constexpr uint32_t kTokyoUps = 0x02000001;

// 全体 (root)
//   東京
//     支店
//     UPS-T
//   大阪
struct GroupTree : uitest::NodeTree {
    GroupTree() {
        CTreeNode* tokyo = Group(&root, kTokyo, "東京");
        Group(tokyo, kBranch, "支店");
        Ups(tokyo, kTokyoUps, "UPS-T");
        Group(&root, kOsaka, "大阪");
    }
    NodeRootSource Source() {
        return [this]() -> CTreeNode* { return &root; };
    }
};

inline void ClickTreeNode(CNodeTreeCtrl* tree, uint32_t id) {
    const QModelIndex index = tree->FindItemByNode(id);
    ASSERT_TRUE(index.isValid()) << std::hex << id;
    tree->scrollTo(index);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualRect(index).center());
}

// Sets a check box to the state by clicking it when it differs.
inline void SetCheck(const CVelmoDialog& dialog, int id, bool on) {
    auto* check = Find<QCheckBox>(dialog, id);
    if (check && check->isChecked() != on) Click(check);
}

struct GroupPick {
    uint32_t group;
    bool systemChange;
    bool agentControl;
};

// Adds each group with its checks, then presses OK.
inline void PickGroups(CSelectGroupDlg& dlg, const std::vector<GroupPick>& picks) {
    for (const GroupPick& pick : picks) {
        ClickTreeNode(dlg.Tree(), pick.group);
        SetCheck(dlg, CSelectGroupDlg::IDC_SYSTEM_CHANGE, pick.systemChange);
        SetCheck(dlg, CSelectGroupDlg::IDC_AGENT_CONTROL, pick.agentControl);
        Click(dlg, CSelectGroupDlg::IDC_ADD);
    }
    Click(dlg, CVelmoDialog::IDOK);
}

// The group ids of the selection's list, top to bottom.
inline std::vector<uint32_t> ListedGroups(const CSelectGroupDlg& dlg) {
    std::vector<uint32_t> ids;
    QTreeWidget* list = dlg.GroupList();
    for (int r = 0; r < list->topLevelItemCount(); ++r)
        ids.push_back(list->topLevelItem(r)->data(0, Qt::UserRole).toUInt());
    return ids;
}

inline void ClickListRow(QTreeWidget* list, int row) {
    QTreeWidgetItem* item = list->topLevelItem(row);
    ASSERT_NE(item, nullptr) << row;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(item).center());
}

}  // namespace dlgtest
