/*
 * Adapts the document to the small interfaces the dialogs use. Nearly all methods pass straight
 * through to CVelmoDoc or its definition file, so the results and failures are the document's own.
 * The search adapter also needs the window, because the status poll is a timer of the host. The
 * adapters hold references and must not outlive the document or the host.
 */
#include "viewer/ui/DocumentSources.h"

#include "viewer/document/DocumentHooks.h"
#include "viewer/ui/FrameHost.h"
#include "viewer/document/VelmoDoc.h"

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

// Stops the timer outright, so a dialog that suspends the poll has to call ResumeStatusPoll
// afterwards or the poll stays off.
void CDocumentUpsSearch::SuspendStatusPoll() { m_host.KillTimer(ID_TIMER_POLL); }

void CDocumentUpsSearch::ResumeStatusPoll() { m_host.SetTimer(ID_TIMER_POLL, kPollAfterSearchMs); }

// ---- search targets ----

bool CDocumentSearchTargets::GetSearchTargets(size_t maxEntries, std::vector<std::string>& targets, int& maximum) {
    // The document reports the limit as unsigned while the dialog's interface takes an int. The
    // limit is handed over even when the read fails, and is then 0 unless the document had set it.
    uint32_t most = 0;
    const bool read = m_doc.GetSearchTargets(targets, maxEntries, most);
    maximum = static_cast<int>(most);
    return read;
}

bool CDocumentSearchTargets::SetSearchTargets(const std::vector<std::string>& targets) {
    return m_doc.SetSearchTargets(targets);
}
