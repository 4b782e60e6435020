/*
 * Forwards the user dialogs' calls to the document, which holds the user table. Most methods pass
 * their arguments straight through; CheckGroups and ModifyUser also translate between the dialogs'
 * types and the document's.
 */
#include "viewer/dialogs/DocUserList.h"

#include "viewer/document/VelmoDoc.h"

uint32_t CDocUserList::GetUserNumber() const { return m_doc.GetUserNumber(); }

CTreeNode* CDocUserList::GetRootNode() const { return m_doc.GetRootNode(); }

bool CDocUserList::GetUserList(size_t& count) { return m_doc.GetUserList(count); }

size_t CDocUserList::GetUserCount() const { return m_doc.GetUserCount(); }

std::string CDocUserList::GetUserName(size_t slot) const { return m_doc.GetUserName(slot); }

uint32_t CDocUserList::GetUserId(size_t slot) const { return m_doc.GetUserId(slot); }

std::string CDocUserList::GetUserPassword(size_t slot) const { return m_doc.GetUserPassword(slot); }

CDocUserList::NamesMap CDocUserList::GetUserGroups(size_t slot) const { return m_doc.GetUserGroups(slot); }

CDocUserList::RightsMap CDocUserList::GetUserRights(size_t slot) const { return m_doc.GetUserRights(slot); }

void CDocUserList::SetUserName(size_t slot, const std::string& name) { m_doc.SetUserName(slot, name); }

void CDocUserList::SetUserPassword(size_t slot, const std::string& password) {
    m_doc.SetUserPassword(slot, password);
}

void CDocUserList::SetUserGroups(size_t slot, const NamesMap& groups, const RightsMap& rights) {
    m_doc.GetUserGroups(slot) = groups;
    m_doc.GetUserRights(slot) = rights;
}

bool CDocUserList::FindUser(const std::string& name, int& slot) const { return m_doc.FindUser(name, slot); }

bool CDocUserList::AddUser(const std::string& name, const std::string& password, const RightsMap& rights,
                           int32_t& number, bool& created) {
    return m_doc.AddUser(name, password, rights, number, &created);
}

bool CDocUserList::DeleteUser(uint32_t number) { return m_doc.DeleteUser(number); }

// Checks that the groups a rights map refers to still match the document's tree by id and name.
// The first group that FindSameNode can't find ends the check with false. A group in rights that
// has no entry in names is skipped, and an empty rights map gives true.
bool CDocUserList::CheckGroups(const NamesMap& names, const RightsMap& rights) {
    for (const auto& [group, mask] : rights) {
        const auto name = names.find(group);
        if (name != names.end() && !m_doc.FindSameNode(CNodeSnapshot::OfGroup(group, name->second))) return false;
    }
    return true;
}

// The accepted flags are copied whatever the result, so when the call returns false the caller
// still learns which of name, password and rights were taken.
bool CDocUserList::ModifyUser(uint32_t parts, uint32_t number, const std::string& name, const std::string& password,
                              const RightsMap& rights, UserPartsAccepted& accepted) {
    ModifyAccepted taken;
    const bool ok = m_doc.ModifyUser(parts, number, &name, &password, &rights, taken);
    accepted.name = taken.name;
    accepted.password = taken.password;
    accepted.rights = taken.rights;
    return ok;
}
