#include "viewer/dialogs/DocCollectorScan.h"

#include "viewer/document/ViewerProfile.h"

bool RunCollectorSearch(QWidget* parent, const CViewerProfile& profile, int port, std::string& host) {
    // The scan outlives the dialog: the dialog stops it as it closes.
    CDocCollectorScan scan(profile);
    CCollectorSearchDlg dialog(&scan, parent);
    dialog.m_port = port;
    if (dialog.DoModal() != QDialog::Accepted) return false;
    host = dialog.m_host;
    return true;
}
