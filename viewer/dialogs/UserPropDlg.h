// A user's properties: the name and password, each changed through its own
// dialog, and the user's groups with their rights. Opened from the user list
// the groups can be added, removed and changed (except the administrator's);
// opened for the logged-in user's own record only name and password change.
// The caller sets name, password, user number and the opened-from-list flag,
// and reads name, password, the two changed flags and the rights list (its
// maps and changed flag) after OK.
#pragma once

#include <cstdint>
#include <string>

#include "viewer/dialogs/VelmoDialog.h"

class CRightsListCtrl;
class UserListSource;

class CUserPropDlg : public CVelmoDialog {
    Q_OBJECT
public:
    enum {
        IDD = 160,
        IDC_NAME = 1001,
        IDC_ADD = 1050,
        IDC_DELETE = 1051,
        IDC_CHANGE = 1052,
        IDC_RIGHTS = 1064,
        IDC_RENAME = 1078,
        IDC_CHANGE_PASSWORD = 1079,
    };
    static constexpr uint32_t kAdministrator = 1;

    // users: the document's user table (the user's groups are found there by
    // name) and the configuration tree the group selection offers.
    explicit CUserPropDlg(UserListSource* users, QWidget* parent = nullptr);

    CRightsListCtrl* RightsList() const { return m_rightsList; }

    // CP932.
    std::string m_name;
    std::string m_password;
    uint32_t m_userNumber = 0;
    bool m_fromUserList = false;
    bool m_nameChanged = false;
    bool m_passwordChanged = false;

protected:
    void OnInitDialog() override;

private:
    void OnRenameUser();
    void OnChangePassword();
    void OnAdd();
    void OnDelete();
    void OnChange();
    void OnListClick();

    UserListSource* m_users;
    CRightsListCtrl* m_rightsList;
};
