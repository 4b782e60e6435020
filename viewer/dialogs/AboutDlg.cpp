/*
 * Lays out an icon, the program name and an empty version label, which stays blank until
 * OnInitDialog fills it. The text comes from the profile when that has one, otherwise from the
 * program's own product version.
 */
#include "viewer/dialogs/AboutDlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <cstdint>
#include <cstdio>

#include "common/Utilities.h"
#include "viewer/dialogs/WidgetText.h"
#include "viewer/document/ViewerProfile.h"

CAboutDlg::CAboutDlg(std::string profilePath, QWidget* parent)
    : CVelmoDialog(parent), m_profilePath(std::move(profilePath)) {
    setWindowTitle(QStringLiteral("Velmoのﾊﾞｰｼﾞｮﾝ情報"));

    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32));
    auto* name = new QLabel(QStringLiteral("Velmo"), this);
    QLabel* version = MakeLabel(QString(), nullptr, IDC_VERSION);

    auto* texts = new QVBoxLayout;
    texts->addWidget(name);
    texts->addWidget(version);
    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addLayout(texts, 1);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(ControlName(IDOK));
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &CVelmoDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(buttons);
}

bool CAboutDlg::GetVersionText(std::string& text) const {
    // The profile is opened from the stored path on each call, so the result reflects its content
    // at that moment; text is overwritten even when the result is false.
    text = CViewerProfile(m_profilePath).GetVersionText();
    return !text.empty();
}

void CAboutDlg::OnInitDialog() {
    std::string version;
    if (!GetVersionText(version)) {
        uint16_t major = 0, minor = 0;
        GetProductVersion(major, minor);
        char numbers[32];
        // Major 2 and minor 5 give "2.5", shown as "Version 2.5". Two 16-bit numbers need at most
        // 11 characters and the terminator, so the buffer cannot overflow.
        std::snprintf(numbers, sizeof numbers, "%d.%d", major, minor);
        version = numbers;
    }
    SetText(IDC_VERSION, version.empty() ? std::string() : "Version " + version);
}
