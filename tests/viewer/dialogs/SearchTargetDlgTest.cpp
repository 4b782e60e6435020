// The search-target dialog in both modes: the viewer's own networks in the
// profile, and the collector's through the document.
#include <gtest/gtest.h>

#include <QListWidget>

#include <string>
#include <vector>

#include "DialogTestKit.h"
#include "platform/Ini.h"
#include "platform/TempFolder.h"
#include "viewer/dialogs/SearchTargetDlg.h"

using namespace dlgtest;

namespace {

using Entries = std::vector<std::string>;

// The tests work the dialog as a user would, with typed addresses and clicks, then check the rows
// and where OK has stored them. In collector mode the networks come from and go to velmo.ini in
// the fixture's temporary folder. Without m_mode set, the dialog runs in agent mode and goes
// through a SearchTargetSource, played here by FakeSource. Rows are read in display order, and a
// missing list control reads as no rows.
Entries ListEntries(const CSearchTargetDlg& dlg) {
    Entries entries;
    auto* list = dlg.Control<QListWidget>(CSearchTargetDlg::IDC_LIST);
    for (int i = 0; list && i < list->count(); ++i) entries.push_back(list->item(i)->text().toStdString());
    return entries;
}

// The field is cleared first so that nothing of the previous address mixes with the new one. Some
// tests call this while the Add button is disabled and expect the list to stay as it was.
void AddNetwork(const CSearchTargetDlg& dlg, const std::string& address) {
    auto* control = dlg.Control<CIpAddressCtrl>(CSearchTargetDlg::IDC_ADDRESS);
    control->ClearAddress();
    TypeAddress(control, address);
    Click(dlg, CSearchTargetDlg::IDC_ADD);
}

// The first click has no modifier and so replaces any earlier selection, and the later ones add to
// it with Ctrl. With {0, 2} row 1 stays unselected. The rows must exist in the list.
void SelectRows(const CSearchTargetDlg& dlg, std::initializer_list<int> rows) {
    auto* list = dlg.Control<QListWidget>(CSearchTargetDlg::IDC_LIST);
    bool first = true;
    for (int row : rows) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, first ? Qt::NoModifier : Qt::ControlModifier,
                          list->visualItemRect(list->item(row)).center());
        first = false;
    }
}

// The document's side of agent mode, as a test double.
class FakeSource : public SearchTargetSource {
public:
    // Hands out the stored list whole, even when it is longer than maxEntries, so the cut to the
    // limit has to happen in the dialog. The requested size is noted before a failure is answered,
    // and on failure both outputs stay untouched.
    bool GetSearchTargets(size_t maxEntries, Entries& targets, int& maximum) override {
        askedFor = maxEntries;
        if (!getWorks) return false;
        targets = stored;
        maximum = collectorMaximum;
        return true;
    }
    // Each attempt is logged in sent, the refused ones too, but stored changes only on success.
    // With setRefusals at 1 the first call fails and the second goes through.
    bool SetSearchTargets(const Entries& targets) override {
        sent.push_back(targets);
        if (setRefusals > 0) {
            --setRefusals;
            return false;
        }
        stored = targets;
        return true;
    }

    bool getWorks = true;
    int setRefusals = 0;
    int collectorMaximum = 8;
    size_t askedFor = 0;
    Entries stored;
    std::vector<Entries> sent;
};

class SearchTargetDlgTest : public ::testing::Test {
protected:
    std::string Profile() const { return m_folder.File("velmo.ini"); }
    // The default text tells a key that was never written from one with an empty value.
    std::string Key(const std::string& key) const {
        return plat::GetProfileString(Profile(), "scanAshgroveNet", key, "<missing>");
    }

    // GoogleTest builds a new fixture for each test, so no test sees another's velmo.ini.
    TempFolder m_folder;
    RecordingMessageBoxes m_boxes;
};

TEST_F(SearchTargetDlgTest, CollectorModeKeepsUpToFourNetworksInTheProfile) {
    // The empty scannet2 is skipped and doesn't end the reading: three keys are counted and two
    // rows appear.
    m_folder.Write("velmo.ini", "[scanAshgroveNet]\nnum=3\nscannet1=192.168.1.0\nscannet2=\nscannet3=10.0.0.0\n");
    CSearchTargetDlg dlg(Profile(), nullptr);
    dlg.m_mode = CSearchTargetDlg::MODE_COLLECTOR;
    ASSERT_TRUE(dlg.Open());
    EXPECT_EQ(ListEntries(dlg), (Entries{"192.168.1.0", "10.0.0.0"}));
    EXPECT_EQ(dlg.m_max, 4);
    EXPECT_FALSE(dlg.Control(CSearchTargetDlg::IDC_DELETE)->isEnabled());

    // This network is already in the list, so it brings a message and no row. The two additions
    // after it then fill the list to its limit of four.
    AddNetwork(dlg, "10.0.0.0");
    ASSERT_EQ(m_boxes.texts.size(), 1u);
    EXPECT_EQ(m_boxes.texts[0], "既に同じ値が登録されています。");
    AddNetwork(dlg, "10.1.0.0");
    AddNetwork(dlg, "172.16.5.9");  // the last field takes only 0
    EXPECT_EQ(ListEntries(dlg), (Entries{"192.168.1.0", "10.0.0.0", "10.1.0.0", "172.16.5.0"}));
    EXPECT_FALSE(dlg.Control(CSearchTargetDlg::IDC_ADD)->isEnabled());
    AddNetwork(dlg, "172.17.0.0");
    EXPECT_EQ(ListEntries(dlg).size(), 4u);

    Click(dlg, CVelmoDialog::IDOK);
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(Key("num"), "4");
    EXPECT_EQ(Key("scannet1"), "192.168.1.0");
    EXPECT_EQ(Key("scannet2"), "10.0.0.0");
    EXPECT_EQ(Key("scannet3"), "10.1.0.0");
    EXPECT_EQ(Key("scannet4"), "172.16.5.0");
}

TEST_F(SearchTargetDlgTest, ShortenedListLeavesOlderKeysBehind) {
    m_folder.Write("velmo.ini", "[scanAshgroveNet]\nnum=3\nscannet1=10.1.0.0\nscannet2=10.2.0.0\nscannet3=10.3.0.0\n");
    CSearchTargetDlg dlg(Profile(), nullptr);
    dlg.m_mode = CSearchTargetDlg::MODE_COLLECTOR;
    ASSERT_TRUE(dlg.Open());
    SelectRows(dlg, {0, 2});
    EXPECT_TRUE(dlg.Control(CSearchTargetDlg::IDC_DELETE)->isEnabled());
    Click(dlg, CSearchTargetDlg::IDC_DELETE);
    EXPECT_EQ(ListEntries(dlg), (Entries{"10.2.0.0"}));
    EXPECT_TRUE(dlg.Control(CSearchTargetDlg::IDC_ADD)->isEnabled());
    Click(dlg, CVelmoDialog::IDOK);
    EXPECT_EQ(Key("num"), "1");
    EXPECT_EQ(Key("scannet1"), "10.2.0.0");
    // Only num and scannet1 are rewritten, and scannet2 and scannet3 still hold what the file had
    // before. A reader has to go by num, not by which keys exist.
    EXPECT_EQ(Key("scannet2"), "10.2.0.0");
    EXPECT_EQ(Key("scannet3"), "10.3.0.0");
}

TEST_F(SearchTargetDlgTest, CollectorModeWithAHugeCountOpensAtOnce) {
    // The count promises two thousand million keys and only one exists. Opening must not depend on
    // walking through all of them.
    m_folder.Write("velmo.ini", "[scanAshgroveNet]\nnum=2000000000\nscannet1=10.1.0.0\n");
    CSearchTargetDlg dlg(Profile(), nullptr);
    dlg.m_mode = CSearchTargetDlg::MODE_COLLECTOR;
    ASSERT_TRUE(dlg.Open());
    EXPECT_EQ(ListEntries(dlg), (Entries{"10.1.0.0"}));
}

TEST_F(SearchTargetDlgTest, AgentModeListIsCappedAtTheSmallerOfTheCollectorsMaximumAndSixteen) {
    // The expected maximum is the smaller of the collector's value and 16, so 3 stays 3 and 40
    // becomes 16. In the row {40, 20, 16, 16} four of the twenty stored networks are not shown. A
    // maximum of 0 leaves a list that takes nothing.
    const struct {
        int collectorMaximum;
        size_t stored;
        int expectedMax;
        size_t shown;
    } cases[] = {{3, 1, 3, 1}, {16, 0, 16, 0}, {40, 2, 16, 2}, {40, 20, 16, 16}, {0, 0, 0, 0}};
    for (const auto& c : cases) {
        FakeSource source;
        source.collectorMaximum = c.collectorMaximum;
        for (size_t i = 0; i < c.stored; ++i) source.stored.push_back("10.0." + std::to_string(i) + ".0");
        CSearchTargetDlg dlg(Profile(), &source);
        ASSERT_TRUE(dlg.Open());
        EXPECT_EQ(source.askedFor, 16u);
        EXPECT_EQ(dlg.m_max, c.expectedMax) << c.collectorMaximum;
        EXPECT_EQ(ListEntries(dlg).size(), c.shown) << c.collectorMaximum;
        // Twenty attempts are more than any limit in the table, and these addresses differ from
        // the stored 10.0.x.0, so none is turned away as a duplicate. In the first case one row is
        // there, two are added and the other clicks change nothing.
        for (int i = 0; i < 20; ++i) AddNetwork(dlg, "192.168." + std::to_string(i) + ".0");
        EXPECT_EQ(ListEntries(dlg).size(), std::max<size_t>(c.shown, static_cast<size_t>(c.expectedMax)))
            << c.collectorMaximum;
        EXPECT_FALSE(dlg.Control(CSearchTargetDlg::IDC_ADD)->isEnabled());
    }
}

TEST_F(SearchTargetDlgTest, AgentModeRefusedWriteKeepsTheEditedList) {
    FakeSource source;
    source.stored = {"10.0.0.0"};
    source.setRefusals = 1;
    CSearchTargetDlg dlg(Profile(), &source);
    ASSERT_TRUE(dlg.Open());
    AddNetwork(dlg, "10.9.0.0");
    // The source refuses this first write, so the dialog stays open with both rows. The second OK
    // sends the list again and closes it.
    Click(dlg, CVelmoDialog::IDOK);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(ListEntries(dlg), (Entries{"10.0.0.0", "10.9.0.0"}));
    Click(dlg, CVelmoDialog::IDOK);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    ASSERT_EQ(source.sent.size(), 2u);
    EXPECT_EQ(source.stored, (Entries{"10.0.0.0", "10.9.0.0"}));
    EXPECT_EQ(Key("num"), "<missing>");  // the profile is not the place for these
}

TEST_F(SearchTargetDlgTest, AgentModeWithoutDocumentOrAnswerClosesAtOnce) {
    CSearchTargetDlg withoutDocument(Profile(), nullptr);
    // DoModal() can be called here without a scripted answer because the dialog ends by itself. If
    // it waited for the user, the test would hang.
    EXPECT_EQ(withoutDocument.DoModal(), QDialog::Rejected);
    FakeSource failing;
    failing.getWorks = false;
    CSearchTargetDlg withoutAnswer(Profile(), &failing);
    EXPECT_EQ(withoutAnswer.DoModal(), QDialog::Rejected);
    EXPECT_TRUE(m_boxes.texts.empty());  // the document has shown the failure
}

}  // namespace
