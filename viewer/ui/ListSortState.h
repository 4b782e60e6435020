// Which way a list sorts when a column header is clicked: the first click on
// a column sorts it ascending, every further click on it reverses the order;
// after the rows were refilled the next click sorts ascending again.
#pragma once

class CListSortState {
public:
    // Records the click; true when this sort is ascending.
    bool OnColumnClick(int column) {
        const bool ascending = !(m_lastColumn == column && m_lastAscending);
        m_lastAscending = ascending;
        m_lastColumn = column;
        return ascending;
    }
    // The rows were refilled (and sorted in the default order).
    void OnRefill() { m_lastAscending = false; }

    int GetLastColumn() const { return m_lastColumn; }
    bool WasAscending() const { return m_lastAscending; }

private:
    bool m_lastAscending = true;
    int m_lastColumn = -1;
};
