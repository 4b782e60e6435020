// The About box shows the profile's version text in place of the program's
// own version.
#include <gtest/gtest.h>

#include <QLabel>

#include "DialogTestKit.h"
#include "peers/ViewerHome.h"
#include "platform/Cp932.h"
#include "viewer/dialogs/AboutDlg.h"

using namespace dlgtest;

namespace {

TEST(AboutDlg, VersionLine) {
    struct Case {
        std::string profile;
        const char* shown;  // UTF-8
    };
    const Case cases[] = {
        {"[__SYSTEM_INFO]\nversion=2.5 beta\n", "Version 2.5 beta"},
        // Without the key: the program's product version, major.minor.
        {"", "Version 1.2"},
        {"[__SYSTEM_INFO]\nversion=\n", "Version 1.2"},
        {"[__SYSTEM_INFO]\nversion=" + plat::Utf8ToCp932("第2版") + "\n", "Version 第2版"},
        // At most 64 bytes of the key are used.
        {"[__SYSTEM_INFO]\nversion=" + std::string(70, '9') + "\n", nullptr},
    };
    for (const Case& c : cases) {
        viewertest::ViewerHome home;
        home.Write("velmo.ini", c.profile);
        CAboutDlg dlg(home.File("velmo.ini"));
        ASSERT_TRUE(dlg.Open());
        EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8("Velmoのﾊﾞｰｼﾞｮﾝ情報"));
        auto* label = Find<QLabel>(dlg, CAboutDlg::IDC_VERSION);
        ASSERT_NE(label, nullptr);
        const std::string expected = c.shown ? c.shown : "Version " + std::string(64, '9');
        EXPECT_EQ(label->text().toStdString(), expected) << c.profile;
        Click(dlg, CVelmoDialog::IDOK);
        EXPECT_FALSE(dlg.isVisible());
    }
}

}  // namespace
