// The collector's IP allow list: every viewer address is allowed, or only
// the listed address/mask pairs. Works on a downloaded copy of the
// collector's sec.ini (section VELMO_IP_LIST); after OK the file holds the
// new list, to be uploaded by the caller.
#pragma once

#include <string>

#include "viewer/dialogs/VelmoDialog.h"

class QTreeWidget;

class CIpFilterDlg : public CVelmoDialog {
    Q_OBJECT
public:
    enum {
        IDD = 203,
        IDC_ADD = 1066,
        IDC_ADDRESS_LABEL = 1027,
        IDC_ADDRESS = 1092,
        IDC_LIST = 1133,
        IDC_MASK = 1134,
        IDC_DELETE = 1135,
        IDC_ALLOW_ALL = 1136,
        IDC_ALLOW_LISTED = 1137,
        IDC_MASK_LABEL = 1138,
    };
    // The longest address or mask text taken from or written to the file.
    static constexpr size_t kMaxEntryText = 127;

    explicit CIpFilterDlg(std::string path, QWidget* parent = nullptr);

    // The most entries the file allows ("max"; 0 or less: not usable).
    int m_max = 0;

protected:
    void OnInitDialog() override;
    bool OnOK() override;

private:
    void EnableControls(bool listInUse);
    void OnModeClicked();
    void OnAdd();
    void OnDelete();
    void OnListItemChanged();
    int RowCount() const;

    std::string m_path;
    QTreeWidget* m_list;
};
