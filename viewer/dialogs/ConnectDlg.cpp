/*
 * Shows the login fields, filled from the profile if the last login was to be remembered, and
 * writes them back on OK. The "next" flag governs the rest: it decides whether stored values are
 * loaded, whether automatic login can be ticked and whether the password is stored. The search
 * button hands over to m_searchHook, which can supply the host.
 */
#include "viewer/dialogs/ConnectDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <sys/stat.h>

#include "common/PasswordScrambler.h"
#include "platform/Ini.h"
#include "viewer/dialogs/WidgetText.h"

namespace {

constexpr const char* kSection = "LOGIN";
constexpr uint32_t IDS_ENTER_USER_NAME = 62446;
// Read and write for the owner alone, as the profile can hold a password.
constexpr mode_t kProfileMode = 0600;

}  // namespace

CConnectDlg::CConnectDlg(std::string profilePath, QWidget* parent)
    : CVelmoDialog(parent), m_profilePath(std::move(profilePath)) {
    setWindowTitle(QStringLiteral("接続"));

    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
    auto* prompt = new QLabel(QStringLiteral("ユーザ名とパスワードを入力してください。"), this);

    QLineEdit* host = MakeEdit(IDC_HOST, kMaxHost);
    QPushButton* search = MakeButton(IDC_SEARCH, QStringLiteral("検索(&S)..."));
    QLineEdit* user = MakeEdit(IDC_USER, kMaxUser);
    QLineEdit* password = MakeEdit(IDC_PASSWORD, kMaxPassword, true);
    QCheckBox* next = MakeCheck(IDC_NEXT, QStringLiteral("次回からこのユーザ名とパスワードでログイン(&N)"));
    MakeCheck(IDC_AUTOLOGIN, QStringLiteral("自動ログイン(&A)"));

    auto* grid = new QGridLayout;
    grid->addWidget(MakeLabel(QStringLiteral("ログイン先(&L)"), host), 0, 0);
    grid->addWidget(host, 0, 1);
    grid->addWidget(search, 0, 2);
    grid->addWidget(MakeLabel(QStringLiteral("ユーザ名(&U)"), user), 1, 0);
    grid->addWidget(user, 1, 1, 1, 2);
    grid->addWidget(MakeLabel(QStringLiteral("パスワード(&P)"), password), 2, 0);
    grid->addWidget(password, 2, 1, 1, 2);

    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addWidget(prompt, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(grid);
    layout->addWidget(next);
    layout->addWidget(Control(IDC_AUTOLOGIN));
    layout->addWidget(MakeOkCancel());

    connect(next, &QCheckBox::clicked, this, &CConnectDlg::OnNextClicked);
    connect(search, &QPushButton::clicked, this, &CConnectDlg::OnSearch);
}

void CConnectDlg::OnInitDialog() {
    m_next = plat::GetProfileInt(m_profilePath, kSection, "next", 0) != 0;
    // Without the flag the stored host, user and password are ignored, and the members keep what
    // the caller put there.
    if (m_next) {
        m_host = plat::GetProfileString(m_profilePath, kSection, "host", "");
        m_user = plat::GetProfileString(m_profilePath, kSection, "user", "");
        m_password = DecodePasswordText(plat::GetProfileString(m_profilePath, kSection, "password", ""));
    }
    m_autoLogin = plat::GetProfileInt(m_profilePath, kSection, "autologin", 0) != 0;

    // clicked fires on the user's clicks and not on setChecked, so the state of the automatic
    // login box has to be set here as well.
    EnableControl(IDC_AUTOLOGIN, m_next);
    SetChecked(IDC_NEXT, m_next);
    SetText(IDC_HOST, m_host);
    SetText(IDC_USER, m_user);
    SetText(IDC_PASSWORD, m_password);
    SetChecked(IDC_AUTOLOGIN, m_autoLogin);
}

// Unticking greys the automatic login box but leaves its tick in place; OnOK discards that tick.
void CConnectDlg::OnNextClicked() { EnableControl(IDC_AUTOLOGIN, IsChecked(IDC_NEXT)); }

void CConnectDlg::OnSearch() {
    if (!m_searchHook) return;
    std::string host;
    // A cancelled search leaves the host field as it was, whatever the hook wrote into host.
    if (m_searchHook(this, host)) SetText(IDC_HOST, host);
}

bool CConnectDlg::OnOK() {
    m_next = IsChecked(IDC_NEXT);
    m_host = GetText(IDC_HOST);
    m_user = GetText(IDC_USER);
    m_password = GetText(IDC_PASSWORD);
    m_autoLogin = IsChecked(IDC_AUTOLOGIN);

    // The user name is the one field that must be filled; an empty host or password passes.
    // Returning here comes before the writes, so a refused OK leaves the profile unchanged, though
    // the members already hold the new input.
    if (m_user.empty()) {
        Message(IDS_ENTER_USER_NAME);
        return false;
    }

    // The password is kept only for a remembered login; otherwise the key is
    // emptied so no earlier password stays behind.
    std::string list;
    // If encoding fails, an empty password is stored as well, while the login still goes on with
    // m_password as typed.
    if (m_next && !EncodePasswordText(m_password, list)) list.clear();
    // Automatic login depends on a remembered login, so a tick left in the greyed box is stored as
    // 0.
    if (!m_next) m_autoLogin = false;

    // Host and user are written even for a login that isn't remembered; with "next" at 0,
    // OnInitDialog doesn't load them.
    plat::WriteProfileString(m_profilePath, kSection, "next", m_next ? "1" : "0", kProfileMode);
    plat::WriteProfileString(m_profilePath, kSection, "host", m_host.c_str(), kProfileMode);
    plat::WriteProfileString(m_profilePath, kSection, "user", m_user.c_str(), kProfileMode);
    plat::WriteProfileString(m_profilePath, kSection, "password", list.c_str(), kProfileMode);
    plat::WriteProfileString(m_profilePath, kSection, "autologin", m_autoLogin ? "1" : "0", kProfileMode);
    return true;
}
