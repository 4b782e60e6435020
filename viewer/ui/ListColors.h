// The colours of the viewer's list controls, read once from the profile's
// [color] section when a control is made. Colours in the profile are written
// "RGB(r,g,b)" (four of them for a blink mode: "RGB4(r,g,b:r,g,b:r,g,b:r,g,b)");
// the prefix is compared without regard to case, missing numbers count as 0
// and each number keeps its low 8 bits.
#pragma once

#include <QColor>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// A colour as the profile stores it: red | green << 8 | blue << 16.
using ColorRef = uint32_t;

constexpr ColorRef MakeColorRef(int red, int green, int blue) {
    return static_cast<ColorRef>(red & 0xFF) | static_cast<ColorRef>(green & 0xFF) << 8 |
           static_cast<ColorRef>(blue & 0xFF) << 16;
}
QColor ToQColor(ColorRef color);

// "RGB(r,g,b": true with the colour; false (color untouched) without the prefix.
bool ParseRgbColor(std::string_view value, ColorRef& color);
// "RGB4(" and twelve numbers: true with the four colours; false (colors
// untouched) without the prefix.
bool ParseRgb4Colors(std::string_view value, std::array<ColorRef, 4>& colors);

// The colours of every tree-list control: selected rows and the warning and
// error rows of the message list.
struct TreeListColors {
    QColor selectedText;
    QColor selectedBack;
    QColor warningText;
    QColor errorText;

    // Defaults (the palette's highlight colours, blue and red), then the
    // profile's SelectedText, SelectedTextBK, TextWarning and TextError.
    static TreeListColors Load(const std::string& profilePath);
};

// The colours of the blinking UPS list. Of each mode, colour 0 is the text
// and colour 1 the background in phase 0, colour 2 the text in phase 1;
// colour 3 is kept but not used. Mode 0 is an unacknowledged event that is
// still pending, mode 1 one that is over.
struct BlinkColors {
    std::array<std::array<ColorRef, 4>, 2> modes{};
    QColor line[2];  // backgrounds of even and odd rows

    // Defaults, then the profile's BlinkMode1, BlinkMode2, line1 and line2.
    static BlinkColors Load(const std::string& profilePath);
};
