// A new device connected to the target UPS: its kind (from the definition
// file's device list, only the kinds offered for adding), name, comment and
// address. The caller may preset the members (a retry shows what was
// typed) and reads them after OK.
#pragma once

#include <string>

#include "viewer/dialogs/VelmoDialog.h"

class DocumentTexts;
class QComboBox;

class CAddPcDlg : public CVelmoDialog {
    Q_OBJECT
public:
    enum {
        IDD = 177,
        IDC_NAME = 1083,
        IDC_COMMENT = 1084,
        IDC_ADDRESS = 1085,
        IDC_KIND = 1100,
        IDC_ADDRESS_LABEL = 1104,
    };
    static constexpr int kMaxName = 63;
    static constexpr int kMaxComment = 255;
    static constexpr int kMaxAddress = 19;
    // Device kinds that have no address.
    static constexpr int kKindNone = -1;
    static constexpr int kKindWithoutAddress = 2;

    explicit CAddPcDlg(const DocumentTexts* texts, QWidget* parent = nullptr);

    // CP932.
    std::string m_name;
    std::string m_comment;
    std::string m_address;
    // In: the kind to preselect; out: the chosen kind.
    int m_kind = 1;

protected:
    void OnInitDialog() override;
    bool OnOK() override;

private:
    void OnKindChanged();
    void OnNameChanged();

    const DocumentTexts* m_texts;
    QComboBox* m_combo;
};
