// The name and comment of a new group. The caller may preset both (it shows
// the dialog again with the values the collector refused).
#pragma once

#include <string>

#include "viewer/dialogs/VelmoDialog.h"

class CAddGroupDlg : public CVelmoDialog {
    Q_OBJECT
public:
    enum { IDD = 148, IDC_NAME = 1015, IDC_COMMENT = 1016 };
    static constexpr int kMaxName = 63;
    static constexpr int kMaxComment = 255;

    explicit CAddGroupDlg(QWidget* parent = nullptr);

    // CP932; the comment's line breaks are CR LF.
    std::string m_comment;
    std::string m_name;

protected:
    void OnInitDialog() override;
    bool OnOK() override;

private:
    void OnNameChanged();
};
