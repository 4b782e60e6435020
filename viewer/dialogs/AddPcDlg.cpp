/*
 * Builds the form for a new device and carries its values between the members and the controls.
 * The combo box is filled when the dialog opens, with the kind number stored as each entry's data,
 * so later steps read the kind from the entry and not from its position. The chosen kind decides
 * whether the address can be edited, and the name decides whether OK can be pressed.
 */
#include "viewer/dialogs/AddPcDlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "viewer/dialogs/DocumentTexts.h"
#include "viewer/dialogs/LimitedTextEdit.h"
#include "viewer/dialogs/WidgetText.h"

CAddPcDlg::CAddPcDlg(const DocumentTexts* texts, QWidget* parent) : CVelmoDialog(parent), m_texts(texts) {
    setWindowTitle(QStringLiteral("接続機器の追加"));

    m_combo = new QComboBox(this);
    m_combo->setObjectName(ControlName(IDC_KIND));
    QLineEdit* name = MakeEdit(IDC_NAME, kMaxName);
    auto* comment = new LimitedTextEdit(kMaxComment, this);
    comment->setObjectName(ControlName(IDC_COMMENT));
    QLineEdit* address = MakeEdit(IDC_ADDRESS, kMaxAddress);

    auto* grid = new QGridLayout;
    grid->addWidget(MakeLabel(QStringLiteral("種類(&K):"), m_combo), 0, 0);
    grid->addWidget(m_combo, 0, 1);
    grid->addWidget(MakeLabel(QStringLiteral("名前(&N):"), name), 1, 0);
    grid->addWidget(name, 1, 1);
    grid->addWidget(MakeLabel(QStringLiteral("コメント(&C):"), comment), 2, 0, Qt::AlignTop);
    grid->addWidget(comment, 2, 1);
    grid->addWidget(MakeLabel(QStringLiteral("IPアドレス(&I):"), address, IDC_ADDRESS_LABEL), 3, 0);
    grid->addWidget(address, 3, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeLabel(QStringLiteral("UPSと接続している機器")));
    layout->addLayout(grid);
    layout->addWidget(MakeOkCancel());

    connect(m_combo, &QComboBox::currentIndexChanged, this, &CAddPcDlg::OnKindChanged);
    connect(name, &QLineEdit::textChanged, this, &CAddPcDlg::OnNameChanged);
}

void CAddPcDlg::OnInitDialog() {
    // The list is sorted by name, as the kinds come in any order.
    const int count = m_texts ? m_texts->GetPcKindCount() : 0;
    // Kinds are numbered from 1 to count. Without m_texts the count is 0 and the combo box stays
    // empty.
    for (int n = 1; n <= count; ++n) {
        std::string name;
        int kind = 0, offered = 0;
        if (!m_texts->GetPcKind(n, name, kind, offered) || !offered) continue;
        const QString text = QStringFromCp932(name);
        // Finds the place after the entries that sort before or equal to the text: with A and C
        // listed, B passes A, stops at C and goes in at 1. Equal names keep the order they came
        // in.
        int at = 0;
        while (at < m_combo->count() && QString::localeAwareCompare(m_combo->itemText(at), text) <= 0) ++at;
        m_combo->insertItem(at, text, kind);
    }
    SetText(IDC_NAME, m_name);
    Control<LimitedTextEdit>(IDC_COMMENT)->SetCp932(m_comment);
    SetText(IDC_ADDRESS, m_address);

    // findData gives -1 for a kind that isn't offered; the first entry is chosen then.
    const int remembered = m_combo->findData(m_kind);
    m_combo->setCurrentIndex(remembered >= 0 ? remembered : 0);
    // Both handlers run once by hand, as setting an index or a text that is already current emits
    // no signal.
    OnKindChanged();
    OnNameChanged();
}

void CAddPcDlg::OnKindChanged() {
    const int index = m_combo->currentIndex();
    const int kind = index >= 0 ? m_combo->itemData(index).toInt() : kKindNone;
    // Kind 1, the default of m_kind, enables the address; kinds -1 and 2, or no selection, disable
    // it together with its label.
    const bool hasAddress = index >= 0 && kind != kKindNone && kind != kKindWithoutAddress;
    EnableControl(IDC_ADDRESS, hasAddress);
    EnableControl(IDC_ADDRESS_LABEL, hasAddress);
}

void CAddPcDlg::OnNameChanged() { EnableControl(IDOK, !Control<QLineEdit>(IDC_NAME)->text().isEmpty()); }

bool CAddPcDlg::OnOK() {
    m_name = GetText(IDC_NAME);
    m_comment = Control<LimitedTextEdit>(IDC_COMMENT)->GetCp932();
    m_address = GetText(IDC_ADDRESS);  // also while disabled
    const int index = m_combo->currentIndex();
    // With an empty combo box or kKindNone chosen, m_kind keeps the value it had before.
    if (index >= 0 && m_combo->itemData(index).toInt() != kKindNone) m_kind = m_combo->itemData(index).toInt();
    return true;
}
