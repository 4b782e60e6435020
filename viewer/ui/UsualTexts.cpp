/*
 * Supplies sample texts for column widths: fixed names and a date, and the status and failure
 * texts gathered by asking the lookup about one bit at a time.
 */
#include "viewer/ui/UsualTexts.h"

#include <cstdint>
#include <string>
#include <vector>

#include "viewer/dialogs/WidgetText.h"
#include "viewer/document/TextLookup.h"

namespace {

// The texts of each single status bit and of the word 0: every text the
// lookup knows.
QStringList TextsOfEveryBit(bool (*lookup)(uint32_t, std::vector<std::string>&)) {
    QStringList all;
    // The step -1 asks for the word 0, which no shift of 1 can give; bits 0 to 31 follow, and
    // repeated texts are dropped.
    for (int bit = -1; bit < 32; ++bit) {
        std::vector<std::string> texts;
        lookup(bit < 0 ? 0u : 1u << bit, texts);
        for (const std::string& text : texts) {
            const QString shown = QStringFromCp932(text);
            if (!all.contains(shown)) all.push_back(shown);
        }
    }
    return all;
}

}  // namespace

QStringList UsualNames() {
    return {QStringLiteral("UPS-SERVER01"), QStringLiteral("FILESERVER01"), QStringLiteral("本社サーバ室")};
}

QString UsualDateTime() { return QStringLiteral("2026/12/28 22:58"); }

QStringList AllStatusTexts() { return TextsOfEveryBit(&CTextLookup::GetStatusTexts); }

QStringList AllFailureTexts() { return TextsOfEveryBit(&CTextLookup::GetFailureTexts); }
