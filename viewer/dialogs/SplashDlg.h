// The opening picture: a borderless window with Logo.bmp that closes after
// the profile's [OPENING] time or at a click.
#pragma once

#include <QPixmap>

#include <string>

#include "viewer/dialogs/VelmoDialog.h"

class CSplashDlg : public CVelmoDialog {
    Q_OBJECT
public:
    enum { IDD = 189, IDC_PICTURE = 1141 };

    // profilePath: the viewer's profile; picturePath: the picture file,
    // Logo.bmp in the current folder unless the caller names another.
    explicit CSplashDlg(std::string profilePath, std::string picturePath = "Logo.bmp",
                        QWidget* parent = nullptr);

    // How long the picture stays, in milliseconds (from the profile).
    int m_displayTime = 2000;

protected:
    void OnInitDialog() override;
    void timerEvent(QTimerEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::string m_profilePath;
    std::string m_picturePath;
    int m_timerId = 0;
    QPixmap m_bitmap;
};
