// Sort keys of list rows. A row's key is made once per sort from what the row
// stands for; rows are then ordered by comparing keys part by part, which is
// a strict weak ordering whatever the parts hold. A row whose node is gone
// sorts after all others in either direction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct SortKeyPart {
    bool isText = false;
    double number = 0;  // NaN sorts after every number
    std::string text;   // Shift_JIS, compared without regard to case
};

struct ListSortKey {
    bool missing = false;
    std::vector<SortKeyPart> parts;

    static ListSortKey Missing() {
        ListSortKey key;
        key.missing = true;
        return key;
    }
    // Appends a text part (compared without regard to ASCII case; the bytes
    // of two-byte characters as they are).
    ListSortKey& Text(std::string_view cp932);
    ListSortKey& Number(double value);
};

// The text with the ASCII letters of its one-byte characters made lower case;
// the trail bytes of two-byte characters are never touched.
std::string FoldCaseCp932(std::string_view cp932);

// -1, 0 or 1 for two keys, part by part (a number before a text; a shorter
// key before a longer one that starts the same). Missing keys are not
// handled here.
int CompareSortKeys(const ListSortKey& a, const ListSortKey& b);

// The order of the rows whose keys are given, as indices into keys: present
// keys ascending or descending, equal keys in their present order, missing
// keys last in their present order.
std::vector<size_t> SortOrder(const std::vector<ListSortKey>& keys, bool ascending);
