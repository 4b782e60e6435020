// The UPS password wizard: one page per agent to register, where the user
// confirms or types the UPS name and the agent password, with shortcuts to
// take the location name as UPS name and the agent kind's default password.
// On a run over refused agents each page shows why its registration failed.
//
// The default passwords are profile settings ([DEFAULT_PASSWORD] upsman for
// UPSMAN agents, snmp for the SNMP kinds' community); without them the
// string-table texts are used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "viewer/dialogs/VelmoDialog.h"
#include "viewer/document/AgentRegistration.h"

class DocumentTexts;

class CUpsPasswordDlg : public CVelmoDialog {
    Q_OBJECT
public:
    enum {
        IDD = 195,
        IDC_USE_DEFAULT_PASSWORD = 1006,
        IDC_USE_LOCATION = 1007,
        IDC_NAME = 1018,
        IDC_NEXT = 1066,
        IDC_PASSWORD = 1083,
        IDC_ADDRESS = 1092,
        IDC_AGENT_TYPE = 1115,
        IDC_RESULT = 1124,
        IDC_LOCATION = 1125,
        IDC_BACK = 1126,
        IDC_TAB = 1127,
    };
    static constexpr int kMaxName = 63;
    static constexpr int kMaxPassword = 11;

    // profilePath: the viewer's profile (default passwords); texts: agent
    // type names and result-code texts (may be null: no texts).
    CUpsPasswordDlg(std::string profilePath, const DocumentTexts* texts, QWidget* parent = nullptr);

    // The agents, and the result codes of their last registration (one per
    // entry; empty on the first run). Before the dialog runs.
    void SetAgents(const std::vector<UpsAgentEntry>& entries, const std::vector<int32_t>& codes);
    // The completed entries, after OK.
    void GetAgentList(std::vector<UpsAgentEntry>& entries) const { entries = m_entries; }

    // The default password of an agent kind: the UPSMAN password for kind 1,
    // the SNMP community for kinds 2-4, none for any other kind.
    static std::string GetDefaultPassword(const std::string& profilePath, int32_t kind);

    // Shown in the texts of the page (CP932).
    std::string m_address;
    std::string m_location;
    std::string m_agentType;

protected:
    void OnInitDialog() override;
    bool OnOK() override;

private:
    // The kind's default password as an entry holds it.
    std::string DefaultPassword(int32_t kind) const;
    int PageIndex() const { return static_cast<int>(m_entries.size()) - m_pagesRemaining; }
    void ShowPage();
    void SavePage();
    void RefreshTexts();
    void OnUseLocationName();
    void OnUseDefaultPassword();
    void OnNext();
    void OnBack();

    std::string m_profilePath;
    const DocumentTexts* m_texts;
    std::vector<UpsAgentEntry> m_given;    // as handed in
    std::vector<UpsAgentEntry> m_entries;  // the result
    std::vector<int32_t> m_codes;
    std::vector<std::string> m_typedNames;
    std::vector<std::string> m_typedPasswords;
    int m_pagesRemaining = 0;
};
