/*
 * Builds the property dialog of a connected device and moves its data between members and
 * controls. SetData must run before the dialog is shown, because OnInitDialog fills the controls
 * from the members; OnOK reads them back and refuses an empty name.
 */
#include "viewer/dialogs/PcPropDlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "viewer/dialogs/DocumentTexts.h"
#include "viewer/dialogs/LimitedTextEdit.h"
#include "viewer/dialogs/WidgetText.h"
#include "viewer/document/StringTable.h"

namespace {

constexpr uint32_t IDS_DEVICE = 62586;
constexpr uint32_t IDS_ENTER_NAME = 62587;
constexpr uint32_t IDS_UNKNOWN = 62608;

}  // namespace

CPcPropDlg::CPcPropDlg(const DocumentTexts* texts, QWidget* parent) : CVelmoDialog(parent), m_texts(texts) {
    setWindowTitle(QStringLiteral("接続機器ﾌﾟﾛﾊﾟﾃｨ"));

    QLineEdit* name = MakeEdit(IDC_NAME, kMaxName);
    auto* comment = new LimitedTextEdit(kMaxComment, this);
    comment->setObjectName(ControlName(IDC_COMMENT));
    QLineEdit* address = MakeEdit(IDC_ADDRESS, kMaxAddress);

    auto* grid = new QGridLayout;
    grid->addWidget(MakeLabel(QStringLiteral("名前(&N):"), name), 0, 0);
    grid->addWidget(name, 0, 1);
    grid->addWidget(MakeLabel(QStringLiteral("説明(&C):"), comment), 1, 0, Qt::AlignTop);
    grid->addWidget(comment, 1, 1);
    grid->addWidget(MakeLabel(QStringLiteral("種類:")), 2, 0);
    // Created empty; OnInitDialog puts the kind name in.
    grid->addWidget(MakeLabel(QString(), nullptr, IDC_KIND_NAME), 2, 1);
    grid->addWidget(MakeLabel(QStringLiteral("IPｱﾄﾞﾚｽ:"), address, IDC_ADDRESS_LABEL), 3, 0);
    grid->addWidget(address, 3, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(MakeOkCancel());
}

void CPcPropDlg::SetData(const std::string& name, const std::string& comment, const std::string& address, int kind,
                         uint32_t capabilities) {
    m_name = name;
    m_comment = comment;
    m_address = address;
    m_kind = kind;
    m_capabilities = capabilities;
    m_kindName.clear();
    if (m_texts) m_texts->GetPcKindName(kind, m_kindName);
    // Covers both a missing text source and a kind for which it gives no name, so the label is not
    // left blank.
    if (m_kindName.empty()) m_kindName = LoadStringCp932(IDS_UNKNOWN);
}

void CPcPropDlg::OnInitDialog() {
    SetText(IDC_NAME, m_name);
    Control<LimitedTextEdit>(IDC_COMMENT)->SetCp932(m_comment);
    SetText(IDC_KIND_NAME, m_kindName);
    // Only the one bit counts: 0x12 & 0x10 is 0x10 and shows the address row, while 0x0F & 0x10 is
    // 0 and hides its label and field.
    const bool hasAddress = (m_capabilities & kHasAddress) != 0;
    Control(IDC_ADDRESS)->setVisible(hasAddress);
    Control(IDC_ADDRESS_LABEL)->setVisible(hasAddress);
    if (hasAddress) SetText(IDC_ADDRESS, m_address);
    // Kept because OnOK overwrites m_name before checking it.
    m_initialName = m_name;
}

bool CPcPropDlg::OnOK() {
    m_name = GetText(IDC_NAME);
    m_comment = Control<LimitedTextEdit>(IDC_COMMENT)->GetCp932();
    if (m_name.empty()) {
        // The message is joined from two string table entries, the first naming the item.
        ShowMessageBoxText(this, LoadQString(IDS_DEVICE) + LoadQString(IDS_ENTER_NAME));
        // Member and field both go back to the name the dialog opened with, so a refused OK does
        // not leave m_name empty.
        m_name = m_initialName;
        SetText(IDC_NAME, m_name);
        return false;
    }
    m_address = GetText(IDC_ADDRESS);
    return true;
}
