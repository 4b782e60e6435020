#include "viewer/ui/DocumentSources.h"

#include "viewer/document/DocumentHooks.h"
#include "viewer/ui/FrameHost.h"
#include "viewer/ui/VelmoDocQt.h"

namespace {

// The status poll comes back this long after an agent search.
constexpr uint32_t kPollAfterSearchMs = 5000;

}  // namespace

// ---- texts ----

int CDocumentTexts::GetAgentTypeCount() const { return m_doc.GetDefinitionFile().GetAgentTypeCount(); }

bool CDocumentTexts::GetAgentType(int n, std::string& name, int& kind) const {
    return m_doc.GetDefinitionFile().GetAgentType(n, name, kind);
}

bool CDocumentTexts::GetAgentTypeName(int kind, std::string& name) const {
    return m_doc.GetDefinitionFile().GetAgentTypeName(kind, name);
}

int CDocumentTexts::GetPcKindCount() const { return m_doc.GetDefinitionFile().GetPcKindCount(); }

bool CDocumentTexts::GetPcKind(int n, std::string& name, int& kind, int& offered) const {
    return m_doc.GetDefinitionFile().GetPcKind(n, name, kind, offered);
}

bool CDocumentTexts::GetPcKindName(int kind, std::string& name) const {
    return m_doc.GetDefinitionFile().GetPcKindName(kind, name);
}

std::string CDocumentTexts::GetErrorText(int32_t code) const { return CVelmoDoc::GetErrorText(code); }

// ---- agent search ----

void CDocumentUpsSearch::SearchAgents(IAgentSearchWindow& window) { m_doc.SearchAgents(window); }

void CDocumentUpsSearch::WaitSearchEnd() { m_doc.RunWaitSearch(); }

void CDocumentUpsSearch::SuspendStatusPoll() { m_host.KillTimer(ID_TIMER_POLL); }

void CDocumentUpsSearch::ResumeStatusPoll() { m_host.SetTimer(ID_TIMER_POLL, kPollAfterSearchMs); }

// ---- search targets ----

bool CDocumentSearchTargets::GetSearchTargets(size_t maxEntries, std::vector<std::string>& targets, int& maximum) {
    uint32_t most = 0;
    const bool read = m_doc.GetSearchTargets(targets, maxEntries, most);
    maximum = static_cast<int>(most);
    return read;
}

bool CDocumentSearchTargets::SetSearchTargets(const std::vector<std::string>& targets) {
    return m_doc.SetSearchTargets(targets);
}

// ---- users ----

bool CDocumentUsers::ValidSlot(size_t slot) const { return slot < m_doc.GetUserCount(); }

uint32_t CDocumentUsers::GetUserNumber() const { return m_doc.GetUserNumber(); }

CTreeNode* CDocumentUsers::GetRootNode() const { return m_doc.GetRootNode(); }

bool CDocumentUsers::GetUserList(size_t& count) { return m_doc.GetUserList(count); }

size_t CDocumentUsers::GetUserCount() const { return m_doc.GetUserCount(); }

std::string CDocumentUsers::GetUserName(size_t slot) const {
    return ValidSlot(slot) ? m_doc.GetUserName(slot) : std::string();
}

uint32_t CDocumentUsers::GetUserId(size_t slot) const { return ValidSlot(slot) ? m_doc.GetUserId(slot) : 0; }

std::string CDocumentUsers::GetUserPassword(size_t slot) const {
    return ValidSlot(slot) ? m_doc.GetUserPassword(slot) : std::string();
}

UserListSource::NamesMap CDocumentUsers::GetUserGroups(size_t slot) const {
    return ValidSlot(slot) ? m_doc.GetUserGroups(slot) : NamesMap();
}

UserListSource::RightsMap CDocumentUsers::GetUserRights(size_t slot) const {
    return ValidSlot(slot) ? m_doc.GetUserRights(slot) : RightsMap();
}

void CDocumentUsers::SetUserName(size_t slot, const std::string& name) {
    if (ValidSlot(slot)) m_doc.SetUserName(slot, name);
}

void CDocumentUsers::SetUserPassword(size_t slot, const std::string& password) {
    if (ValidSlot(slot)) m_doc.SetUserPassword(slot, password);
}

void CDocumentUsers::SetUserGroups(size_t slot, const NamesMap& groups, const RightsMap& rights) {
    if (!ValidSlot(slot)) return;
    m_doc.GetUserGroups(slot) = groups;
    m_doc.GetUserRights(slot) = rights;
}

bool CDocumentUsers::FindUser(const std::string& name, int& slot) const { return m_doc.FindUser(name, slot); }

bool CDocumentUsers::AddUser(const std::string& name, const std::string& password, const RightsMap& rights,
                             int32_t& number, bool& created) {
    const bool added = m_doc.AddUser(name, password, rights, number);
    // The document doesn't tell a refused user from one made without some
    // of its groups: the list is fetched again after every attempt.
    created = true;
    return added;
}

bool CDocumentUsers::DeleteUser(uint32_t number) { return m_doc.DeleteUser(number); }

bool CDocumentUsers::ModifyUser(uint32_t parts, uint32_t number, const std::string& name,
                                const std::string& password, const RightsMap& rights, UserPartsAccepted& accepted) {
    ModifyAccepted taken;
    const bool all = m_doc.ModifyUser(parts, number, (parts & MODIFY_USER_NAME) ? &name : nullptr,
                                      (parts & MODIFY_USER_PASSWORD) ? &password : nullptr,
                                      (parts & MODIFY_USER_RIGHTS) ? &rights : nullptr, taken);
    accepted.name = taken.name;
    accepted.password = taken.password;
    accepted.rights = taken.rights;
    return all;
}
