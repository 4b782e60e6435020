/*
 * Converts text between a widget's UTF-16 and the viewer's CP932 by way of UTF-8, and cuts an
 * edited text to a byte limit.
 */
#include "viewer/dialogs/WidgetText.h"

#include <QByteArray>

#include <algorithm>

#include "platform/Cp932.h"
#include "viewer/document/StringTable.h"

QString QStringFromCp932(std::string_view cp932) {
    const std::string utf8 = plat::Cp932ToUtf8(cp932);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string Cp932FromQString(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return plat::Utf8ToCp932(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

size_t Cp932Length(const QString& text) { return Cp932FromQString(text).size(); }

bool FitBeforeCursor(QString& text, qsizetype& cursor, size_t maxBytes, size_t (*length)(const QString&)) {
    cursor = std::clamp<qsizetype>(cursor, 0, text.size());
    const QString after = text.mid(cursor);
    const size_t afterBytes = length(after);
    if (afterBytes > maxBytes) return false;
    // The longest beginning that fits: its length grows with every character.
    const size_t budget = maxBytes - afterBytes;
    // Binary search over the number of characters kept; middle is rounded up so that low = middle
    // makes progress. With cursor 5, a budget of 4 and two-byte characters, middle 3 is too long,
    // 1 fits, 2 fits, and low ends at 2.
    qsizetype low = 0, high = cursor;
    while (low < high) {
        const qsizetype middle = low + (high - low + 1) / 2;
        if (length(text.left(middle)) <= budget)
            low = middle;
        else
            high = middle - 1;
    }
    // A cut between the halves of a surrogate pair moves back by one, so no lone half stays.
    if (low > 0 && text.at(low - 1).isHighSurrogate()) --low;
    if (low == cursor) return true;
    text = text.left(low) + after;
    cursor = low;
    return true;
}

QString LoadQString(uint32_t id) { return QString::fromStdString(LoadStringUtf8(id)); }
