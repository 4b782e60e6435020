// The IP filter dialog on a copy of sec.ini: what it reads, the rows the user
// adds and deletes, what OK writes, and that the collector applies the result.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMessageBox>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "DialogTestKit.h"
#include "collector/server/CollectorProcess.h"
#include "platform/Ini.h"
#include "platform/TempFolder.h"
#include "viewer/dialogs/IpFilterDlg.h"

using namespace dlgtest;

namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

// Drives the dialog through its own widgets on a sec.ini in a temporary folder, then checks the
// rows, the enabled controls, the messages and the keys left in the file. The helpers here read
// the list and click or type as a user would, and the fixture holds the folder and records the
// message boxes. The opening cases run from a table. Two tests also give the file to a running
// collector and log on from several loopback addresses, so that the dialog and the collector are
// held to the same reading of it.
Rows ListRows(const CIpFilterDlg& dlg) {
    Rows rows;
    auto* list = dlg.Control<QTreeWidget>(CIpFilterDlg::IDC_LIST);
    // A dialog without the list control gives no rows instead of a crash.
    for (int i = 0; list && i < list->topLevelItemCount(); ++i)
        rows.emplace_back(list->topLevelItem(i)->text(0).toStdString(), list->topLevelItem(i)->text(1).toStdString());
    return rows;
}

// A control that isn't found counts as disabled, so a true result also shows that the control
// exists.
bool Enabled(const CIpFilterDlg& dlg, int id) {
    QWidget* control = dlg.Control(id);
    return control && control->isEnabled();
}

// Selects rows as the user does: a click, then Ctrl+clicks.
void SelectRows(const CIpFilterDlg& dlg, std::initializer_list<int> rows) {
    auto* list = dlg.Control<QTreeWidget>(CIpFilterDlg::IDC_LIST);
    bool first = true;
    for (int row : rows) {
        // The item's rectangle is in viewport coordinates, so the clicks go to the viewport and
        // not to the list itself.
        const QRect rect = list->visualItemRect(list->topLevelItem(row));
        // The plain first click drops an earlier selection and the Ctrl+clicks extend it: {0, 2}
        // selects rows 0 and 2 without row 1.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, first ? Qt::NoModifier : Qt::ControlModifier,
                          rect.center());
        first = false;
    }
}

void AddEntry(const CIpFilterDlg& dlg, const std::string& address, const std::string& mask) {
    auto* addressControl = dlg.Control<CIpAddressCtrl>(CIpFilterDlg::IDC_ADDRESS);
    auto* maskControl = dlg.Control<CIpAddressCtrl>(CIpFilterDlg::IDC_MASK);
    // Both controls are emptied first, because typing would otherwise meet the numbers of the
    // previous entry. An empty mask string types nothing, and the row then shows an empty mask.
    addressControl->ClearAddress();
    maskControl->ClearAddress();
    TypeAddress(addressControl, address);
    TypeAddress(maskControl, mask);
    Click(dlg, CIpFilterDlg::IDC_ADD);
}

class IpFilterDlgTest : public ::testing::Test {
protected:
    std::string Path() const { return m_folder.File("sec.ini"); }
    // Replaces the whole file. The section line is put in front, so callers pass just the
    // "key=value" lines.
    void WriteFile(const std::string& keys) const { m_folder.Write("sec.ini", "[VELMO_IP_LIST]\n" + keys); }
    std::string Key(const std::string& key) const {
        // The default tells a key that isn't there from one with an empty value.
        return plat::GetProfileString(Path(), "VELMO_IP_LIST", key, "<missing>");
    }

    TempFolder m_folder;
    RecordingMessageBoxes m_boxes;
};

// One file and what the dialog must show for it. When opens is false, the fields after it aren't
// checked.
struct OpenCase {
    const char* what;
    const char* keys;  // nullptr: no file
    bool opens;
    bool allowAll;
    Rows rows;
    bool addEnabled;
    bool okEnabled;
};

class IpFilterOpen : public IpFilterDlgTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(IpFilterOpen, ShowsTheFile) {
    const OpenCase& c = GetParam();
    // Without keys nothing is written, so the path names a file that doesn't exist.
    if (c.keys) WriteFile(c.keys);
    CIpFilterDlg dlg(Path());
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(dlg.Open(), c.opens);
    // Meant for the "huge num" case: a read that tried all 2000000000 numbers would run past this
    // limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // A refused file gives exactly one message, owned by the dialog, and the dialog ends as
    // rejected.
    if (!c.opens) {
        ASSERT_EQ(m_boxes.texts.size(), 1u);
        EXPECT_EQ(m_boxes.texts[0], "ファイルの獲得に失敗しました。");
        EXPECT_EQ(m_boxes.parents[0], &dlg);
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
        return;
    }
    EXPECT_TRUE(m_boxes.texts.empty());
    EXPECT_EQ(dlg.Control<QRadioButton>(CIpFilterDlg::IDC_ALLOW_ALL)->isChecked(), c.allowAll);
    EXPECT_EQ(dlg.Control<QRadioButton>(CIpFilterDlg::IDC_ALLOW_LISTED)->isChecked(), !c.allowAll);
    EXPECT_EQ(ListRows(dlg), c.rows);
    // The two address controls and the list can be used only while listed addresses are chosen;
    // the rows stay visible either way.
    for (int id : {CIpFilterDlg::IDC_ADDRESS, CIpFilterDlg::IDC_MASK, CIpFilterDlg::IDC_LIST})
        EXPECT_EQ(Enabled(dlg, id), !c.allowAll) << id;
    // No row is selected after opening, so there is nothing to delete, even with a filled list.
    EXPECT_FALSE(Enabled(dlg, CIpFilterDlg::IDC_DELETE));
    EXPECT_EQ(Enabled(dlg, CIpFilterDlg::IDC_ADD), c.addEnabled);
    EXPECT_EQ(Enabled(dlg, CVelmoDialog::IDOK), c.okEnabled);
}

// The rules the table pins down: max must be there and above 0, or the file is refused. Only
// allallow=1 allows every address; a missing key or 2 means the list. Rows come from ip1 up to
// num, without those that have no address. Add needs listed mode and room (2 rows of max=2 leave
// none), and OK needs a row or allow-all.
const OpenCase kOpenCases[] = {
    {"no file", nullptr, false, false, {}, false, false},
    {"no max", "allallow=0\nnum=1\nip1=10.0.0.1\n", false, false, {}, false, false},
    {"max 0", "max=0\n", false, false, {}, false, false},
    {"negative max", "max=-3\n", false, false, {}, false, false},
    {"allow all with rows", "allallow=1\nmax=3\nnum=2\nip1=10.0.0.0\nipm1=255.0.0.0\nip2=10.1.1.1\n", true, true,
     {{"10.0.0.0", "255.0.0.0"}, {"10.1.1.1", ""}}, false, true},
    {"listed, empty address skipped", "allallow=0\nmax=5\nnum=3\nip1=10.0.0.1\nip2=\nipm2=255.0.0.0\nip3=10.0.0.3\nipm3=255.255.0.0\n",
     true, false, {{"10.0.0.1", ""}, {"10.0.0.3", "255.255.0.0"}}, true, true},
    {"listed, no rows", "allallow=0\nmax=5\nnum=0\n", true, false, {}, true, false},
    {"missing allallow lists", "max=5\nnum=1\nip1=10.0.0.1\n", true, false, {{"10.0.0.1", ""}}, true, true},
    {"allallow 2 lists", "allallow=2\nmax=5\nnum=1\nip1=10.0.0.1\n", true, false, {{"10.0.0.1", ""}}, true, true},
    {"full list", "allallow=0\nmax=2\nnum=2\nip1=10.0.0.1\nip2=10.0.0.2\n", true, false,
     {{"10.0.0.1", ""}, {"10.0.0.2", ""}}, false, true},
    {"entries beyond num", "allallow=0\nmax=5\nnum=1\nip1=10.0.0.1\nip2=10.0.0.2\n", true, false,
     {{"10.0.0.1", ""}}, true, true},
    {"keys in other case and order", "allallow=0\nmax=5\nNUM=2\nIP2=10.0.0.2\nip1=10.0.0.1\nIPM1=255.0.0.0\n", true, false,
     {{"10.0.0.1", "255.0.0.0"}, {"10.0.0.2", ""}}, true, true},
    {"huge num", "allallow=0\nmax=5\nnum=2000000000\nip1=10.0.0.1\n", true, false, {{"10.0.0.1", ""}}, true, true},
};

std::string OpenCaseName(const ::testing::TestParamInfo<OpenCase>& info) {
    std::string name;
    // Test names may hold only letters, digits and underscores, so "max 0" becomes "max_0". The
    // cast is needed because isalnum is undefined for negative char values. Two descriptions must
    // not become equal this way, as names have to be unique within the suite.
    for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Files, IpFilterOpen, ::testing::ValuesIn(kOpenCases), OpenCaseName);

TEST_F(IpFilterDlgTest, AddsAtTheTopAndRefusesExactDuplicates) {
    WriteFile("allallow=0\nmax=10\nnum=0\n");
    CIpFilterDlg dlg(Path());
    ASSERT_TRUE(dlg.Open());
    // Three entries with one address but different masks: a duplicate is address and mask
    // together, so none of them is refused.
    AddEntry(dlg, "192.168.1.0", "255.255.255.0");
    AddEntry(dlg, "192.168.1.0", "");
    AddEntry(dlg, "192.168.1.0", "255.255.0.0");
    EXPECT_TRUE(m_boxes.texts.empty());
    // Both repeats match a row that isn't the newest, so the whole list has to be compared. Each
    // one gives its own message and adds no row.
    AddEntry(dlg, "192.168.1.0", "");
    AddEntry(dlg, "192.168.1.0", "255.255.255.0");
    ASSERT_EQ(m_boxes.texts.size(), 2u);
    EXPECT_EQ(m_boxes.texts[0], "既に同じ値が登録されています。");
    AddEntry(dlg, "", "");  // an empty address control is 0.0.0.0
    // The newest entry comes first, so the rows read in the reverse of the order they were
    // entered.
    EXPECT_EQ(ListRows(dlg), (Rows{{"0.0.0.0", ""},
                                   {"192.168.1.0", "255.255.0.0"},
                                   {"192.168.1.0", ""},
                                   {"192.168.1.0", "255.255.255.0"}}));
    EXPECT_TRUE(Enabled(dlg, CVelmoDialog::IDOK));
}

TEST_F(IpFilterDlgTest, AddStopsAtTheMaximumUntilRowsAreDeleted) {
    WriteFile("allallow=0\nmax=3\nnum=1\nip1=10.0.0.1\n");
    CIpFilterDlg dlg(Path());
    ASSERT_TRUE(dlg.Open());
    // The row read from the file counts towards max=3: this entry makes two and leaves Add
    // enabled, the next makes three and disables it.
    AddEntry(dlg, "10.0.0.2", "");
    EXPECT_TRUE(Enabled(dlg, CIpFilterDlg::IDC_ADD));
    AddEntry(dlg, "10.0.0.3", "");
    EXPECT_FALSE(Enabled(dlg, CIpFilterDlg::IDC_ADD));
    AddEntry(dlg, "10.0.0.4", "");  // the disabled button takes no click
    EXPECT_EQ(ListRows(dlg).size(), 3u);

    SelectRows(dlg, {0, 2});
    EXPECT_TRUE(Enabled(dlg, CIpFilterDlg::IDC_DELETE));
    Click(dlg, CIpFilterDlg::IDC_DELETE);
    EXPECT_EQ(ListRows(dlg), (Rows{{"10.0.0.2", ""}}));
    // The selection went with the deleted rows, so Delete is off again, while one row of three
    // gives Add its room back.
    EXPECT_FALSE(Enabled(dlg, CIpFilterDlg::IDC_DELETE));
    EXPECT_TRUE(Enabled(dlg, CIpFilterDlg::IDC_ADD));

    SelectRows(dlg, {0});
    Click(dlg, CIpFilterDlg::IDC_DELETE);
    EXPECT_TRUE(ListRows(dlg).empty());
    EXPECT_FALSE(Enabled(dlg, CVelmoDialog::IDOK));  // no empty list of allowed addresses
    // Allow-all needs no rows, so OK comes back although the list is empty. Switching to listed
    // addresses takes it away again.
    Click(dlg, CIpFilterDlg::IDC_ALLOW_ALL);
    EXPECT_TRUE(Enabled(dlg, CVelmoDialog::IDOK));
    EXPECT_FALSE(Enabled(dlg, CIpFilterDlg::IDC_ADD));
    EXPECT_FALSE(Enabled(dlg, CIpFilterDlg::IDC_ADDRESS));
    Click(dlg, CIpFilterDlg::IDC_ALLOW_LISTED);
    EXPECT_FALSE(Enabled(dlg, CVelmoDialog::IDOK));
    EXPECT_TRUE(Enabled(dlg, CIpFilterDlg::IDC_ADD));
}

TEST_F(IpFilterDlgTest, OkWritesTheRowsTopDownAndLeavesOtherKeys) {
    WriteFile("allallow=0\nmax=8\nnum=3\nip1=10.0.0.1\nipm1=255.0.0.0\nip2=10.0.0.2\nip3=10.0.0.3\nother=kept\n");
    CIpFilterDlg dlg(Path());
    ASSERT_TRUE(dlg.Open());
    SelectRows(dlg, {1, 2});
    Click(dlg, CIpFilterDlg::IDC_DELETE);
    AddEntry(dlg, "172.16.0.0", "255.240.0.0");
    Click(dlg, CIpFilterDlg::IDC_ALLOW_ALL);  // every address; the rows are written all the same
    Click(dlg, CVelmoDialog::IDOK);
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(Key("allallow"), "1");
    EXPECT_EQ(Key("num"), "2");
    EXPECT_EQ(Key("ip1"), "172.16.0.0");
    EXPECT_EQ(Key("ipm1"), "255.240.0.0");
    EXPECT_EQ(Key("ip2"), "10.0.0.1");
    EXPECT_EQ(Key("ipm2"), "255.0.0.0");
    EXPECT_EQ(Key("ip3"), "10.0.0.3");  // beyond the new count: left as it was
    EXPECT_EQ(Key("max"), "8");
    EXPECT_EQ(Key("other"), "kept");
    // The file began with eight keys: allallow, max, num, ip1, ipm1, ip2, ip3 and other. With ipm2
    // that makes nine.
    EXPECT_EQ(plat::GetProfileKeys(Path(), "VELMO_IP_LIST").size(), 9u);  // no key added but ipm2
}

TEST_F(IpFilterDlgTest, CancelLeavesTheFileAlone) {
    WriteFile("allallow=0\nmax=8\nnum=1\nip1=10.0.0.1\n");
    // The whole text is kept for the comparison, so a rewrite that changed only the layout would
    // show as well.
    const std::string before = m_folder.Read("sec.ini");
    CIpFilterDlg dlg(Path());
    ASSERT_TRUE(dlg.Open());
    // Gives Cancel a change to throw away.
    AddEntry(dlg, "10.0.0.2", "");
    Click(dlg, CVelmoDialog::IDCANCEL);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(m_folder.Read("sec.ini"), before);
}

TEST_F(IpFilterDlgTest, AListThatCantBeWrittenIsSaidAndNotAccepted) {
    WriteFile("allallow=0\nmax=8\nnum=1\nip1=10.0.0.1\n");
    CIpFilterDlg dlg(Path());
    ASSERT_TRUE(dlg.Open());
    AddEntry(dlg, "10.0.0.2", "");
    // The temporary copy can no longer be replaced: a folder stands in its place.
    ASSERT_EQ(std::remove(Path().c_str()), 0);
    // A folder at the path stops the write even when the tests run as root, whom missing write
    // permission would not stop.
    ASSERT_EQ(::mkdir(Path().c_str(), 0700), 0);
    Click(dlg, CVelmoDialog::IDOK);
    EXPECT_EQ(m_boxes.texts, (std::vector<std::string>{"ファイルに書き込めませんでした。"}));
    EXPECT_TRUE(dlg.isVisible()) << "what was entered stays";
    EXPECT_EQ(ListRows(dlg), (Rows{{"10.0.0.2", ""}, {"10.0.0.1", ""}}));
    Click(dlg, CVelmoDialog::IDCANCEL);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);  // so nothing is uploaded
    ::rmdir(Path().c_str());
}

// The box saying the file can't be used is the dialog's and opens over the
// window the dialog was opened from, though the dialog itself never shows
// (not at the screen's corner, where a dialog that hasn't shown stands).
TEST(IpFilterDlgBox, AFileItCantUseIsSaidOverTheWindowItWasOpenedFrom) {
    TempFolder folder;
    folder.Write("sec.ini", "");  // a collector without a list sends an empty file
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget window;
    // The window's top left corner is at the screen's centre: on a 1920 by 1080 screen it is 940
    // by 520 in the lower right quarter. A box placed at the screen's top left corner therefore
    // can't pass for one placed over the window.
    window.setGeometry(screen.center().x(), screen.center().y(), screen.width() / 2 - 20, screen.height() / 2 - 20);
    window.show();
    // The window has to be on screen first, so that there is a real position for the box to
    // follow.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    CIpFilterDlg dlg(folder.File("sec.ini"), &window);

    // The real box, answered once it shows.
    std::string text;
    QWidget* owner = nullptr;
    QRect at;
    // Open doesn't return while the box is up, so the answer has to come from a timer started
    // beforehand, which runs in the box's own event loop.
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The timer repeats every 10 ms, so a tick that finds no visible box just leaves the work
        // to a later one.
        if (!box || !box->isVisible()) return;
        text = box->text().toStdString();
        owner = box->parentWidget();
        // Owner and position are read before accept, which closes the box.
        at = box->frameGeometry();
        box->accept();
    });
    user.start(10);
    EXPECT_FALSE(dlg.Open());

    EXPECT_EQ(text, "ファイルの獲得に失敗しました。");
    EXPECT_EQ(owner, &dlg);
    const QRect over = window.frameGeometry();
    // Only the centre is compared, since the box's size depends on font and style.
    EXPECT_TRUE(over.contains(at.center())) << "box centre " << at.center().x() << "," << at.center().y()
                                           << " window " << over.x() << "," << over.y() << " " << over.width()
                                           << "x" << over.height();
}

// The allow list put in place at installation: every address gets in, as
// without a file, and the dialog opens on it with every address allowed and
// no entries.
TEST_F(IpFilterDlgTest, TheInstalledListLetsEveryAddressInAndOpensAsSuch) {
    // Read in binary, so that the dialog and the collector both get exactly the installed bytes.
    std::ifstream in(std::string(KELDA_RESOURCES) + "/sec.ini", std::ios::binary);
    std::stringstream installed;
    installed << in.rdbuf();
    ASSERT_FALSE(installed.str().empty());
    m_folder.Write("sec.ini", installed.str());

    viewer::CollectorProcess collector;
    collector.WriteFile("System/sec.ini", installed.str());
    ASSERT_TRUE(collector.Start());
    for (const char* source : {"127.0.0.2", "127.0.0.77", "127.0.0.1"}) {
        viewer::Client client;
        ASSERT_TRUE(client.Connect(collector.Port(), source)) << source;
        EXPECT_EQ(client.Logon(viewer::CollectorProcess::kAdmin, viewer::CollectorProcess::kAdminPassword), 0)
            << source;
        // Logged off before the next address logs on as the same user.
        const auto logoff = client.Exchange(viewer::MakeFrame(viewer::LOGOFF, 9, client.User()));
        ASSERT_TRUE(logoff) << source;
        EXPECT_EQ(logoff->Result(), 0) << source;
    }

    CIpFilterDlg dlg(Path());
    ASSERT_TRUE(dlg.Open());
    EXPECT_TRUE(m_boxes.texts.empty());
    EXPECT_TRUE(dlg.Control<QRadioButton>(CIpFilterDlg::IDC_ALLOW_ALL)->isChecked());
    EXPECT_TRUE(ListRows(dlg).empty());
    EXPECT_TRUE(Enabled(dlg, CVelmoDialog::IDOK));
    // A list can be started from it.
    Click(dlg, CIpFilterDlg::IDC_ALLOW_LISTED);
    AddEntry(dlg, "127.0.0.8", "");
    EXPECT_EQ(ListRows(dlg), (Rows{{"127.0.0.8", ""}}));
    // Add is still enabled after one entry, so the maximum in the installed file is above one.
    EXPECT_TRUE(Enabled(dlg, CIpFilterDlg::IDC_ADD));
}

// The collector reads the file the dialog wrote as the user meant it: the
// listed host and network get in, other addresses don't, the local machine
// always does.
TEST_F(IpFilterDlgTest, CollectorAppliesTheEditedList) {
    WriteFile("allallow=1\nmax=10\nnum=0\n");
    CIpFilterDlg dlg(Path());
    ASSERT_TRUE(dlg.Open());
    // Has to come before the entries: with every address allowed, the address controls and Add are
    // disabled.
    Click(dlg, CIpFilterDlg::IDC_ALLOW_LISTED);
    AddEntry(dlg, "127.0.0.8", "");
    AddEntry(dlg, "127.0.0.16", "255.255.255.240");
    Click(dlg, CVelmoDialog::IDOK);
    ASSERT_EQ(dlg.result(), QDialog::Accepted);

    viewer::CollectorProcess collector;
    collector.WriteFile("System/sec.ini", m_folder.Read("sec.ini"));  // as uploaded
    ASSERT_TRUE(collector.Start());
    const struct {
        const char* source;
        bool allowed;
    } cases[] = {{"127.0.0.8", true}, {"127.0.0.9", false}, {"127.0.0.16", true}, {"127.0.0.31", true},
                 {"127.0.0.32", false}, {"127.0.0.2", false}, {"127.0.0.1", true}};
    for (const auto& c : cases) {
        viewer::Client client;
        // A refused address can still connect; the refusal arrives as the result of the logon.
        ASSERT_TRUE(client.Connect(collector.Port(), c.source)) << c.source;
        const auto result = client.Logon(viewer::CollectorProcess::kAdmin, viewer::CollectorProcess::kAdminPassword);
        if (c.allowed) {
            EXPECT_EQ(result, 0) << c.source;
            const auto logoff = client.Exchange(viewer::MakeFrame(viewer::LOGOFF, 9, client.User()));
            ASSERT_TRUE(logoff);
            EXPECT_EQ(logoff->Result(), 0);
        } else
            EXPECT_EQ(result, viewer::IP_REFUSED) << c.source;
    }
}

}  // namespace
