// The document's user table and user commands as the user dialogs see them
// (the user list, the user properties of the list or of the logged-in user).
#pragma once

#include "viewer/dialogs/UserListDlg.h"

class CVelmoDoc;

// Lets the dialogs work against UserListSource without knowing the document class; it keeps no
// user data of its own, so each call reflects the document at that moment.
class CDocUserList : public UserListSource {
public:
    // Holds only a reference: the document must outlive this object.
    explicit CDocUserList(CVelmoDoc& doc) : m_doc(doc) {}

    uint32_t GetUserNumber() const override;
    CTreeNode* GetRootNode() const override;
    bool GetUserList(size_t& count) override;
    size_t GetUserCount() const override;
    std::string GetUserName(size_t slot) const override;
    uint32_t GetUserId(size_t slot) const override;
    std::string GetUserPassword(size_t slot) const override;
    // Groups and rights are returned by value. Changing the returned maps doesn't touch the
    // document; SetUserGroups is the way to store them.
    NamesMap GetUserGroups(size_t slot) const override;
    RightsMap GetUserRights(size_t slot) const override;
    void SetUserName(size_t slot, const std::string& name) override;
    void SetUserPassword(size_t slot, const std::string& password) override;
    void SetUserGroups(size_t slot, const NamesMap& groups, const RightsMap& rights) override;
    bool FindUser(const std::string& name, int& slot) const override;
    bool AddUser(const std::string& name, const std::string& password, const RightsMap& rights, int32_t& number,
                 bool& created) override;
    bool DeleteUser(uint32_t number) override;
    // parts is handed to the document unchanged, together with all three values.
    bool ModifyUser(uint32_t parts, uint32_t number, const std::string& name, const std::string& password,
                    const RightsMap& rights, UserPartsAccepted& accepted) override;
    bool CheckGroups(const NamesMap& names, const RightsMap& rights) override;

private:
    CVelmoDoc& m_doc;
};
