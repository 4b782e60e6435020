// A connected device's name and comment, its kind shown, its address
// editable only for a device that has one (capability bit 0x10). The caller
// gives the data through SetData and reads name, comment and address after
// OK.
#pragma once

#include <cstdint>
#include <string>

#include "viewer/dialogs/VelmoDialog.h"

class DocumentTexts;

class CPcPropDlg : public CVelmoDialog {
    Q_OBJECT
public:
    enum {
        IDD = 179,
        IDC_NAME = 1083,
        IDC_COMMENT = 1084,
        IDC_KIND_NAME = 1101,
        IDC_ADDRESS_LABEL = 1102,
        IDC_ADDRESS = 1140,
    };
    static constexpr int kMaxName = 63;
    static constexpr int kMaxComment = 255;
    static constexpr int kMaxAddress = 19;
    // The capability bit of a device that has an address.
    static constexpr uint32_t kHasAddress = 0x10;

    explicit CPcPropDlg(const DocumentTexts* texts, QWidget* parent = nullptr);

    // The device's data (CP932); the kind name comes from the document.
    void SetData(const std::string& name, const std::string& comment, const std::string& address, int kind,
                 uint32_t capabilities);

    std::string m_comment;
    std::string m_kindName;
    std::string m_name;
    std::string m_address;
    int m_kind = 0;
    uint32_t m_capabilities = 0;

protected:
    void OnInitDialog() override;
    bool OnOK() override;

private:
    const DocumentTexts* m_texts;
    std::string m_initialName;
};
