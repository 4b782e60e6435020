/*
 * Walks through a list of agents on a single tab page that is refilled for each one, collecting a
 * name and a password per agent. SetAgents must come first; OnInitDialog then puts the default
 * passwords in and shows the first agent. Next, Back and OK call SavePage before anything else
 * changes, since the current page is derived from m_pagesRemaining. The typed texts are kept apart
 * from the resulting entries, because a ticked box can make the entry differ from the text in the
 * field.
 */
#include "viewer/dialogs/UpsPasswordDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "common/AgentKinds.h"
#include "platform/Ini.h"
#include "viewer/dialogs/DocumentTexts.h"
#include "viewer/dialogs/WidgetText.h"
#include "viewer/document/StringTable.h"

namespace {

constexpr uint32_t IDS_DEFAULT_UPSMAN_PASSWORD = 62544;
constexpr uint32_t IDS_DEFAULT_SNMP_COMMUNITY = 62545;
constexpr uint32_t IDS_PASSWORD_TAB = 62546;
constexpr uint32_t IDS_NAME_MISSING = 62582;

constexpr const char* kPasswordSection = "DEFAULT_PASSWORD";

}  // namespace

// The three SNMP kinds share one profile key. The string-table text serves as the fallback value,
// and the result is returned uncut.
std::string CUpsPasswordDlg::GetDefaultPassword(const std::string& profilePath, int32_t kind) {
    switch (kind) {
    case AGENT_UPSMAN:
        return plat::GetProfileString(profilePath, kPasswordSection, "upsman",
                                      LoadStringCp932(IDS_DEFAULT_UPSMAN_PASSWORD));
    case AGENT_SNMP_PRIVATE:
    case AGENT_SNMP_UPSMIB:
    case AGENT_SNMP_318:
        return plat::GetProfileString(profilePath, kPasswordSection, "snmp",
                                      LoadStringCp932(IDS_DEFAULT_SNMP_COMMUNITY));
    default: return {};
    }
}

// Cutting to the entry's limit makes the default comparable with a stored password; a longer
// profile value would otherwise not match its own cut copy in ShowPage.
std::string CUpsPasswordDlg::DefaultPassword(int32_t kind) const {
    return CutCp932(GetDefaultPassword(m_profilePath, kind), UpsAgentEntry::kMaxPassword);
}

CUpsPasswordDlg::CUpsPasswordDlg(std::string profilePath, const DocumentTexts* texts, QWidget* parent)
    : CVelmoDialog(parent), m_profilePath(std::move(profilePath)), m_texts(texts) {
    setWindowTitle(QStringLiteral("登録UPSのパスワード確認"));

    auto* explanation = MakeLabel(QStringLiteral(
        "UPS登録の際、パスワード認証を行ないます。UPSｴｰｼﾞｪﾝﾄのパスワードを設定してください。"));
    explanation->setWordWrap(true);

    auto* tab = new QTabWidget(this);
    tab->setObjectName(ControlName(IDC_TAB));
    auto* page = new QWidget(tab);

    QLineEdit* name = MakeEdit(IDC_NAME, kMaxName);
    QLineEdit* password = MakeEdit(IDC_PASSWORD, kMaxPassword, true);
    auto* grid = new QGridLayout(page);
    grid->addWidget(MakeLabel(QStringLiteral("UPSｴｰｼﾞｪﾝﾄ:")), 0, 0);
    grid->addWidget(MakeLabel(QString(), nullptr, IDC_AGENT_TYPE), 0, 1);
    grid->addWidget(MakeLabel(QStringLiteral("ﾛｹｰｼｮﾝ名:")), 1, 0);
    grid->addWidget(MakeLabel(QString(), nullptr, IDC_LOCATION), 1, 1);
    grid->addWidget(MakeLabel(QStringLiteral("IPアドレス:")), 2, 0);
    grid->addWidget(MakeLabel(QString(), nullptr, IDC_ADDRESS), 2, 1);
    grid->addWidget(MakeLabel(QStringLiteral("UPS名(&U):"), name), 3, 0);
    grid->addWidget(name, 3, 1);
    grid->addWidget(MakeCheck(IDC_USE_LOCATION, QStringLiteral("UPS名をﾛｹｰｼｮﾝ名にする(&L)")), 4, 1);
    grid->addWidget(MakeLabel(QStringLiteral("パスワード(&P):"), password), 5, 0);
    grid->addWidget(password, 5, 1);
    grid->addWidget(MakeCheck(IDC_USE_DEFAULT_PASSWORD, QStringLiteral("デフォルトのパスワードを使う(&D)")), 6, 1);
    QLabel* result = MakeLabel(QString(), nullptr, IDC_RESULT);
    result->setWordWrap(true);
    grid->addWidget(result, 7, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    // The controls live on the page but stay children of the dialog's tree,
    // so they are found by their ids.
    tab->addTab(page, QString());

    QPushButton* back = MakeButton(IDC_BACK, QStringLiteral("戻る(&B)"));
    QPushButton* next = MakeButton(IDC_NEXT, QStringLiteral("次へ(&N)"));
    auto* paging = new QHBoxLayout;
    paging->addStretch(1);
    paging->addWidget(back);
    paging->addWidget(next);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(explanation);
    layout->addWidget(tab);
    layout->addLayout(paging);
    layout->addWidget(MakeOkCancel());

    connect(Control<QCheckBox>(IDC_USE_LOCATION), &QCheckBox::clicked, this, &CUpsPasswordDlg::OnUseLocationName);
    connect(Control<QCheckBox>(IDC_USE_DEFAULT_PASSWORD), &QCheckBox::clicked, this,
            &CUpsPasswordDlg::OnUseDefaultPassword);
    connect(next, &QPushButton::clicked, this, &CUpsPasswordDlg::OnNext);
    connect(back, &QPushButton::clicked, this, &CUpsPasswordDlg::OnBack);
}

// Two copies are kept: m_given for display, and m_entries, where an empty UPS name is filled from
// the location name. An entry with neither stays empty and is caught in OnOK.
void CUpsPasswordDlg::SetAgents(const std::vector<UpsAgentEntry>& entries, const std::vector<int32_t>& codes) {
    m_entries = entries;
    m_given = entries;
    for (UpsAgentEntry& entry : m_entries)
        if (!entry.locationName.empty() && entry.upsName.empty())
            entry.upsName = CutCp932(entry.locationName, UpsAgentEntry::kMaxUpsName);
    m_codes = codes;
}

void CUpsPasswordDlg::OnInitDialog() {
    Control<QTabWidget>(IDC_TAB)->setTabText(0, LoadQString(IDS_PASSWORD_TAB));
    // Counts the current page and those after it, so the page index is size minus remaining: with
    // 3 agents, 3 remaining is page 0 and 1 remaining is page 2.
    m_pagesRemaining = static_cast<int>(m_entries.size());
    m_typedNames.assign(m_entries.size(), std::string());
    m_typedPasswords.assign(m_entries.size(), std::string());
    for (size_t i = 0; i < m_entries.size(); ++i) {
        // The default replaces any password the entry came with, also on a repeated run. Pages the
        // user never opens keep it, along with the name from SetAgents.
        m_entries[i].password = DefaultPassword(m_entries[i].agentKind);
        m_typedPasswords[i] = m_entries[i].password;
        m_typedNames[i] = m_entries[i].upsName;
    }
    ShowPage();
    EnableControl(IDC_BACK, false);
    EnableControl(IDC_NEXT, m_entries.size() > 1);
}

void CUpsPasswordDlg::RefreshTexts() {
    SetText(IDC_AGENT_TYPE, m_agentType);
    SetText(IDC_LOCATION, m_location);
    SetText(IDC_ADDRESS, m_address);
}

void CUpsPasswordDlg::ShowPage() {
    const int page = PageIndex();
    // An empty list gives page 0 with size 0, so this return also covers a dialog without agents.
    if (page < 0 || static_cast<size_t>(page) >= m_entries.size()) return;
    const auto i = static_cast<size_t>(page);
    const UpsAgentEntry& given = m_given.size() > i ? m_given[i] : m_entries[i];

    // Cleared first so that the previous agent's type does not remain when there are no texts.
    m_agentType.clear();
    if (m_texts) m_texts->GetAgentTypeName(given.agentKind, m_agentType);
    m_location = given.locationName;
    m_address = given.address;
    RefreshTexts();

    SetText(IDC_NAME, m_typedNames[i]);
    SetText(IDC_PASSWORD, m_typedPasswords[i]);

    const bool useLocation = !given.locationName.empty();
    SetChecked(IDC_USE_LOCATION, useLocation);
    EnableControl(IDC_NAME, !useLocation);

    // Compares the text just put into the field, so this must follow the SetText above. On first
    // display the field holds the default and the box is ticked. For a kind without a default, an
    // empty password ticks it too.
    const bool useDefault = GetText(IDC_PASSWORD) == DefaultPassword(m_entries[i].agentKind);
    SetChecked(IDC_USE_DEFAULT_PASSWORD, useDefault);
    EnableControl(IDC_PASSWORD, !useDefault);

    std::string result;
    // No codes means a first run and a blank result. A code list shorter than the entries gives
    // blank text for the rest, and writing it also clears the previous page's message.
    if (!m_codes.empty() && m_texts) result = m_codes.size() > i ? m_texts->GetErrorText(m_codes[i]) : std::string();
    SetText(IDC_RESULT, result);
}

// Stores the shown page twice: the field texts as typed, for showing the page again, and the
// effective values in the entry. With the location box ticked, the typed name is remembered but
// the entry gets the location name. Call it before changing m_pagesRemaining, or the texts land in
// another agent's entry.
void CUpsPasswordDlg::SavePage() {
    const int page = PageIndex();
    if (page < 0 || static_cast<size_t>(page) >= m_entries.size()) return;
    const auto i = static_cast<size_t>(page);
    UpsAgentEntry& entry = m_entries[i];

    std::string password = GetText(IDC_PASSWORD);
    std::string name = GetText(IDC_NAME);
    m_typedPasswords[i] = password;
    m_typedNames[i] = name;
    if (IsChecked(IDC_USE_LOCATION)) name = entry.locationName;
    if (IsChecked(IDC_USE_DEFAULT_PASSWORD)) password = DefaultPassword(entry.agentKind);
    entry.password = CutCp932(password, UpsAgentEntry::kMaxPassword);
    entry.upsName = CutCp932(name, UpsAgentEntry::kMaxUpsName);
}

void CUpsPasswordDlg::OnUseLocationName() {
    const int page = PageIndex();
    const bool hasLocation =
        page >= 0 && static_cast<size_t>(page) < m_entries.size() && !m_entries[static_cast<size_t>(page)].locationName.empty();
    // Without a location name there is nothing to take over, so the tick is undone and the name
    // field stays as it was.
    if (!hasLocation) {
        SetChecked(IDC_USE_LOCATION, false);
        return;
    }
    EnableControl(IDC_NAME, !IsChecked(IDC_USE_LOCATION));
    RefreshTexts();
}

void CUpsPasswordDlg::OnUseDefaultPassword() {
    EnableControl(IDC_PASSWORD, !IsChecked(IDC_USE_DEFAULT_PASSWORD));
    RefreshTexts();
}

void CUpsPasswordDlg::OnNext() {
    // With one page or none remaining there is no next agent.
    if (m_pagesRemaining <= 1) return;
    SavePage();
    // Going forward lowers the count: with 3 agents, 3 becomes 2 and the index moves from 0 to 1.
    // OnBack does the reverse.
    --m_pagesRemaining;
    ShowPage();
    EnableControl(IDC_NEXT, m_pagesRemaining > 1);
    EnableControl(IDC_BACK, true);
}

void CUpsPasswordDlg::OnBack() {
    if (PageIndex() <= 0) return;
    SavePage();
    ++m_pagesRemaining;
    ShowPage();
    EnableControl(IDC_BACK, PageIndex() > 0);
    EnableControl(IDC_NEXT, true);
}

bool CUpsPasswordDlg::OnOK() {
    // The shown page has not been saved by paging yet, so it is stored before the check.
    SavePage();
    // Covers all entries, including pages not visited. The dialog stays on the current page, which
    // need not be the one lacking a name; empty passwords are accepted.
    const bool nameMissing = std::any_of(m_entries.begin(), m_entries.end(),
                                         [](const UpsAgentEntry& entry) { return entry.upsName.empty(); });
    if (nameMissing) {
        Message(IDS_NAME_MISSING);
        return false;
    }
    return true;
}
