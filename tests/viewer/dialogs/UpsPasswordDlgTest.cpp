// The UPS password wizard and the re-entry dialog: paging with Back and
// Next, the location-name and default-password shortcuts, the default
// passwords as profile settings, a second run over refused agents.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTreeWidget>

#include <unistd.h>

#include <string>
#include <vector>

#include "DialogTestKit.h"
#include "FakeDocumentTexts.h"
#include "platform/Cp932.h"
#include "platform/Ini.h"
#include "platform/TempFolder.h"
#include "viewer/dialogs/ReentryDlg.h"
#include "viewer/dialogs/UpsPasswordDlg.h"

using namespace dlgtest;

namespace {

// Plays a user through a wizard that shows one UPS agent per page, and through the dialog that
// lists refused agents. A test hands the agents in with SetAgents, together with one error code
// per agent or none, opens the dialog, clicks and types, and after OK reads the result with
// GetAgentList. Entries carry CP932 text while widgets and literals are UTF-8, so Japanese text is
// converted on the way in and out. The profile starts out missing in a fresh folder, so the
// built-in default passwords apply until a test writes its own.
constexpr uint32_t kNameMissing = 62582;

// ASCII has the same bytes in both encodings, which is why names such as "typed-b" are compared
// below without a conversion.
std::string Sjis(const std::string& utf8) { return plat::Utf8ToCp932(utf8); }
std::string Utf8(const std::string& sjis) { return plat::Cp932ToUtf8(sjis); }

// Builds an agent without setting a password. The model, the further text and the host name
// derived from the address are markers: the wizard does not edit them, so a test can check that
// they come back unchanged and with the right agent.
UpsAgentEntry Entry(const char* location, const char* name, const char* address, int32_t kind) {
    UpsAgentEntry entry;
    entry.locationName = Sjis(location);
    entry.upsName = Sjis(name);
    entry.address = address;
    entry.hostName = std::string("host-") + address;
    entry.model = "M-100";
    entry.furtherText = "kept";
    entry.agentKind = kind;
    return entry;
}

// A search result with a location, a manual entry, an agent of an unknown kind.
std::vector<UpsAgentEntry> ThreeAgents() {
    // The first agent must take its name from the location, the second has just a name, and the
    // third combines a location with a kind that has no default password.
    return {Entry("本社", "", "10.0.0.1", 1), Entry("", "manual", "10.0.0.2", 3), Entry("loc-c", "", "10.0.0.3", 9)};
}

// A label that is not found reads as an empty string, so an expected non-empty text also proves
// that the control exists.
std::string Label(const CVelmoDialog& dlg, int id) {
    auto* label = Find<QLabel>(dlg, id);
    return label ? label->text().toStdString() : std::string();
}

// The control must exist: the pointer is used without a check, here and in Checked.
bool Enabled(const CVelmoDialog& dlg, int id) { return Find(dlg, id)->isEnabled(); }
bool Checked(const CVelmoDialog& dlg, int id) { return Find<QAbstractButton>(dlg, id)->isChecked(); }

class UpsPasswordDlgTest : public ::testing::Test {
protected:
    std::string Profile() const { return m_folder.File("velmo.ini"); }
    TempFolder m_folder;
    // The dialogs get a pointer to this object. As a fixture member it outlives the dialogs that
    // the test bodies create as locals.
    FakeDocumentTexts m_texts;
};

enum class Step { Next, Back };
// One click and the state expected after it: the address on the page and whether each paging
// button is enabled.
struct PathStep {
    Step step;
    const char* address;  // the page shown afterwards
    bool back;
    bool next;
};

TEST_F(UpsPasswordDlgTest, BackAndNextWalkThePages) {
    CUpsPasswordDlg dlg(Profile(), &m_texts);
    // The empty second list means that no earlier attempt has failed, so the pages have no error
    // to show.
    dlg.SetAgents(ThreeAgents(), {});
    ASSERT_TRUE(dlg.Open());
    EXPECT_EQ(Find<QTabWidget>(dlg, CUpsPasswordDlg::IDC_TAB)->tabText(0).toStdString(), "パスワード確認");
    EXPECT_EQ(Label(dlg, CUpsPasswordDlg::IDC_ADDRESS), "10.0.0.1");
    EXPECT_FALSE(Enabled(dlg, CUpsPasswordDlg::IDC_BACK));
    EXPECT_TRUE(Enabled(dlg, CUpsPasswordDlg::IDC_NEXT));

    // From page 1 the seven clicks lead to pages 1, 2, 3, 3, 2, 1 and 2. Both ends are thus tried
    // once with a disabled button, and leaving an end must enable that button again.
    const PathStep path[] = {
        {Step::Back, "10.0.0.1", false, true},  // disabled: nothing happens
        {Step::Next, "10.0.0.2", true, true},   {Step::Next, "10.0.0.3", true, false},
        {Step::Next, "10.0.0.3", true, false},  // disabled
        {Step::Back, "10.0.0.2", true, true},   {Step::Back, "10.0.0.1", false, true},
        {Step::Next, "10.0.0.2", true, true},
    };
    int n = 0;
    for (const PathStep& s : path) {
        Click(dlg, s.step == Step::Next ? CUpsPasswordDlg::IDC_NEXT : CUpsPasswordDlg::IDC_BACK);
        EXPECT_EQ(Label(dlg, CUpsPasswordDlg::IDC_ADDRESS), s.address) << "step " << n;
        EXPECT_EQ(Enabled(dlg, CUpsPasswordDlg::IDC_BACK), s.back) << "step " << n;
        EXPECT_EQ(Enabled(dlg, CUpsPasswordDlg::IDC_NEXT), s.next) << "step " << n;
        ++n;
    }
}

TEST_F(UpsPasswordDlgTest, PagesShowTheAgentAndKeepWhatWasTyped) {
    // Collects the message boxes for the whole run; the check after OK relies on it to show that
    // paging and finishing raised none.
    RecordingMessageBoxes boxes;
    CUpsPasswordDlg dlg(Profile(), &m_texts);
    dlg.SetAgents(ThreeAgents(), {});
    ASSERT_TRUE(dlg.Open());

    // Page 1: found by the search; its location is its name.
    EXPECT_EQ(Label(dlg, CUpsPasswordDlg::IDC_AGENT_TYPE), "UPSMAN");
    EXPECT_EQ(Label(dlg, CUpsPasswordDlg::IDC_LOCATION), "本社");
    EXPECT_EQ(EditText(dlg, CUpsPasswordDlg::IDC_NAME), "本社");
    EXPECT_TRUE(Checked(dlg, CUpsPasswordDlg::IDC_USE_LOCATION));
    // While the location serves as the name, the name field is locked, so typing needs the box
    // unchecked first.
    EXPECT_FALSE(Enabled(dlg, CUpsPasswordDlg::IDC_NAME));
    EXPECT_EQ(EditText(dlg, CUpsPasswordDlg::IDC_PASSWORD), "ORVA");
    EXPECT_TRUE(Checked(dlg, CUpsPasswordDlg::IDC_USE_DEFAULT_PASSWORD));
    EXPECT_FALSE(Enabled(dlg, CUpsPasswordDlg::IDC_PASSWORD));
    EXPECT_EQ(Label(dlg, CUpsPasswordDlg::IDC_RESULT), "");
    // Unchecking lets the user type another name ...
    Click(dlg, CUpsPasswordDlg::IDC_USE_LOCATION);
    EXPECT_TRUE(Enabled(dlg, CUpsPasswordDlg::IDC_NAME));
    ClearEdit(dlg, CUpsPasswordDlg::IDC_NAME);
    // This name is kept for display but does not survive to the result: returning to the page
    // checks the location box again, and OK then delivers the location.
    Type(dlg, CUpsPasswordDlg::IDC_NAME, "別名");

    // Page 2: a manual entry of an SNMP kind.
    Click(dlg, CUpsPasswordDlg::IDC_NEXT);
    EXPECT_EQ(Label(dlg, CUpsPasswordDlg::IDC_AGENT_TYPE), "SNMP(標準)");
    EXPECT_EQ(Label(dlg, CUpsPasswordDlg::IDC_LOCATION), "");
    EXPECT_EQ(EditText(dlg, CUpsPasswordDlg::IDC_NAME), "manual");
    EXPECT_FALSE(Checked(dlg, CUpsPasswordDlg::IDC_USE_LOCATION));
    EXPECT_TRUE(Enabled(dlg, CUpsPasswordDlg::IDC_NAME));
    // Kind 3 starts with the default for SNMP kinds, not with the one page 1 showed for kind 1.
    EXPECT_EQ(EditText(dlg, CUpsPasswordDlg::IDC_PASSWORD), "vartuk");
    // It has no location: checking the box unchecks it at once.
    Click(dlg, CUpsPasswordDlg::IDC_USE_LOCATION);
    EXPECT_FALSE(Checked(dlg, CUpsPasswordDlg::IDC_USE_LOCATION));
    EXPECT_TRUE(Enabled(dlg, CUpsPasswordDlg::IDC_NAME));
    ClearEdit(dlg, CUpsPasswordDlg::IDC_NAME);
    Type(dlg, CUpsPasswordDlg::IDC_NAME, "typed-b");
    Click(dlg, CUpsPasswordDlg::IDC_USE_DEFAULT_PASSWORD);
    EXPECT_TRUE(Enabled(dlg, CUpsPasswordDlg::IDC_PASSWORD));
    ClearEdit(dlg, CUpsPasswordDlg::IDC_PASSWORD);
    // The text has 13 characters and the field takes 11, so the final "ng" is dropped while
    // typing.
    Type(dlg, CUpsPasswordDlg::IDC_PASSWORD, "pw-b-too-long");  // 11 at most
    EXPECT_EQ(EditText(dlg, CUpsPasswordDlg::IDC_PASSWORD), "pw-b-too-lo");

    // Page 3: an unknown kind has no default password: the box is checked
    // while the field is empty.
    Click(dlg, CUpsPasswordDlg::IDC_NEXT);
    EXPECT_EQ(Label(dlg, CUpsPasswordDlg::IDC_AGENT_TYPE), "");
    EXPECT_EQ(EditText(dlg, CUpsPasswordDlg::IDC_PASSWORD), "");
    EXPECT_TRUE(Checked(dlg, CUpsPasswordDlg::IDC_USE_DEFAULT_PASSWORD));
    // Unchecking enables the field; without this click the typing below would go to a disabled
    // control.
    Click(dlg, CUpsPasswordDlg::IDC_USE_DEFAULT_PASSWORD);
    Type(dlg, CUpsPasswordDlg::IDC_PASSWORD, "own");

    // Back: what was typed is shown again; a found agent's box is checked again.
    Click(dlg, CUpsPasswordDlg::IDC_BACK);
    EXPECT_EQ(EditText(dlg, CUpsPasswordDlg::IDC_NAME), "typed-b");
    EXPECT_EQ(EditText(dlg, CUpsPasswordDlg::IDC_PASSWORD), "pw-b-too-lo");
    // The password typed here differs from the default of this kind, so the page comes back with
    // the box unchecked and the field open. The location box on page 1 behaves differently and
    // returns checked.
    EXPECT_FALSE(Checked(dlg, CUpsPasswordDlg::IDC_USE_DEFAULT_PASSWORD));
    EXPECT_TRUE(Enabled(dlg, CUpsPasswordDlg::IDC_PASSWORD));
    Click(dlg, CUpsPasswordDlg::IDC_BACK);
    // The typed name is still shown although the box next to it is checked and the field is
    // locked. The first result entry below shows which of the two wins.
    EXPECT_EQ(EditText(dlg, CUpsPasswordDlg::IDC_NAME), "別名");
    EXPECT_TRUE(Checked(dlg, CUpsPasswordDlg::IDC_USE_LOCATION));
    EXPECT_FALSE(Enabled(dlg, CUpsPasswordDlg::IDC_NAME));
    Click(dlg, CUpsPasswordDlg::IDC_NEXT);
    Click(dlg, CUpsPasswordDlg::IDC_NEXT);
    // Coming back to page 3 must show "own" and not the empty default, which proves that a typed
    // password is also kept for a kind without a default.
    EXPECT_EQ(EditText(dlg, CUpsPasswordDlg::IDC_PASSWORD), "own");
    EXPECT_FALSE(Checked(dlg, CUpsPasswordDlg::IDC_USE_DEFAULT_PASSWORD));

    Click(dlg, CVelmoDialog::IDOK);
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_TRUE(boxes.texts.empty());
    std::vector<UpsAgentEntry> out;
    dlg.GetAgentList(out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(Utf8(out[0].upsName), "本社");  // the box was checked again
    EXPECT_EQ(out[0].password, "ORVA");
    EXPECT_EQ(out[1].upsName, "typed-b");
    EXPECT_EQ(out[1].password, "pw-b-too-lo");
    // The third agent came without a name and its page was left alone there, so its location
    // becomes the name.
    EXPECT_EQ(out[2].upsName, "loc-c");
    EXPECT_EQ(out[2].password, "own");
    // Fields that the wizard does not offer for editing must pass through untouched; the host name
    // is compared with the entry's own address to catch mixed-up agents.
    for (const UpsAgentEntry& entry : out) {
        EXPECT_EQ(entry.furtherText, "kept");
        EXPECT_EQ(entry.model, "M-100");
        EXPECT_EQ(entry.hostName, "host-" + entry.address);
    }
}

// A kind with the two profile settings and the password that must result from them.
struct DefaultCase {
    int32_t kind;
    const char* upsman;  // profile values (nullptr: not set)
    const char* snmp;
    const char* expected;
};

TEST_F(UpsPasswordDlgTest, DefaultPasswordsAreProfileSettings) {
    // Kind 1 reads the upsman setting, and kinds 2 to 4 read snmp. Kinds 0 and 5 get an empty
    // password, even with both settings present. A setting for the other group has no effect: kind
    // 1 with just snmp=pub still yields ORVA.
    const DefaultCase cases[] = {
        {1, nullptr, nullptr, "ORVA"},      {2, nullptr, nullptr, "vartuk"}, {3, nullptr, nullptr, "vartuk"},
        {4, nullptr, nullptr, "vartuk"},    {0, nullptr, nullptr, ""},       {5, "x", "y", ""},
        {1, "site-pw", nullptr, "site-pw"}, {4, "site-pw", "pub", "pub"},    {1, nullptr, "pub", "ORVA"},
        {1, "123456789012", nullptr, "12345678901"},  // an entry holds 11 bytes
    };
    for (const DefaultCase& c : cases) {
        ::unlink(Profile().c_str());
        // The profile was deleted just before, so a setting not written here is really missing and
        // cannot be left over from the previous case.
        if (c.upsman) plat::WriteProfileString(Profile(), "DEFAULT_PASSWORD", "upsman", c.upsman, 0600);
        if (c.snmp) plat::WriteProfileString(Profile(), "DEFAULT_PASSWORD", "snmp", c.snmp, 0600);
        // The function may return more than an entry can hold, so just the first 11 characters are
        // compared. With 123456789012 that leaves 12345678901, the same text the wizard's field
        // must show below.
        EXPECT_EQ(CUpsPasswordDlg::GetDefaultPassword(Profile(), c.kind).substr(0, 11), c.expected) << c.kind;

        // The wizard starts every agent with it, and its box is checked.
        CUpsPasswordDlg dlg(Profile(), &m_texts);
        dlg.SetAgents({Entry("", "n", "10.0.0.9", c.kind)}, {});
        ASSERT_TRUE(dlg.Open());
        EXPECT_EQ(EditText(dlg, CUpsPasswordDlg::IDC_PASSWORD), c.expected);
        EXPECT_TRUE(Checked(dlg, CUpsPasswordDlg::IDC_USE_DEFAULT_PASSWORD));
        Click(dlg, CVelmoDialog::IDOK);
        std::vector<UpsAgentEntry> out;
        dlg.GetAgentList(out);
        ASSERT_EQ(out.size(), 1u);
        // The untouched default must reach the result as well, already cut to the length of the
        // field.
        EXPECT_EQ(out[0].password, c.expected) << c.kind;
    }
}

TEST_F(UpsPasswordDlgTest, SecondRunResetsPasswordsAndShowsWhyEachFailed) {
    // The two kinds have different defaults, so the test can tell that the password is reset by
    // the agent's own kind: ORVA for the first, vartuk for the second.
    std::vector<UpsAgentEntry> refused = {Entry("", "dup", "10.0.0.1", 1), Entry("lab", "lab", "10.0.0.2", 2)};
    refused[0].password = "wrong";
    refused[1].password = "wrong";
    CUpsPasswordDlg dlg(Profile(), &m_texts);
    // The codes belong to the agents by position. A negative code appears with its sign, in
    // decimal, behind the word for error.
    dlg.SetAgents(refused, {-2147024809, 11});
    ASSERT_TRUE(dlg.Open());
    EXPECT_EQ(EditText(dlg, CUpsPasswordDlg::IDC_PASSWORD), "ORVA");
    EXPECT_EQ(EditText(dlg, CUpsPasswordDlg::IDC_NAME), "dup");
    EXPECT_EQ(Label(dlg, CUpsPasswordDlg::IDC_RESULT), "エラー-2147024809");
    Click(dlg, CUpsPasswordDlg::IDC_NEXT);
    EXPECT_EQ(EditText(dlg, CUpsPasswordDlg::IDC_PASSWORD), "vartuk");
    EXPECT_EQ(Label(dlg, CUpsPasswordDlg::IDC_RESULT), "エラー11");
    Click(dlg, CVelmoDialog::IDOK);
    std::vector<UpsAgentEntry> out;
    dlg.GetAgentList(out);
    ASSERT_EQ(out.size(), 2u);
    // The "wrong" passwords handed in must not come back: the second run starts from the defaults,
    // and OK without typing delivers those.
    EXPECT_EQ(out[0].password, "ORVA");
    EXPECT_EQ(out[1].password, "vartuk");
}

TEST_F(UpsPasswordDlgTest, MissingNameKeepsTheWizardOpenOnItsPage) {
    RecordingMessageBoxes boxes;
    CUpsPasswordDlg dlg(Profile(), &m_texts);
    // Neither a name nor a location is given, so the location shortcut has nothing to fill in and
    // the check on OK must refuse. As the sole agent it also leaves both paging buttons disabled.
    dlg.SetAgents({Entry("", "", "10.0.0.1", 1)}, {});
    ASSERT_TRUE(dlg.Open());
    EXPECT_FALSE(Enabled(dlg, CUpsPasswordDlg::IDC_BACK));
    EXPECT_FALSE(Enabled(dlg, CUpsPasswordDlg::IDC_NEXT));
    Click(dlg, CVelmoDialog::IDOK);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "設定されていないUPS名があります。\nUPS名を入力して下さい。");
    // Ties the number to the literal above: the text looked up for it must be the one the user
    // saw.
    EXPECT_EQ(RecordingMessageBoxes::Text(kNameMissing), boxes.texts[0]);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(Label(dlg, CUpsPasswordDlg::IDC_ADDRESS), "10.0.0.1");
    // The refusal leaves the dialog usable: a name typed into the same page is enough for the next
    // OK to succeed.
    Type(dlg, CUpsPasswordDlg::IDC_NAME, "ups1");
    Click(dlg, CVelmoDialog::IDOK);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);

    // A missing name on another page than the current one refuses too.
    RecordingMessageBoxes more;
    CUpsPasswordDlg two(Profile(), &m_texts);
    two.SetAgents({Entry("", "", "10.0.0.1", 1), Entry("", "b", "10.0.0.2", 1)}, {});
    ASSERT_TRUE(two.Open());
    // Page 1 is the one without a name. OK is pressed on page 2, whose name is present, so the
    // check has to cover more than the visible page.
    Click(two, CUpsPasswordDlg::IDC_NEXT);
    Click(two, CVelmoDialog::IDOK);
    EXPECT_EQ(more.texts.size(), 1u);
    // The wizard stays on page 2 after the message; it does not jump to the page that lacks the
    // name.
    EXPECT_EQ(Label(two, CUpsPasswordDlg::IDC_ADDRESS), "10.0.0.2");
    EXPECT_TRUE(two.isVisible());
}

TEST_F(UpsPasswordDlgTest, LongLocationIsCutToTheNameLimit) {
    std::string location;
    // Each of these characters takes two bytes in CP932 and three in UTF-8, so the location is 80
    // bytes long as an entry and 120 bytes long here.
    for (int i = 0; i < 40; ++i) location += "長";  // 80 bytes
    CUpsPasswordDlg dlg(Profile(), &m_texts);
    dlg.SetAgents({Entry(location.c_str(), "", "10.0.0.1", 1)}, {});
    ASSERT_TRUE(dlg.Open());
    Click(dlg, CVelmoDialog::IDOK);
    std::vector<UpsAgentEntry> out;
    dlg.GetAgentList(out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_LE(out[0].upsName.size(), 63u);
    // Within 63 bytes there is room for 31 two-byte characters, 62 bytes in all; a 32nd would need
    // 64. The cut must therefore fall between characters and leave no half one. In UTF-8 the same
    // 31 characters are 31 * 3 = 93 bytes.
    EXPECT_EQ(Utf8(out[0].upsName), location.substr(0, 31 * 3));
}

TEST(ReentryDlg, ListsTheRefusedAgents) {
    FakeDocumentTexts texts;
    CReentryDlg dlg(&texts);
    // Kind 7 is unknown, so the second row must show an empty agent type while the row itself
    // stays in the list.
    dlg.SetEntries({Entry("本社", "a", "10.0.0.1", 1), Entry("", "b", "10.0.0.2", 7)});
    ASSERT_TRUE(dlg.Open());
    EXPECT_EQ(dlg.windowTitle().toStdString(), "再入力確認");
    auto* list = Find<QTreeWidget>(dlg, CReentryDlg::IDC_LIST);
    ASSERT_EQ(list->columnCount(), 5);
    EXPECT_EQ(list->headerItem()->text(0).toStdString(), "IPアドレス");
    EXPECT_EQ(list->headerItem()->text(4).toStdString(), "UPSｴｰｼﾞｪﾝﾄ");
    ASSERT_EQ(list->topLevelItemCount(), 2);
    // The expected texts stand in column order, from the address to the agent type; the location
    // has to arrive converted from CP932.
    const char* first[] = {"10.0.0.1", "host-10.0.0.1", "本社", "M-100", "UPSMAN"};
    for (int c = 0; c < 5; ++c) EXPECT_EQ(list->topLevelItem(0)->text(c).toStdString(), first[c]);
    EXPECT_EQ(list->topLevelItem(1)->text(4).toStdString(), "");
    EXPECT_EQ(Find<QAbstractButton>(dlg, CVelmoDialog::IDOK)->text().toStdString(), "はい");
    // Declining must give Rejected, so the caller can tell it from the button labelled "はい", which
    // carries IDOK.
    Click(dlg, CVelmoDialog::IDCANCEL);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

}  // namespace
