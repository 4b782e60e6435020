/*
 * Builds the colour sets of the lists in two layers: defaults from the application palette and
 * from constants, then the profile values that carry the right prefix. The Load functions fetch
 * the strings, ParseRgbColor and ParseRgb4Colors check the prefix and hand the rest to
 * ReadNumbers, and ColorOf packs three numbers at a time into a ColorRef. An empty profile path
 * ends a Load after the defaults.
 */
#include "viewer/ui/ListColors.h"

#include <QGuiApplication>
#include <QPalette>

#include <cctype>
#include <cstdlib>

#include "platform/Ini.h"

namespace {

constexpr const char* kSection = "color";

bool StartsWithNoCase(std::string_view value, std::string_view prefix) {
    if (value.size() < prefix.size()) return false;
    // The casts to unsigned char are needed because std::tolower is undefined for negative
    // character values.
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(value[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// Reads numbers separated by the given characters the way "%d,%d,%d" reads
// them: blanks before a number are skipped, the first thing that does not
// fit ends the reading, and the numbers not read stay 0.
template <size_t N>
void ReadNumbers(std::string_view text, const char* separators, std::array<long long, N>& numbers) {
    numbers.fill(0);
    // Copied because a string_view need not end in a null character, which strtoll relies on to
    // stop.
    const std::string buffer(text);
    const char* p = buffer.c_str();
    for (size_t i = 0; i < N; ++i) {
        if (i > 0) {
            // The separator must follow the number directly: "10 ,20,30" gives 10, 0, 0.
            if (*p != separators[i - 1]) return;
            ++p;
        }
        char* end = nullptr;
        const long long value = std::strtoll(p, &end, 10);
        if (end == p) return;
        numbers[i] = value;
        p = end;
    }
}

ColorRef ColorOf(long long red, long long green, long long blue) {
    // Out-of-range numbers wrap instead of being clamped: 300 becomes 44 and -1 becomes 255.
    return MakeColorRef(static_cast<int>(red & 0xFF), static_cast<int>(green & 0xFF), static_cast<int>(blue & 0xFF));
}

void ReadColor(const std::string& path, const char* key, QColor& color) {
    ColorRef value = 0;
    if (ParseRgbColor(plat::GetProfileString(path, kSection, key, ""), value)) color = ToQColor(value);
}

}  // namespace

QColor ToQColor(ColorRef color) {
    return QColor(static_cast<int>(color & 0xFF), static_cast<int>(color >> 8 & 0xFF),
                  static_cast<int>(color >> 16 & 0xFF));
}

bool ParseRgbColor(std::string_view value, ColorRef& color) {
    constexpr std::string_view kPrefix = "RGB(";
    if (!StartsWithNoCase(value, kPrefix)) return false;
    std::array<long long, 3> n{};
    ReadNumbers(value.substr(kPrefix.size()), ",,", n);
    color = ColorOf(n[0], n[1], n[2]);
    return true;
}

bool ParseRgb4Colors(std::string_view value, std::array<ColorRef, 4>& colors) {
    constexpr std::string_view kPrefix = "RGB4(";
    if (!StartsWithNoCase(value, kPrefix)) return false;
    std::array<long long, 12> n{};
    // Separator i - 1 stands before number i, so the colons precede numbers 3, 6 and 9, the reds
    // of the second, third and fourth colour. A text that ends early still replaces all four
    // colours, the wholly unread ones with black.
    ReadNumbers(value.substr(kPrefix.size()), ",,:,,:,,:,,", n);
    for (size_t i = 0; i < 4; ++i) colors[i] = ColorOf(n[3 * i], n[3 * i + 1], n[3 * i + 2]);
    return true;
}

TreeListColors TreeListColors::Load(const std::string& profilePath) {
    const QPalette palette = QGuiApplication::palette();
    TreeListColors colors;
    colors.selectedText = palette.color(QPalette::Active, QPalette::HighlightedText);
    colors.selectedBack = palette.color(QPalette::Active, QPalette::Highlight);
    // Red is the low byte of a ColorRef, so 0xFF0000 is blue and 0x0000FF is red.
    colors.warningText = ToQColor(0xFF0000);
    colors.errorText = ToQColor(0x0000FF);
    if (profilePath.empty()) return colors;
    ReadColor(profilePath, "SelectedText", colors.selectedText);
    ReadColor(profilePath, "SelectedTextBK", colors.selectedBack);
    ReadColor(profilePath, "TextWarning", colors.warningText);
    ReadColor(profilePath, "TextError", colors.errorText);
    return colors;
}

BlinkColors BlinkColors::Load(const std::string& profilePath) {
    BlinkColors colors;
    colors.modes[0] = {0xFFFFFF, 0x0000FF, 0x0000FF, 0xFFFFFF};
    colors.modes[1] = {0xFFFFFF, 0x40FF40, 0x40FF40, 0xFFFFFF};
    const QColor window = QGuiApplication::palette().color(QPalette::Active, QPalette::Base);
    colors.line[0] = window;
    colors.line[1] = window;
    if (profilePath.empty()) return colors;
    for (int n = 1; n <= 2; ++n) {
        const std::string key = "BlinkMode" + std::to_string(n);
        // The result can be ignored: without the prefix the mode keeps its default.
        ParseRgb4Colors(plat::GetProfileString(profilePath, kSection, key, ""), colors.modes[n - 1]);
    }
    for (int n = 1; n <= 2; ++n) ReadColor(profilePath, ("line" + std::to_string(n)).c_str(), colors.line[n - 1]);
    return colors;
}
