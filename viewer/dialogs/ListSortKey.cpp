/*
 * Builds sort keys and turns a list of them into a row order. Text is folded to lower case as it
 * enters a key, so each text part is folded once however many comparisons the sort makes.
 * SortOrder compares finished keys and returns indices, leaving the keys where they are.
 */
#include "viewer/dialogs/ListSortKey.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "platform/Cp932.h"

namespace {

// With plain <, NaN would count as equal to both 1 and 2 although 1 < 2, and std::stable_sort
// needs equality to be consistent. A descending sort therefore puts NaN first.
int CompareNumbers(double a, double b) {
    const bool aNan = std::isnan(a);
    const bool bNan = std::isnan(b);
    if (aNan || bNan) return aNan == bNan ? 0 : (aNan ? 1 : -1);
    return a < b ? -1 : (b < a ? 1 : 0);
}

int CompareParts(const SortKeyPart& a, const SortKeyPart& b) {
    if (a.isText != b.isText) return a.isText ? 1 : -1;
    if (!a.isText) return CompareNumbers(a.number, b.number);
    const int result = a.text.compare(b.text);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

}  // namespace

std::string FoldCaseCp932(std::string_view cp932) {
    std::string folded(cp932);
    for (size_t i = 0; i < folded.size(); ++i) {
        const auto c = static_cast<unsigned char>(folded[i]);
        // Trail bytes can fall in the A-Z range: in 0x83 0x41 the second byte equals 'A', and
        // folding it would make another character. A lead byte at the very end just ends the loop.
        if (plat::IsCp932LeadByte(c)) {
            ++i;  // the trail byte stays as it is
        } else if (c >= 'A' && c <= 'Z') {
            folded[i] = static_cast<char>(c - 'A' + 'a');
        }
    }
    return folded;
}

ListSortKey& ListSortKey::Text(std::string_view cp932) {
    SortKeyPart part;
    part.isText = true;
    part.text = FoldCaseCp932(cp932);
    parts.push_back(std::move(part));
    return *this;
}

ListSortKey& ListSortKey::Number(double value) {
    SortKeyPart part;
    part.number = value;
    parts.push_back(std::move(part));
    return *this;
}

int CompareSortKeys(const ListSortKey& a, const ListSortKey& b) {
    const size_t common = std::min(a.parts.size(), b.parts.size());
    for (size_t i = 0; i < common; ++i)
        if (const int result = CompareParts(a.parts[i], b.parts[i])) return result;
    if (a.parts.size() == b.parts.size()) return 0;
    return a.parts.size() < b.parts.size() ? -1 : 1;
}

std::vector<size_t> SortOrder(const std::vector<ListSortKey>& keys, bool ascending) {
    std::vector<size_t> order(keys.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // Descending reverses the test, not the result, so equal keys keep their order. Keys 3, 1,
    // missing, 1 give 1, 3, 0, 2 ascending and 0, 1, 3, 2 descending.
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
        const ListSortKey& a = keys[x];
        const ListSortKey& b = keys[y];
        if (a.missing || b.missing) return !a.missing && b.missing;
        const int result = CompareSortKeys(a, b);
        return ascending ? result < 0 : result > 0;
    });
    return order;
}
