/*
 * Lets the user choose how and in which order UPS units go down, and turns the choice into the
 * parameter record. OnInitDialog sets the starting mode and fills the list, or closes the dialog
 * when there is no UPS to offer. Mode clicks switch the minutes field on and off. OnOK checks the
 * minutes, asks for confirmation and then writes m_params, so a refused or unconfirmed attempt
 * leaves the record as it was. The list position links a shown name to its node id, which is why
 * both vectors need the same order.
 */
#include "viewer/dialogs/ShutdownDlg.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

#include "viewer/dialogs/WidgetText.h"

namespace {

constexpr uint32_t IDS_SHUTDOWN_CONFIRM = 61544;
constexpr uint32_t IDS_MINUTES_RANGE = 61545;
constexpr uint32_t IDS_NO_TARGET_UPS = 62520;

}  // namespace

CShutdownDlg::CShutdownDlg(QWidget* parent) : CVelmoDialog(parent) {
    setWindowTitle(QStringLiteral("シャットダウン"));

    QRadioButton* remoteOff = MakeRadio(IDC_REMOTE_OFF, QStringLiteral("リモートオフ（手動による装置起動）(&O)"));
    QRadioButton* reboot = MakeRadio(IDC_REBOOT, QStringLiteral("リブート（１分間停止後再起動）(&R)"));
    QRadioButton* wait = MakeRadio(IDC_WAIT, QStringLiteral("停止待ち時間指定(&W)"));
    QLineEdit* minutes = MakeDigitsEdit(IDC_MINUTES, 2);
    minutes->setMaximumWidth(40);

    auto* modes = new QGridLayout;
    modes->addWidget(remoteOff, 0, 0, 1, 3);
    modes->addWidget(reboot, 1, 0, 1, 3);
    modes->addWidget(wait, 2, 0);
    modes->addWidget(minutes, 2, 1);
    modes->addWidget(MakeLabel(QStringLiteral("(１～６０分)")), 2, 2);
    modes->setColumnStretch(2, 1);

    auto* last = new QGroupBox(QStringLiteral("最後にシャットダウンするUPSｴｰｼﾞｪﾝﾄ(&U)"), this);
    m_combo = new QComboBox(last);
    m_combo->setObjectName(ControlName(IDC_LAST_UPS));
    m_combo->setEditable(true);
    // Typed text must not become a new entry: that would shift the positions used to index
    // m_upsIds.
    m_combo->setInsertPolicy(QComboBox::NoInsert);
    auto* lastLayout = new QVBoxLayout(last);
    lastLayout->addWidget(m_combo);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(modes);
    layout->addWidget(last);
    layout->addWidget(MakeOkCancel(QStringLiteral("実行")));

    // The clicked signal comes from user action, not from setting a button in code, so
    // OnInitDialog has to set the state of the minutes field itself.
    connect(remoteOff, &QRadioButton::clicked, this, [this] { OnModeClicked(IDC_REMOTE_OFF); });
    connect(reboot, &QRadioButton::clicked, this, [this] { OnModeClicked(IDC_REBOOT); });
    connect(wait, &QRadioButton::clicked, this, [this] { OnModeClicked(IDC_WAIT); });
}

void CShutdownDlg::OnInitDialog() {
    SetChecked(IDC_REMOTE_OFF, true);
    SetText(IDC_MINUTES, "1");
    EnableControl(IDC_MINUTES, false);

    int widest = 0;
    const QFontMetrics metrics(m_combo->font());
    for (const std::string& name : m_upsNames) {
        const QString text = QStringFromCp932(name);
        m_combo->addItem(text);
        widest = std::max(widest, metrics.horizontalAdvance(text));
    }
    // With nothing to choose, the user gets a message and the dialog ends as rejected; the return
    // skips the selection code.
    if (m_upsNames.empty()) {
        Message(IDS_NO_TARGET_UPS);
        EndDialog(QDialog::Rejected);
        return;
    }

    // The first entry is the fallback when no last UPS is named or its name is not in the list.
    // When names repeat, findText returns the first match.
    int selection = 0;
    if (!m_lastShutdownName.empty()) {
        const int found = m_combo->findText(QStringFromCp932(m_lastShutdownName), Qt::MatchExactly);
        if (found >= 0) selection = found;
    }
    m_combo->setCurrentIndex(selection);
    // Widens the drop-down view, not the box itself, so the longest name is readable; the 10
    // pixels are a margin.
    if (m_combo->sizeHint().width() < widest + 10) m_combo->view()->setMinimumWidth(widest + 10);
}

void CShutdownDlg::OnModeClicked(int id) { EnableControl(IDC_MINUTES, id == IDC_WAIT); }

bool CShutdownDlg::OnOK() {
    int minutes = 0;
    // The minutes count in wait mode alone, so a bad value can't block the other modes. An empty
    // field makes atoi return 0, which is refused like 61; 1 to 60 pass.
    if (IsChecked(IDC_WAIT)) {
        minutes = std::atoi(GetText(IDC_MINUTES).c_str());
        if (minutes <= 0 || minutes > kMaxMinutes) {
            Message(IDS_MINUTES_RANGE);
            return false;
        }
    }
    if (Message(IDS_SHUTDOWN_CONFIRM, MbButtons::YesNo) != MbResult::Yes) return false;

    // A typed text that is no entry names no UPS.
    const int index = m_combo->currentIndex();
    // Editing the text can leave the old index current, so the index counts only while its entry
    // still matches the text.
    const bool selected = index >= 0 && m_combo->itemText(index) == m_combo->currentText();
    const auto position = static_cast<size_t>(index);
    // The size check covers an id list shorter than the name list; without a usable entry the id
    // is 0.
    m_params.lastUpsId = selected && position < m_upsIds.size() ? static_cast<int32_t>(m_upsIds[position]) : 0;

    if (IsChecked(IDC_REMOTE_OFF)) {
        m_params.mode = 1;
        m_params.restartMinutes = -1;
    } else if (IsChecked(IDC_REBOOT)) {
        // A reboot is the wait mode with a fixed minute: both use mode 2, with restartMinutes 1
        // here and, for a typed 15, 15 below.
        m_params.mode = 2;
        m_params.restartMinutes = 1;
    } else {
        m_params.mode = 2;
        m_params.restartMinutes = minutes;
    }
    return true;
}
