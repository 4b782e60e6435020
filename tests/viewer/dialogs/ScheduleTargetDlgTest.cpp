// The schedule target dialog and the unsupported-agents list it shows first:
// which UPS of the group are offered, which one is preselected, and how a
// Cancel of the list or a group without schedules ends the dialog.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QListWidget>

#include <string>
#include <vector>

#include "DialogTestKit.h"
#include "ModalAnswers.h"
#include "common/AgentKinds.h"
#include "platform/Cp932.h"
#include "viewer/dialogs/ScheduleTargetDlg.h"
#include "viewer/dialogs/UnsupportedAgentDlg.h"
#include "viewer/document/TreeNode.h"

using namespace dlgtest;

namespace {

// Each test builds a small tree in a Group, points the dialog's m_group at it and reads back the
// combo box, the result code and m_upsId. The list of unsupported units runs as a modal dialog
// inside Open(), so its answer has to be scripted in ModalAnswers before that call.
// RecordingMessageBoxes captures the message texts, so a test can demand one exact message or
// none. The schedule bit in a unit's capabilities decides whether it lands in the combo box or in
// the list.
constexpr uint32_t kNoTarget = 62520;

// Node names are handed over in CP932, while the widget texts are compared as UTF-8. ASCII names
// are the same bytes in both, which is why some literals go in without this call.
std::string Sjis(const std::string& utf8) { return plat::Utf8ToCp932(utf8); }

struct UpsSpec {
    const char* name;  // UTF-8
    uint32_t caps;
};

// A group with UPS units (ids 0x02000001 on) and a PC-less UPS tree.
class Group {
public:
    // Ids follow the order of the units: the first gets 0x02000001, the third 0x02000003. The
    // tests rely on this when they expect a certain m_upsId, so reordering a unit list changes the
    // expected ids.
    explicit Group(const std::vector<UpsSpec>& units) {
        uint32_t n = 1;
        for (const UpsSpec& u : units) {
            auto* ups = new CUpsNode(0, 0x02000000u | n++, 0);
            ups->SetDisplayName(Sjis(u.name));
            ups->SetCapabilities(u.caps);
            EXPECT_TRUE(group.AddChild(ups));
        }
        // A subgroup is no UPS of this group.
        auto* sub = new CGroupNode(0x01000009u, 0, 0);
        sub->SetDisplayName("sub");
        EXPECT_TRUE(group.AddChild(sub));
    }
    // The dialog gets a plain pointer to this member. The tests declare the Group before the
    // dialog, so it is destroyed after it.
    CGroupNode group{0x01000002u, 0, 0};
};

// A missing combo box gives an empty vector, so the comparison fails in the test instead of
// crashing it.
std::vector<std::string> ComboTexts(QComboBox* combo) {
    std::vector<std::string> texts;
    for (int i = 0; combo && i < combo->count(); ++i) texts.push_back(combo->itemText(i).toStdString());
    return texts;
}

std::vector<std::string> ListTexts(QListWidget* list) {
    std::vector<std::string> texts;
    for (int i = 0; list && i < list->count(); ++i) texts.push_back(list->item(i)->text().toStdString());
    return texts;
}

// S and N both hold CAP_SHUTDOWN, so it is the missing CAP_SCHEDULE that puts a unit with N into
// the unsupported list.
constexpr uint32_t S = CAP_SCHEDULE | CAP_SHUTDOWN;
constexpr uint32_t N = CAP_SHUTDOWN | CAP_PING;

TEST(ScheduleTargetDlg, AllSupportedPreselectsTheMasterAndReturnsTheChosenId) {
    Group g({{"南棟UPS", S}, {"north", S}, {"east", S}});
    RecordingMessageBoxes boxes;
    ModalAnswers modal;
    CScheduleTargetDlg dlg;
    dlg.m_group = &g.group;
    dlg.m_masterName = "north";
    ASSERT_TRUE(dlg.Open());
    auto* combo = Find<QComboBox>(dlg, CScheduleTargetDlg::IDC_UPS);
    ASSERT_NE(combo, nullptr);
    EXPECT_FALSE(combo->isEditable());
    EXPECT_EQ(ComboTexts(combo), (std::vector<std::string>{"南棟UPS", "north", "east"}));
    // The master is the second unit, so this can't pass by merely opening on the first entry.
    EXPECT_EQ(combo->currentText().toStdString(), "north");
    EXPECT_TRUE(modal.seen.empty()) << "no unsupported-agents list";
    EXPECT_TRUE(boxes.texts.empty());

    // Row 2 is "east", the third unit, hence 0x02000003 below. Choosing a row other than the
    // master's shows that the id comes from the selection and not from m_masterName.
    combo->setCurrentIndex(2);
    Click(dlg, CVelmoDialog::IDOK);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.m_upsId, 0x02000003u);
}

TEST(ScheduleTargetDlg, AMasterNotOfferedOpensOnTheFirstEntry) {
    // The master is a UPS without a schedule, or no UPS of the group at all.
    for (const char* master : {"old", "elsewhere", ""}) {
        SCOPED_TRACE(master);
        Group g({{"old", N}, {"a", S}, {"b", S}});
        ModalAnswers modal;
        // "old" has no schedule, so the list comes up in each pass and needs its OK, whatever the
        // master's name is.
        modal.Then("CUnsupportedAgentDlg", PressOk);
        CScheduleTargetDlg dlg;
        dlg.m_group = &g.group;
        dlg.m_masterName = master;
        ASSERT_TRUE(dlg.Open());
        EXPECT_EQ(Find<QComboBox>(dlg, CScheduleTargetDlg::IDC_UPS)->currentText().toStdString(), "a");
        Click(dlg, CVelmoDialog::IDOK);
        // "a" is row 0 of the combo box but the second unit of the group. The id therefore has to
        // come from the node, not from the row number.
        EXPECT_EQ(dlg.m_upsId, 0x02000002u);
    }
}

TEST(ScheduleTargetDlg, UnsupportedUnitsAreListedSortedFirstAndTheirCancelEndsTheDialog) {
    for (bool goOn : {true, false}) {
        SCOPED_TRACE(goOn);
        // The unsupported units stand in the tree as zeta, mid, beta and are expected as beta,
        // mid, zeta. "mid" has no capabilities at all and is listed like the others.
        Group g({{"zeta", N}, {"alpha", S}, {"mid", 0}, {"beta", N}});
        RecordingMessageBoxes boxes;
        ModalAnswers modal;
        std::vector<std::string> listed;
        modal.Then("CUnsupportedAgentDlg", [&](CVelmoDialog& d) {
            // The texts are copied while the list dialog is still up, since the checks run only
            // after Open() has returned.
            listed = ListTexts(d.Control<QListWidget>(CUnsupportedAgentDlg::IDC_LIST));
            Click(d, goOn ? CVelmoDialog::IDOK : CVelmoDialog::IDCANCEL);
        });
        CScheduleTargetDlg dlg;
        dlg.m_group = &g.group;
        EXPECT_EQ(dlg.Open(), goOn);
        EXPECT_EQ(modal.seen, (std::vector<std::string>{"CUnsupportedAgentDlg"}));
        EXPECT_EQ(listed, (std::vector<std::string>{"beta", "mid", "zeta"}));
        EXPECT_TRUE(boxes.texts.empty());
        if (goOn) {
            EXPECT_EQ(ComboTexts(Find<QComboBox>(dlg, CScheduleTargetDlg::IDC_UPS)),
                      (std::vector<std::string>{"alpha"}));
            Click(dlg, CVelmoDialog::IDCANCEL);
        } else {
            EXPECT_EQ(dlg.result(), QDialog::Rejected);
        }
        // Both ways out end in Cancel, one in this dialog and one in the list before it, and
        // neither may leave an id behind.
        EXPECT_EQ(dlg.m_upsId, 0u);
    }
}

TEST(ScheduleTargetDlg, NoUnitWithASchedule) {
    Group noSchedules({{"a", N}, {"b", 0}});
    Group empty({});
    // This UPS does have a schedule. It is refused because the dialog wants a group as its target,
    // not because of its capabilities.
    CUpsNode ups(0, 0x02000001u, 0);
    ups.SetCapabilities(S);
    const struct {
        const char* label;
        const CTreeNode* node;
        bool listShown;
    } cases[] = {
        {"only unsupported units", &noSchedules.group, true},
        {"a group without units", &empty.group, false},
        {"a UPS, not a group", &ups, false},
        {"no node", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        RecordingMessageBoxes boxes;
        ModalAnswers modal;
        if (c.listShown) modal.Then("CUnsupportedAgentDlg", PressOk);
        CScheduleTargetDlg dlg;
        dlg.m_group = c.node;
        EXPECT_FALSE(dlg.Open());
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
        EXPECT_EQ(modal.seen.size(), c.listShown ? 1u : 0u);
        // The message is expected exactly once in each case, also where the list was shown and
        // answered with OK.
        EXPECT_EQ(boxes.texts, (std::vector<std::string>{RecordingMessageBoxes::Text(kNoTarget)}));
    }
}

TEST(UnsupportedAgentDlg, ShowsTheNamesSortedAndAnswersWithItsButtons) {
    for (bool ok : {true, false}) {
        CUnsupportedAgentDlg dlg;
        // The name starting with a kanji sorts last, because its first byte lies above ASCII in
        // CP932 and in UTF-8 alike.
        dlg.m_names = {Sjis("北UPS"), "b-ups", "a-ups"};
        ASSERT_TRUE(dlg.Open());
        EXPECT_EQ(ListTexts(Find<QListWidget>(dlg, CUnsupportedAgentDlg::IDC_LIST)),
                  (std::vector<std::string>{"a-ups", "b-ups", "北UPS"}));
        EXPECT_EQ(dlg.windowTitle().toStdString(), "メッセージ");
        Click(dlg, ok ? CVelmoDialog::IDOK : CVelmoDialog::IDCANCEL);
        EXPECT_EQ(dlg.result(), ok ? QDialog::Accepted : QDialog::Rejected);
    }
}

}  // namespace
