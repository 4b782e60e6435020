// The document as the dialogs see it: their small source interfaces over
// CVelmoDoc, for the main window's commands to hand to the dialogs they run.
#pragma once

#include "viewer/dialogs/DocumentTexts.h"
#include "viewer/dialogs/NewUpsDlg.h"
#include "viewer/dialogs/SearchTargetDlg.h"
#include "viewer/dialogs/UserListDlg.h"

class CVelmoDoc;
class IFrameHost;

// Agent and device kinds of the downloaded definition file, result texts.
class CDocumentTexts : public DocumentTexts {
public:
    explicit CDocumentTexts(const CVelmoDoc& doc) : m_doc(doc) {}
    int GetAgentTypeCount() const override;
    bool GetAgentType(int n, std::string& name, int& kind) const override;
    bool GetAgentTypeName(int kind, std::string& name) const override;
    int GetPcKindCount() const override;
    bool GetPcKind(int n, std::string& name, int& kind, int& offered) const override;
    bool GetPcKindName(int kind, std::string& name) const override;
    std::string GetErrorText(int32_t code) const override;

private:
    const CVelmoDoc& m_doc;
};

// The new-UPS dialog's agent search, and the window's status poll that
// pauses while it runs.
class CDocumentUpsSearch : public UpsSearchSource {
public:
    CDocumentUpsSearch(CVelmoDoc& doc, IFrameHost& host) : m_doc(doc), m_host(host) {}
    void SearchAgents(IAgentSearchWindow& window) override;
    void WaitSearchEnd() override;
    void SuspendStatusPoll() override;
    void ResumeStatusPoll() override;

private:
    CVelmoDoc& m_doc;
    IFrameHost& m_host;
};

// The collector's networks for its agent search.
class CDocumentSearchTargets : public SearchTargetSource {
public:
    explicit CDocumentSearchTargets(CVelmoDoc& doc) : m_doc(doc) {}
    bool GetSearchTargets(size_t maxEntries, std::vector<std::string>& targets, int& maximum) override;
    bool SetSearchTargets(const std::vector<std::string>& targets) override;

private:
    CVelmoDoc& m_doc;
};
