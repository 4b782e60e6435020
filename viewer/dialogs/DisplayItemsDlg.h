// Which display items the UPS list shows as columns, and in which order. The
// dialog edits the column table of the layout settings in place: a row per
// table position from 1 on (position 0, the UPS name, keeps its place), its
// check mark the position's visible flag. OK writes the rows back; the
// default button resets the table at once (a later Cancel keeps the reset).
#pragma once

#include <functional>

#include "viewer/dialogs/VelmoDialog.h"

class CLayoutSettings;
class QListWidget;

class CDisplayItemsDlg : public CVelmoDialog {
    Q_OBJECT
public:
    enum {
        IDD = 154,
        IDC_LIST = 1122,
        IDC_UP = 1046,
        IDC_DOWN = 1047,
        IDC_DEFAULT = 1048,
        IDC_CLEAR_ALL = 1051,
        IDC_SELECT_ALL = 1052,
    };

    // layout: the document's layout settings (none: the list stays empty and
    // OK changes nothing). saveLayout: asks the UPS list to store its column
    // widths and write column.ini before OK changes the table.
    CDisplayItemsDlg(CLayoutSettings* layout, std::function<void()> saveLayout, QWidget* parent = nullptr);

protected:
    void OnInitDialog() override;
    bool OnOK() override;

private:
    void FillList();
    void MoveSelected(int step);
    void OnDefault();
    void CheckAll(bool checked);

    CLayoutSettings* m_layout;
    std::function<void()> m_saveLayout;
    QListWidget* m_list;
};
