// The UPS list's control: one row per UPS, its data the UPS's node id. A row
// whose UPS has an event pending or not yet acknowledged is bold and, while
// unacknowledged, alternates between two colour sets on every blink tick;
// the other rows alternate two backgrounds by row parity. All colours come
// from the profile. The UPS's state is asked for by node id.
#pragma once

#include <cstdint>
#include <functional>

#include "viewer/ui/TreeListCtrl.h"

// The MON_* flags of the node with that id; false when there is no such node
// (the row then looks normal).
using NodeFlagsLookup = std::function<bool(uint32_t nodeId, uint32_t& flags)>;

class CBlinkListCtrl : public CTreeListCtrl {
    Q_OBJECT
public:
    // The colours of the base control and the blink colours are read from
    // the profile once, now.
    explicit CBlinkListCtrl(const std::string& profilePath, QWidget* parent = nullptr);

    void SetFlagsLookup(NodeFlagsLookup lookup) { m_flagsOf = std::move(lookup); }
    // Stores the phase (0 or 1) and repaints the rows.
    void SetBlinkPhase(int phase);
    int GetBlinkPhase() const { return m_phase; }
    const BlinkColors& GetBlinkColors() const { return m_blink; }

    // Selected rows use the palette's highlight colours, not the profile's.
    QColor SelectedTextColor() const override;
    QColor SelectedBackColor() const override;

protected:
    // Every column of a row: pending and acknowledged: the error colour,
    // bold. Not acknowledged: phase 0 text and background of its mode, phase
    // 1 the mode's second text colour on the line background, bold. Else
    // normal on the line background.
    TreeListRowStyle GetRowStyle(const CTreeListItem& item, int row, int column) const override;

private:
    BlinkColors m_blink;
    NodeFlagsLookup m_flagsOf;
    int m_phase = 0;
};
