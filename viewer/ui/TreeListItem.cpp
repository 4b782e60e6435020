/*
 * Holds a row's texts as QString and converts from and to code page 932 in the setters and
 * getters, so that painting through DisplayText() needs no conversion.
 */
#include "viewer/ui/TreeListItem.h"

#include "viewer/dialogs/WidgetText.h"

CTreeListItem::CTreeListItem(std::string_view text, bool checked, int64_t data)
    : m_text(QStringFromCp932(text)), m_checked(checked), m_data(data) {}

CTreeListItem::~CTreeListItem() = default;

// Parent, level, row and children keep their defaults: no parent, level 1, row -1, no children.
CTreeListItem::CTreeListItem(const CTreeListItem& other)
    : m_text(other.m_text), m_subTexts(other.m_subTexts), m_checked(other.m_checked), m_data(other.m_data) {}

// The target keeps its own place, children and row.
CTreeListItem& CTreeListItem::operator=(const CTreeListItem& other) {
    if (this != &other) {
        m_text = other.m_text;
        m_subTexts = other.m_subTexts;
        m_checked = other.m_checked;
        m_data = other.m_data;
    }
    return *this;
}

void CTreeListItem::SetText(std::string_view cp932) { m_text = QStringFromCp932(cp932); }

std::string CTreeListItem::GetText() const { return Cp932FromQString(m_text); }

void CTreeListItem::SetSubText(int column, std::string_view cp932) {
    if (column < 1) return;
    // Column n is stored at n - 1: setting column 3 on a row without sub texts makes three
    // entries, the first two empty.
    if (static_cast<size_t>(column) > m_subTexts.size()) m_subTexts.resize(static_cast<size_t>(column));
    m_subTexts[static_cast<size_t>(column) - 1] = QStringFromCp932(cp932);
}

std::string CTreeListItem::GetSubText(int column) const {
    if (column < 1 || static_cast<size_t>(column) > m_subTexts.size()) return {};
    return Cp932FromQString(m_subTexts[static_cast<size_t>(column) - 1]);
}

const QString& CTreeListItem::DisplayText(int column) const {
    // Static, because the function returns a reference.
    static const QString empty;
    if (column == 0) return m_text;
    if (column < 1 || static_cast<size_t>(column) > m_subTexts.size()) return empty;
    return m_subTexts[static_cast<size_t>(column) - 1];
}
