// The networks to search, each a dotted IPv4 address ending in 0. In agent
// mode they are the collector's networks for its agent search, read and
// written through the document; in collector mode they are the viewer's own
// networks for the collector search, kept in the profile's
// [scanAshgroveNet] section.
#pragma once

#include <string>
#include <vector>

#include "viewer/dialogs/VelmoDialog.h"

class QListWidget;

// Where agent mode reads and writes the collector's networks (the
// document). Failures are shown by the source itself.
class SearchTargetSource {
public:
    virtual ~SearchTargetSource() = default;
    // Up to maxEntries networks and the collector's maximum.
    virtual bool GetSearchTargets(size_t maxEntries, std::vector<std::string>& targets, int& maximum) = 0;
    virtual bool SetSearchTargets(const std::vector<std::string>& targets) = 0;
};

class CSearchTargetDlg : public CVelmoDialog {
    Q_OBJECT
public:
    enum {
        IDD = 153,
        IDC_LIST = 1031,
        IDC_ADDRESS = 1034,
        IDC_ADD = 1036,
        IDC_DELETE = 1037,
    };
    enum { MODE_COLLECTOR = 0, MODE_AGENT = 1 };
    // Agent mode never keeps more networks than the transfer buffer holds.
    static constexpr int kMaxAgentTargets = 16;
    // Collector mode keeps at most this many.
    static constexpr int kMaxCollectorTargets = 4;

    // profilePath: the viewer's profile (collector mode); source: the
    // document (agent mode; none: the dialog doesn't open in agent mode).
    CSearchTargetDlg(std::string profilePath, SearchTargetSource* source, QWidget* parent = nullptr);

    int m_mode = MODE_AGENT;
    // The most networks the list takes.
    int m_max = 0;

protected:
    void OnInitDialog() override;
    bool OnOK() override;

private:
    void OnAdd();
    void OnDelete();
    void OnSelChange();
    void EnableAdd();
    std::vector<std::string> Entries() const;

    std::string m_profilePath;
    SearchTargetSource* m_source;
    QListWidget* m_list;
};
