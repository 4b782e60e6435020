/*
 * Colours the UPS rows from three inputs: the node's flags, the row's parity and the blink phase,
 * which the owner sets from outside.
 */
#include "viewer/ui/BlinkListCtrl.h"

#include "common/StatusBits.h"

CBlinkListCtrl::CBlinkListCtrl(const std::string& profilePath, QWidget* parent)
    : CTreeListCtrl(profilePath, parent), m_blink(BlinkColors::Load(profilePath)) {}

void CBlinkListCtrl::SetBlinkPhase(int phase) {
    m_phase = phase;
    viewport()->update();
}

QColor CBlinkListCtrl::SelectedTextColor() const { return palette().color(QPalette::Active, QPalette::HighlightedText); }

QColor CBlinkListCtrl::SelectedBackColor() const { return palette().color(QPalette::Active, QPalette::Highlight); }

TreeListRowStyle CBlinkListCtrl::GetRowStyle(const CTreeListItem& item, int row, int) const {
    TreeListRowStyle style;
    style.lineBackground = m_blink.line[row % 2];
    uint32_t flags = 0;
    // Without a lookup, or for an unknown node id, the row keeps only its parity background.
    if (!m_flagsOf || !m_flagsOf(static_cast<uint32_t>(item.GetData()), flags)) return style;
    const bool pending = (flags & MON_ABNORMAL) != 0;
    const bool acknowledged = (flags & MON_ACKNOWLEDGED) != 0;
    if (acknowledged) {
        if (pending) {
            style.text = GetColors().errorText;
            style.bold = true;
        }
        return style;
    }
    // Reached whenever the acknowledged flag is clear: mode 0 while the event is pending, mode 1
    // otherwise. Phase 1 sets no background, so the line colour shows.
    const auto& colors = m_blink.modes[pending ? 0 : 1];
    if (m_phase == 1) {
        style.text = ToQColor(colors[2]);
    } else {
        style.text = ToQColor(colors[0]);
        style.background = ToQColor(colors[1]);
    }
    style.bold = true;
    return style;
}
