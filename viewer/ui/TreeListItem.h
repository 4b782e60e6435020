// One logical row of a tree-list control: its texts (Shift_JIS, as the
// document keeps them), check mark and row data, and in tree mode its place
// in the hierarchy. The control owns its top-level items; an item owns its
// children (newest first).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QString>

class CTreeListItem {
public:
    CTreeListItem() = default;
    explicit CTreeListItem(std::string_view text, bool checked = false, int64_t data = 0);
    virtual ~CTreeListItem();

    // A copy takes the texts, check mark and row data, never the place in a
    // tree or the children: the insert operations copy a caller's template.
    CTreeListItem(const CTreeListItem& other);
    CTreeListItem& operator=(const CTreeListItem& other);

    // Column 0.
    void SetText(std::string_view cp932);
    std::string GetText() const;
    // Columns 1, 2, ...; setting a column past the end grows the row.
    void SetSubText(int column, std::string_view cp932);
    std::string GetSubText(int column) const;
    int GetSubTextCount() const { return static_cast<int>(m_subTexts.size()); }

    void SetChecked(bool checked) { m_checked = checked; }
    bool IsChecked() const { return m_checked; }
    // What the owner keys the row by: a node or UPS id, or the message
    // list's level (1 warning, 10 error).
    void SetData(int64_t data) { m_data = data; }
    int64_t GetData() const { return m_data; }

    CTreeListItem* GetParent() const { return m_parent; }
    // 1 for a top-level item, the parent's level + 1 below it.
    int GetLevel() const { return m_level; }
    // True when the item has children that have no rows.
    bool IsCollapsed() const { return m_collapsed; }
    bool HasChildren() const { return !m_children.empty(); }
    // Children, newest first.
    size_t GetChildCount() const { return m_children.size(); }
    CTreeListItem* GetChild(size_t index) const { return m_children[index].get(); }
    // Its row in the control, -1 while it has none.
    int GetRow() const { return m_row; }

    // The texts as the widgets show them (column 0 is the item's text).
    const QString& DisplayText(int column) const;

private:
    friend class CTreeListModel;

    QString m_text;
    std::vector<QString> m_subTexts;
    bool m_checked = false;
    int64_t m_data = 0;
    CTreeListItem* m_parent = nullptr;
    bool m_collapsed = false;
    int m_level = 1;
    int m_row = -1;
    std::vector<std::unique_ptr<CTreeListItem>> m_children;
};
