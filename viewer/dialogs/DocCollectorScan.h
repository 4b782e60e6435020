// The document's collector scanner as the collector search dialog drives
// it: the scanner reports straight to the dialog, its scan window. The hosts
// that answered are remembered in the profile's [FindAshgroveList] when this
// goes (after the dialog, which stops the scan as it closes).
#pragma once

#include <string>

#include "viewer/dialogs/CollectorSearchDlg.h"
#include "viewer/document/CollectorScanner.h"

class QWidget;
class CViewerProfile;

class CDocCollectorScan : public CollectorScan {
public:
    explicit CDocCollectorScan(const CViewerProfile& profile) : m_scanner(profile) {}

    void SetLocalNetwork() override { m_scanner.SetLocalNetwork(); }
    bool Start(ICollectorScanWindow* window, int port) override { return m_scanner.Start(window, port); }
    void Stop() override { m_scanner.Stop(); }

private:
    CCollectorScanner m_scanner;
};

// The login dialog's search: the collector search dialog over the profile's
// networks on the given collector port. True and the chosen host (CP932)
// after OK.
bool RunCollectorSearch(QWidget* parent, const CViewerProfile& profile, int port, std::string& host);
