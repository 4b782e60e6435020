// The opening picture: shown for the profile's time, closed by a click, and
// not at all without a picture or with [OPENING] open=0.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>

#include "DialogTestKit.h"
#include "platform/Ini.h"
#include "platform/TempFolder.h"
#include "viewer/dialogs/SplashDlg.h"

using namespace dlgtest;

namespace {

// Opens the splash dialog against a temporary folder that holds a generated 120x80 BMP and a
// profile file, and watches how and when it closes. A test writes its [OPENING] values before it
// constructs the dialog from the profile path and the picture path. Where the test is not about
// the timer, the time is set to 600000, so that a close within the wait must have another cause.
class SplashDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        QImage logo(120, 80, QImage::Format_RGB32);
        logo.fill(Qt::darkBlue);
        ASSERT_TRUE(logo.save(QString::fromStdString(Logo()), "BMP"));
    }
    std::string Profile() const { return m_folder.File("velmo.ini"); }
    std::string Logo() const { return m_folder.File("Logo.bmp"); }
    // The assertion ends just this helper when it fails, not the calling test. A null value stands
    // for a missing key.
    void Opening(const char* key, const char* value) const {
        ASSERT_TRUE(plat::WriteProfileString(Profile(), "OPENING", key, value));
    }
    // Runs the event loop while waiting, so timers and posted events get through; ms is the upper
    // limit, and a dialog that closes sooner ends the wait sooner.
    static bool ClosesWithin(CSplashDlg& dlg, int ms) {
        return QTest::qWaitFor([&] { return !dlg.isVisible(); }, ms);
    }

    TempFolder m_folder;
};

TEST_F(SplashDlgTest, StaysForTheProfileTimeWithThePictureSize) {
    Opening("time", "400");
    CSplashDlg dlg(Profile(), Logo());
    ASSERT_TRUE(dlg.Open());
    EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8("起動中・・・"));
    EXPECT_EQ(dlg.size(), QSize(120, 80));
    EXPECT_EQ(dlg.Control<QLabel>(CSplashDlg::IDC_PICTURE)->size(), QSize(120, 80));
    EXPECT_EQ(dlg.m_displayTime, 400);
    QApplication::processEvents();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_TRUE(ClosesWithin(dlg, 10000));
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST_F(SplashDlgTest, ThePictureShippedForTheViewerFolderShows) {
    Opening("time", "600000");
    const std::string shipped = std::string(KELDA_RESOURCES) + "/Logo.bmp";
    CSplashDlg dlg(Profile(), shipped);
    ASSERT_TRUE(dlg.Open());
    QApplication::processEvents();
    EXPECT_TRUE(dlg.isVisible());
    // The expected size is read from the picture itself, so the test holds for another picture
    // too, as long as it is at least 200 pixels wide.
    const QSize size = QImage(QString::fromStdString(shipped)).size();
    EXPECT_GE(size.width(), 200);
    EXPECT_EQ(dlg.size(), size);
#ifdef KELDA_UI_SHOTS
    dlg.grab().save(QStringLiteral(KELDA_UI_SHOTS "/splash.png"));
#endif
}

TEST_F(SplashDlgTest, ClickClosesIt) {
    Opening("time", "600000");
    CSplashDlg dlg(Profile(), Logo());
    ASSERT_TRUE(dlg.Open());
    QTest::mouseClick(dlg.Control<QLabel>(CSplashDlg::IDC_PICTURE), Qt::LeftButton);
    EXPECT_TRUE(ClosesWithin(dlg, 5000));
}

TEST_F(SplashDlgTest, ClosesAtOnceWhenSwitchedOffOrWithoutPicture) {
    struct Case {
        const char* what;
        const char* open;  // nullptr: key missing
        bool withPicture;
    };
    const Case cases[] = {
        {"open=0", "0", true},
        {"no picture", nullptr, false},
        {"no picture, open=1", "1", false},
    };
    for (const Case& c : cases) {
        Opening("time", "600000");
        // The cases share one profile, so the null of the second case also has to clear the open=0
        // left by the first.
        Opening("open", c.open);
        CSplashDlg dlg(Profile(), c.withPicture ? Logo() : m_folder.File("missing.bmp"));
        // Runs modally as at start-up; returns once the posted OK arrives.
        EXPECT_EQ(dlg.DoModal(), QDialog::Accepted) << c.what;
    }
}

}  // namespace
