// Finds collectors on the network for the login dialog. The scan runs in
// the document's collector scanner, which probes the candidate hosts on its
// own thread and reports each collector that answers (address, version,
// system) and the end of the scan to this dialog, its scan window; the
// dialog lists them, newest first, and says when the search was cut short.
// Choosing a row puts its address into the host field, which OK returns.
#pragma once

#include <cstdint>
#include <string>

#include "viewer/dialogs/VelmoDialog.h"
#include "viewer/document/CollectorScanner.h"

class QProgressBar;
class QTreeWidget;

// The document's collector scanner as the dialog drives it (CDocCollectorScan;
// tests use stand-ins). Start reports to the window, from any thread; Stop
// returns only when nothing is reported any more.
class CollectorScan {
public:
    virtual ~CollectorScan() = default;
    // The viewer's own network as the one to search (unless the profile
    // names networks).
    virtual void SetLocalNetwork() = 0;
    virtual bool Start(ICollectorScanWindow* window, int port) = 0;
    virtual void Stop() = 0;
};

class CCollectorSearchDlg : public CVelmoDialog, public ICollectorScanWindow {
    Q_OBJECT
public:
    enum {
        IDD = 152,
        IDC_LIST = 1031,
        IDC_HOST = 1033,
        IDC_ANIMATION = 1116,
        IDC_STATUS = 1117,
    };
    static constexpr int kDefaultPort = 49152;
    static constexpr int kMaxHost = 255;

    explicit CCollectorSearchDlg(CollectorScan* scan, QWidget* parent = nullptr);
    ~CCollectorSearchDlg() override;

    // The collector port to probe (the active document's).
    int m_port = kDefaultPort;
    // The chosen host (CP932), read after OK.
    std::string m_host;

    // Thread-safe: handed on to the dialog's thread as copies. Nothing
    // arrives after the dialog has closed.
    void PostScanState(uint32_t state) override;
    void PostCollectorFound(CollectorFound found) override;
    void PostScanCutShort(int error) override;

    bool IsSearching() const { return m_searching; }

public slots:
    void done(int result) override;

protected:
    void OnInitDialog() override;
    bool OnOK() override;

private:
    void OnScanState(uint32_t state);
    void OnCollectorFound(const CollectorFound& found);
    void OnScanCutShort(int error);
    void OnItemChanged();
    void ShowSearching(bool on);
    void FitListWidth();
    void StopScan();

    CollectorScan* m_scan;
    QTreeWidget* m_list;
    QProgressBar* m_animation;
    bool m_started = false;
    bool m_searching = false;
};
