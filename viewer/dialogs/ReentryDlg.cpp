/*
 * Fills a table of refused agents once, when the dialog initialises, and asks a yes/no question
 * below it. The entries must be set before that moment, since a later SetEntries doesn't touch the
 * rows. The document texts are borrowed through a plain pointer and serve just the type-name
 * column. The answer is the dialog's result alone.
 */
#include "viewer/dialogs/ReentryDlg.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "viewer/dialogs/DocumentTexts.h"
#include "viewer/dialogs/WidgetText.h"

namespace {

// Column titles "IPアドレス", "ホスト名", "ﾛｹｰｼｮﾝ名", "UPS型式", "UPSｴｰｼﾞｪﾝﾄ".
constexpr uint32_t IDS_COLUMN_FIRST = 61494;
// The five widths add up to 570 pixels, which fits the list's minimum width of 580.
constexpr int kColumnWidths[] = {100, 120, 120, 150, 80};

}  // namespace

CReentryDlg::CReentryDlg(const DocumentTexts* texts, QWidget* parent) : CVelmoDialog(parent), m_texts(texts) {
    setWindowTitle(QStringLiteral("再入力確認"));
    m_list = new QTreeWidget(this);
    m_list->setObjectName(ControlName(IDC_LIST));
    m_list->setRootIsDecorated(false);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setMinimumWidth(580);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeLabel(QStringLiteral("下記のUPSは名前が無効であったか、パスワード認証に失敗しました。")));
    layout->addWidget(m_list);
    layout->addWidget(MakeLabel(QStringLiteral("再度、登録を行ないますか？")));
    layout->addWidget(MakeOkCancel(QStringLiteral("はい"), QStringLiteral("いいえ")));
}

void CReentryDlg::OnInitDialog() {
    QStringList titles;
    for (uint32_t i = 0; i < 5; ++i) titles << LoadQString(IDS_COLUMN_FIRST + i);
    m_list->setHeaderLabels(titles);
    m_list->header()->setDefaultAlignment(Qt::AlignLeft);
    // setHeaderLabels has made the five columns by now; a width set before that would be lost.
    for (int column = 0; column < 5; ++column) m_list->setColumnWidth(column, kColumnWidths[column]);
    for (const UpsAgentEntry& entry : m_entries) {
        std::string typeName;
        // Without document texts the type column stays empty.
        if (m_texts) m_texts->GetAgentTypeName(entry.agentKind, typeName);
        auto* row = new QTreeWidgetItem(m_list);
        row->setText(0, QStringFromCp932(entry.address));
        row->setText(1, QStringFromCp932(entry.hostName));
        row->setText(2, QStringFromCp932(entry.locationName));
        row->setText(3, QStringFromCp932(entry.model));
        row->setText(4, QStringFromCp932(typeName));
    }
}
