/*
 * Shows a picture in a frameless window and closes it with OK through PostOK, whichever way it
 * ends. OnInitDialog loads the picture and starts a timer; the timer or a left click then ends the
 * dialog. A picture that can't be loaded, or a profile that turns the opening off, ends it at
 * once.
 */
#include "viewer/dialogs/SplashDlg.h"

#include <QLabel>
#include <QMouseEvent>
#include <QTimerEvent>

#include <climits>

#include "platform/Ini.h"
#include "viewer/dialogs/WidgetText.h"

namespace {

constexpr uint32_t IDS_STARTING = 62528;

}  // namespace

CSplashDlg::CSplashDlg(std::string profilePath, std::string picturePath, QWidget* parent)
    : CVelmoDialog(parent), m_profilePath(std::move(profilePath)), m_picturePath(std::move(picturePath)) {
    setWindowFlag(Qt::FramelessWindowHint, true);
    auto* picture = new QLabel(this);
    picture->setObjectName(ControlName(IDC_PICTURE));
    // No layout manages the label, so its position and size are set by hand.
    picture->move(0, 0);
}

void CSplashDlg::OnInitDialog() {
    setWindowTitle(LoadQString(IDS_STARTING));

    const bool loaded = m_bitmap.load(QString::fromStdString(m_picturePath));
    if (loaded) {
        auto* picture = Control<QLabel>(IDC_PICTURE);
        picture->setPixmap(m_bitmap);
        picture->resize(m_bitmap.size());
        // The window takes the picture's size; it shows centred as before.
        setFixedSize(m_bitmap.size());
    }
    // A missing "open" setting counts as 1, so the picture shows unless the profile says 0.
    if (loaded && plat::GetProfileInt(m_profilePath, "OPENING", "open", 1) != 0) {
        m_displayTime = plat::GetProfileInt(m_profilePath, "OPENING", "time", 2000);
        // A negative time can't be timed: the picture stays until clicked.
        m_timerId = startTimer(m_displayTime < 0 ? INT_MAX : m_displayTime);
        return;
    }
    PostOK();
}

void CSplashDlg::timerEvent(QTimerEvent* event) {
    if (m_timerId != 0 && event->timerId() == m_timerId) {
        // Qt timers repeat, so this one is stopped before the close is posted.
        killTimer(m_timerId);
        m_timerId = 0;
        PostOK();
    }
    CVelmoDialog::timerEvent(event);
}

void CSplashDlg::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) PostOK();
    CVelmoDialog::mousePressEvent(event);
}
