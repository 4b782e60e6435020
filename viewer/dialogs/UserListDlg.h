// The collector's users for the administrator: listed with their role,
// added through the new-user dialog, deleted after a question, and changed
// (name, password, group rights) through the user properties dialog. Every
// change goes to the collector at once; "閉じる" only closes the dialog.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "viewer/dialogs/RightsListCtrl.h"
#include "viewer/dialogs/VelmoDialog.h"

class CTreeNode;
class QTreeWidget;

// Which parts of a user change the collector took.
struct UserPartsAccepted {
    bool name = true;
    bool password = true;
    bool rights = true;
};

// The document's user table (slots 0 .. count-1) and user commands. The
// commands report their failures themselves. Texts are Shift_JIS.
class UserListSource {
public:
    using RightsMap = CRightsListCtrl::RightsMap;
    using NamesMap = CRightsListCtrl::NamesMap;

    virtual ~UserListSource() = default;

    // The logged-in user's number (1 = the administrator).
    virtual uint32_t GetUserNumber() const = 0;
    // The configuration tree's root, whose groups the group selection
    // offers; null when there is none.
    virtual CTreeNode* GetRootNode() const { return nullptr; }

    // Downloads the user list into the table.
    virtual bool GetUserList(size_t& count) = 0;
    virtual size_t GetUserCount() const = 0;
    virtual std::string GetUserName(size_t slot) const = 0;
    virtual uint32_t GetUserId(size_t slot) const = 0;
    virtual std::string GetUserPassword(size_t slot) const = 0;
    virtual NamesMap GetUserGroups(size_t slot) const = 0;
    virtual RightsMap GetUserRights(size_t slot) const = 0;
    virtual void SetUserName(size_t slot, const std::string& name) = 0;
    virtual void SetUserPassword(size_t slot, const std::string& password) = 0;
    virtual void SetUserGroups(size_t slot, const NamesMap& groups, const RightsMap& rights) = 0;
    // The first slot holding exactly that name.
    virtual bool FindUser(const std::string& name, int& slot) const = 0;

    // True when the user was made with all its groups (number set). created
    // is true whenever the collector made the user, also when it refused
    // some of the groups.
    virtual bool AddUser(const std::string& name, const std::string& password, const RightsMap& rights,
                         int32_t& number, bool& created) = 0;
    virtual bool DeleteUser(uint32_t number) = 0;
    // parts: 1 name, 2 password, 4 rights. True when the collector took all.
    virtual bool ModifyUser(uint32_t parts, uint32_t number, const std::string& name, const std::string& password,
                            const RightsMap& rights, UserPartsAccepted& accepted) = 0;
    // Whether every group of rights is still the group the dialogs showed
    // under its name in names: a reload while they ran may have given a
    // deleted group's id to another. False (the operator is told) when one
    // is gone; rights then go nowhere. A source without a tree (GetRootNode
    // null) has nothing a reload could replace: its groups all stand.
    virtual bool CheckGroups(const NamesMap& names, const RightsMap& rights) { return true; }
};

class CUserListDlg : public CVelmoDialog {
    Q_OBJECT
public:
    enum {
        IDD = 161,
        IDC_ADD = 1068,
        IDC_DELETE = 1069,
        IDC_LIST = 1071,
        IDC_PROPERTIES = 1077,
        IDC_GROUP = 1095,
    };
    // Change parts of ModifyUser.
    static constexpr uint32_t CHANGE_NAME = 1;
    static constexpr uint32_t CHANGE_PASSWORD = 2;
    static constexpr uint32_t CHANGE_RIGHTS = 4;
    static constexpr uint32_t kAdministrator = 1;

    explicit CUserListDlg(UserListSource* users, QWidget* parent = nullptr);

    int CurrentRow() const { return m_current; }

protected:
    void OnInitDialog() override;

private:
    void SetColumnWidths();
    void FillRows();
    void AppendRow(const std::string& name, uint32_t number);
    void SelectRow(int row);
    void OnItemChanged();
    void EnableDelete();
    void OnAdd();
    void OnDelete();
    void OnProperties();
    void SetCaption(const QString& text);
    uint32_t RowNumber(int row) const;

    UserListSource* m_users;
    QTreeWidget* m_list;
    int m_current = -1;
};
