// The connected-device dialogs: the kinds offered for a new device, the
// address field by kind, the name rule, and a device's properties.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <string>
#include <vector>

#include "DialogTestKit.h"
#include "FakeDocumentTexts.h"
#include "platform/Cp932.h"
#include "viewer/dialogs/AddPcDlg.h"
#include "viewer/dialogs/LimitedTextEdit.h"
#include "viewer/dialogs/PcPropDlg.h"

using namespace dlgtest;

namespace {

// Exercises the dialog that adds a device and the one that shows a device's properties, both fed
// from the same fake table of device kinds. A test presets the dialog's members or calls SetData,
// opens it, types and clicks as a user would, and reads the members again after OK. Those members
// hold CP932 while the controls are compared as UTF-8, which is why Japanese values pass through
// this conversion. The dialogs get a pointer to the table, so each test declares it before them
// and it outlives them.
std::string Sjis(const std::string& utf8) { return plat::Utf8ToCp932(utf8); }

// Each entry is a name, a kind number and a flag that offers it for adding. Of the seven entries
// five reach the add dialog: the one with flag 0 and the one with an empty name are left out.
FakeDocumentTexts DeviceKinds() {
    FakeDocumentTexts texts;
    texts.pcKinds = {
        {"サーバ", 1, 1}, {"ルータ", 5, 1}, {"非表示", 3, 0},  // not offered for adding
        {"", 4, 1},                                          // unreadable
        {"プリンタ", 2, 1}, {"その他", -1, 1}, {"ストレージ", 6, 1},
    };
    return texts;
}

std::vector<std::string> ComboTexts(QComboBox* combo) {
    std::vector<std::string> texts;
    for (int i = 0; i < combo->count(); ++i) texts.push_back(combo->itemText(i).toStdString());
    return texts;
}

// Picks an entry by its text with real key presses, so the dialog reacts as it does to a user's
// choice rather than to an index set from code.
void SelectKind(const CAddPcDlg& dlg, const char* utf8) {
    auto* combo = Find<QComboBox>(dlg, CAddPcDlg::IDC_KIND);
    const int target = combo->findText(QString::fromUtf8(utf8));
    // Must stop here on a missing entry: with a target of -1 the second loop would press Up at
    // entry 0 for ever. The assertion leaves this helper, not the calling test.
    ASSERT_GE(target, 0) << utf8;
    // The user moves through the closed list with the arrow keys.
    while (combo->currentIndex() < target) QTest::keyClick(combo, Qt::Key_Down);
    while (combo->currentIndex() > target) QTest::keyClick(combo, Qt::Key_Up);
}

TEST(AddPcDlg, OffersTheSelectableKindsSorted) {
    const FakeDocumentTexts texts = DeviceKinds();
    CAddPcDlg dlg(&texts);
    ASSERT_TRUE(dlg.Open());
    auto* combo = Find<QComboBox>(dlg, CAddPcDlg::IDC_KIND);
    std::vector<std::string> expected = {"サーバ", "ルータ", "プリンタ", "その他", "ストレージ"};
    // The expected order is computed with the locale's own comparison instead of being written
    // down, as the order of Japanese names depends on the locale the test runs in.
    std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
        return QString::localeAwareCompare(QString::fromStdString(a), QString::fromStdString(b)) < 0;
    });
    EXPECT_EQ(ComboTexts(combo), expected);
    EXPECT_FALSE(combo->isEditable());
}

struct KindCase {
    int preset;
    const char* shown;  // the entry selected at opening
    bool address;       // the address field is enabled
};

// Kinds 1, 5 and 6 take an address, 2 and -1 do not. The preset has to be set before Open, which
// picks the matching entry.
TEST(AddPcDlg, PresetKindAndTheAddressField) {
    const KindCase cases[] = {
        {1, "サーバ", true},       {5, "ルータ", true},  {2, "プリンタ", false},
        {-1, "その他", false},     {6, "ストレージ", true},
        {3, nullptr, false},  // not offered: entry 0
        {42, nullptr, false},
    };
    const FakeDocumentTexts texts = DeviceKinds();
    for (const KindCase& c : cases) {
        CAddPcDlg dlg(&texts);
        dlg.m_kind = c.preset;
        ASSERT_TRUE(dlg.Open());
        auto* combo = Find<QComboBox>(dlg, CAddPcDlg::IDC_KIND);
        if (c.shown) {
            EXPECT_EQ(combo->currentText().toStdString(), c.shown) << c.preset;
            EXPECT_EQ(Find(dlg, CAddPcDlg::IDC_ADDRESS)->isEnabled(), c.address) << c.preset;
            EXPECT_EQ(Find(dlg, CAddPcDlg::IDC_ADDRESS_LABEL)->isEnabled(), c.address) << c.preset;
        } else {
            // Which kind sits at entry 0 depends on the sort order, so the state of the address
            // field isn't checked for these presets.
            EXPECT_EQ(combo->currentIndex(), 0) << c.preset;
        }
        EXPECT_FALSE(Find(dlg, CVelmoDialog::IDOK)->isEnabled());  // no name yet
    }
}

// Switching to a kind without an address disables the field but leaves its text, so switching back
// brings the typed address up again.
TEST(AddPcDlg, KindWithoutAddressKeepsTheTypedAddress) {
    const FakeDocumentTexts texts = DeviceKinds();
    CAddPcDlg dlg(&texts);
    ASSERT_TRUE(dlg.Open());
    SelectKind(dlg, "サーバ");
    Type(dlg, CAddPcDlg::IDC_ADDRESS, "192.168.10.200");
    SelectKind(dlg, "プリンタ");
    EXPECT_FALSE(Find(dlg, CAddPcDlg::IDC_ADDRESS)->isEnabled());
    SelectKind(dlg, "ルータ");
    EXPECT_TRUE(Find(dlg, CAddPcDlg::IDC_ADDRESS)->isEnabled());
    EXPECT_EQ(EditText(dlg, CAddPcDlg::IDC_ADDRESS), "192.168.10.200");
    // The new keys go in behind the 14 characters already there, and 14 + 5 = 19 exactly reaches
    // the limit.
    Type(dlg, CAddPcDlg::IDC_ADDRESS, "12345");  // 19 bytes at most
    EXPECT_EQ(EditText(dlg, CAddPcDlg::IDC_ADDRESS), "192.168.10.20012345");
}

struct AddCase {
    const char* kind;  // chosen entry
    const char* name;
    const char* comment;
    int expectedKind;
};

TEST(AddPcDlg, OkNeedsANameAndReturnsWhatWasEntered) {
    const AddCase cases[] = {
        {"サーバ", "web01", "一階\nラック3", 1},
        {"プリンタ", "prn", "", 2},
        {"その他", "misc", "", 7},  // kind -1 leaves the kind as it was
        {"ストレージ", " ", "", 6},  // a blank is a name here
    };
    const FakeDocumentTexts texts = DeviceKinds();
    for (const AddCase& c : cases) {
        RecordingMessageBoxes boxes;
        CAddPcDlg dlg(&texts);
        // No entry has kind 7, so the value can only survive if OK leaves it alone. That happens
        // for the entry with kind -1; the other rows overwrite it with their own kind.
        dlg.m_kind = 7;
        ASSERT_TRUE(dlg.Open());
        SelectKind(dlg, c.kind);
        Type(dlg, CAddPcDlg::IDC_ADDRESS, "10.1.1.1");  // disabled fields take nothing
        // With no name the button is disabled, so this click does nothing and no message appears.
        Click(dlg, CVelmoDialog::IDOK);
        EXPECT_TRUE(dlg.isVisible()) << c.kind;
        Type(dlg, CAddPcDlg::IDC_NAME, c.name);
        EXPECT_TRUE(Find(dlg, CVelmoDialog::IDOK)->isEnabled()) << c.kind;
        auto* comment = Find<QPlainTextEdit>(dlg, CAddPcDlg::IDC_COMMENT);
        // Line by line, Enter between the lines.
        const QStringList lines = QString::fromUtf8(c.comment).split(QLatin1Char('\n'));
        // Return is pressed explicitly because Type would send a line feed as an unknown key. An
        // empty comment splits into one empty line, so the loop runs once and types nothing.
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0) QTest::keyClick(comment, Qt::Key_Return);
            Type(comment, lines[i].toStdString());
        }
        Click(dlg, CVelmoDialog::IDOK);
        ASSERT_EQ(dlg.result(), QDialog::Accepted) << c.kind;
        EXPECT_TRUE(boxes.texts.empty());
        EXPECT_EQ(dlg.m_name, c.name);
        EXPECT_EQ(dlg.m_kind, c.expectedKind) << c.kind;
        std::string comment932 = Sjis(c.comment);
        // The dialog returns CR LF line ends. The search resumes two bytes on, behind the inserted
        // pair: "ab\nc" becomes "ab\r\nc" and goes on at 4. From at + 1 it would find the same
        // line feed again without end.
        for (size_t at = comment932.find('\n'); at != std::string::npos; at = comment932.find('\n', at + 2))
            comment932.replace(at, 1, "\r\n");
        EXPECT_EQ(dlg.m_comment, comment932) << c.kind;
    }
}

// Members filled before Open appear in the controls, and a preset name enables OK at once. The
// button then follows the name field as it is cleared and refilled.
TEST(AddPcDlg, ARetryShowsWhatWasTyped) {
    const FakeDocumentTexts texts = DeviceKinds();
    CAddPcDlg dlg(&texts);
    dlg.m_kind = 2;
    dlg.m_name = Sjis("プリンタ1");
    dlg.m_comment = "c";
    dlg.m_address = "10.0.0.5";
    ASSERT_TRUE(dlg.Open());
    EXPECT_EQ(EditText(dlg, CAddPcDlg::IDC_NAME), "プリンタ1");
    EXPECT_TRUE(Find(dlg, CVelmoDialog::IDOK)->isEnabled());
    ClearEdit(dlg, CAddPcDlg::IDC_NAME);
    EXPECT_FALSE(Find(dlg, CVelmoDialog::IDOK)->isEnabled());
    Type(dlg, CAddPcDlg::IDC_NAME, "p2");
    Click(dlg, CVelmoDialog::IDOK);
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    // The address of a kind without one is taken as it stands.
    EXPECT_EQ(dlg.m_address, "10.0.0.5");
    EXPECT_EQ(dlg.m_kind, 2);
}

struct PropCase {
    int kind;
    uint32_t capabilities;
    const char* kindName;
    bool addressShown;
    const char* returned;  // the address after OK, untouched
};

// Bit 0x10 of the capabilities decides about the address, not the kind: kind 1 shows it with 0x10
// and hides it with 0xEF, which has the other seven low bits set. A kind missing from the table is
// named "不明".
TEST(PcPropDlg, KindNameAndAddressByCapability) {
    const PropCase cases[] = {
        {1, 0x10, "サーバ", true, "10.0.0.7"},
        {3, 0x11, "非表示", true, "10.0.0.7"},  // not offered for adding, still named
        {9, 0x10, "不明", true, "10.0.0.7"},
        {2, 0x00, "プリンタ", false, ""},
        {1, 0xEF, "サーバ", false, ""},
    };
    const FakeDocumentTexts texts = DeviceKinds();
    for (const PropCase& c : cases) {
        CPcPropDlg dlg(&texts);
        dlg.SetData("dev", "comment", "10.0.0.7", c.kind, c.capabilities);
        ASSERT_TRUE(dlg.Open());
        EXPECT_EQ(dlg.windowTitle().toStdString(), "接続機器ﾌﾟﾛﾊﾟﾃｨ");
        EXPECT_EQ(Find<QLabel>(dlg, CPcPropDlg::IDC_KIND_NAME)->text().toStdString(), c.kindName) << c.kind;
        // Visibility has to be read before OK, as a control of a closed window counts as
        // invisible.
        EXPECT_EQ(Find(dlg, CPcPropDlg::IDC_ADDRESS)->isVisible(), c.addressShown) << c.kind;
        EXPECT_EQ(Find(dlg, CPcPropDlg::IDC_ADDRESS_LABEL)->isVisible(), c.addressShown) << c.kind;
        EXPECT_EQ(EditText(dlg, CPcPropDlg::IDC_ADDRESS), c.addressShown ? "10.0.0.7" : "");
        Click(dlg, CVelmoDialog::IDOK);
        ASSERT_EQ(dlg.result(), QDialog::Accepted);
        // A hidden address comes back empty here, although SetData supplied one. The add dialog
        // differs: it keeps the address of a kind without one.
        EXPECT_EQ(dlg.m_address, c.returned) << c.kind;
        EXPECT_EQ(dlg.m_name, "dev");
        EXPECT_EQ(dlg.m_comment, "comment");
    }
}

// Unlike the add dialog, this one leaves OK enabled with an empty name and answers with a message.
// The refusal restores just the name, so a second OK succeeds with the old name and the new
// address.
TEST(PcPropDlg, EmptyNameIsRefusedAndTheOldNameComesBack) {
    RecordingMessageBoxes boxes;
    const FakeDocumentTexts texts = DeviceKinds();
    CPcPropDlg dlg(&texts);
    dlg.SetData(Sjis("端末A"), "", "10.0.0.8", 1, 0x10);
    ASSERT_TRUE(dlg.Open());
    ClearEdit(dlg, CPcPropDlg::IDC_NAME);
    auto* address = Find<QLineEdit>(dlg, CPcPropDlg::IDC_ADDRESS);
    // Selecting the old address first makes the typing replace it instead of adding to it.
    address->selectAll();
    Type(address, "10.0.0.9");
    Click(dlg, CVelmoDialog::IDOK);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "機器名を入力してださい。");
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(EditText(dlg, CPcPropDlg::IDC_NAME), "端末A");
    EXPECT_EQ(EditText(dlg, CPcPropDlg::IDC_ADDRESS), "10.0.0.9");  // kept as typed
    Click(dlg, CVelmoDialog::IDOK);
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.m_address, "10.0.0.9");
    EXPECT_EQ(dlg.m_name, Sjis("端末A"));
}

TEST(PcPropDlg, NameLimitCountsBytes) {
    const FakeDocumentTexts texts = DeviceKinds();
    CPcPropDlg dlg(&texts);
    dlg.SetData("", "", "", 1, 0);
    ASSERT_TRUE(dlg.Open());
    std::string name;
    for (int i = 0; i < 40; ++i) name += "機";
    Type(dlg, CPcPropDlg::IDC_NAME, name);
    // Each character is two CP932 bytes, so 31 take 62 bytes and a 32nd would need 64, which is
    // over the limit. The 3 is its length in UTF-8, the encoding substr cuts here.
    EXPECT_EQ(EditText(dlg, CPcPropDlg::IDC_NAME), name.substr(0, 31 * 3));
}

}  // namespace
