// The server information dialog shows the caller's texts and widens itself
// to a long server name.
#include <gtest/gtest.h>

#include <QFrame>
#include <QLabel>

#include "DialogTestKit.h"
#include "platform/Cp932.h"
#include "viewer/dialogs/ServerInfoDlg.h"

using namespace dlgtest;

namespace {

// The texts are set on the dialog in CP932 before Open() and read back as UTF-8 through the
// label's control id, where a missing label reads as empty. The layout test opens one dialog with
// a short name and one with a long name and compares their real widths.
std::string LabelText(const CServerInfoDlg& dlg, int id) {
    auto* label = Find<QLabel>(dlg, id);
    return label ? label->text().toStdString() : std::string();
}

TEST(ServerInfoDlg, ShowsTheTextsTheCallerSet) {
    CServerInfoDlg dlg;
    dlg.m_serverName = plat::Utf8ToCp932("本社サーバ");
    dlg.m_version = "1.2";
    // The angle brackets and the ampersand must come back from the label unchanged, not treated as
    // markup.
    dlg.m_description = plat::Utf8ToCp932("UPS 監視 <collector> & co");
    dlg.m_host = "192.168.0.10";
    dlg.m_hostName = "kelda-host";
    dlg.m_osName = "Linux";
    ASSERT_TRUE(dlg.Open());
    EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8("サーバ情報"));
    EXPECT_EQ(LabelText(dlg, CServerInfoDlg::IDC_SERVER_NAME), "本社サーバ");
    EXPECT_EQ(LabelText(dlg, CServerInfoDlg::IDC_VERSION), "1.2");
    EXPECT_EQ(LabelText(dlg, CServerInfoDlg::IDC_DESCRIPTION), "UPS 監視 <collector> & co");
    EXPECT_EQ(LabelText(dlg, CServerInfoDlg::IDC_HOST), "192.168.0.10");
    EXPECT_EQ(LabelText(dlg, CServerInfoDlg::IDC_HOST_NAME), "kelda-host");
    EXPECT_EQ(LabelText(dlg, CServerInfoDlg::IDC_OS), "Linux");
    Click(dlg, CVelmoDialog::IDOK);
    EXPECT_FALSE(dlg.isVisible());
}

TEST(ServerInfoDlg, EmptyTextsWithoutConnection) {
    CServerInfoDlg dlg;
    ASSERT_TRUE(dlg.Open());
    for (int id : {CServerInfoDlg::IDC_SERVER_NAME, CServerInfoDlg::IDC_VERSION, CServerInfoDlg::IDC_HOST,
                   CServerInfoDlg::IDC_HOST_NAME, CServerInfoDlg::IDC_OS})
        EXPECT_EQ(LabelText(dlg, id), "") << id;
}

TEST(ServerInfoDlg, LongServerNameWidensTheDialog) {
    CServerInfoDlg shortName;
    shortName.m_serverName = "root";
    ASSERT_TRUE(shortName.Open());
    // Pending layout and resize events are worked off before any width is read.
    QApplication::processEvents();

    std::string name;
    for (int i = 0; i < 40; ++i) name += "監";
    CServerInfoDlg longName;
    longName.m_serverName = plat::Utf8ToCp932(name);
    ASSERT_TRUE(longName.Open());
    QApplication::processEvents();

    auto* label = longName.Control<QLabel>(CServerInfoDlg::IDC_SERVER_NAME);
    ASSERT_NE(label, nullptr);
    // Measured with the label's own font, so the check doesn't depend on which fonts the machine
    // has.
    const int needed = label->fontMetrics().horizontalAdvance(label->text());
    EXPECT_GE(label->width(), needed);
    EXPECT_GT(longName.width(), shortName.width());
    for (int id : {CServerInfoDlg::IDC_SEPARATOR1, CServerInfoDlg::IDC_SEPARATOR2}) {
        auto* line = longName.Control<QFrame>(id);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->geometry().left(), 10);
        // QRect::right() is left + width - 1, hence the + 1. In a dialog 400 wide the line has to
        // run from 10 to 390, so the separators must grow with the dialog.
        EXPECT_EQ(line->geometry().right() + 1, longName.width() - 10);
    }
}

}  // namespace
