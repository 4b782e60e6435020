// The login dialog: the collector to log in to, the user name and the
// password, remembered in the profile's [LOGIN] section for the next start.
#pragma once

#include <functional>
#include <string>

#include "viewer/dialogs/VelmoDialog.h"

class CConnectDlg : public CVelmoDialog {
    Q_OBJECT
public:
    enum {
        IDD = 133,
        IDC_HOST = 1000,
        IDC_USER = 1001,
        IDC_PASSWORD = 1002,
        IDC_NEXT = 1003,
        IDC_SEARCH = 1004,
        IDC_AUTOLOGIN = 1006,
    };
    static constexpr int kMaxHost = 32;
    static constexpr int kMaxUser = 63;
    static constexpr int kMaxPassword = 11;

    // The search button's action: finds a collector and gives its host;
    // false when the search was cancelled.
    using SearchHook = std::function<bool(QWidget* parent, std::string& host)>;

    // profilePath: the viewer's profile, read at start and written on OK.
    explicit CConnectDlg(std::string profilePath, QWidget* parent = nullptr);

    // The members, CP932; the caller reads host, user and password after OK.
    bool m_next = false;
    std::string m_password;
    std::string m_user;
    std::string m_host;
    bool m_autoLogin = false;

    SearchHook m_searchHook;

protected:
    void OnInitDialog() override;
    bool OnOK() override;

private:
    void OnNextClicked();
    void OnSearch();

    std::string m_profilePath;
};
