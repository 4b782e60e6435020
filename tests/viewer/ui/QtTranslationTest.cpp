// Qt's own texts (the buttons of message boxes, the standard dialogs) in
// Japanese once the viewer's start-up has installed Qt's translation.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <string>

#include "platform/TempFolder.h"
#include "viewer/ui/QtTranslation.h"

namespace {

std::string ButtonText(const QMessageBox& box, QMessageBox::StandardButton button) {
    return box.button(button) ? box.button(button)->text().toStdString() : std::string("<none>");
}

// Once installed, the translation stays for the whole program: the case
// without it comes first.
TEST(QtTranslation, AFolderWithoutItLeavesQtsTextsAsTheyWere) {
    TempFolder empty;
    EXPECT_FALSE(InstallQtTranslation(QString::fromStdString(empty.Path())));
    QMessageBox box(QMessageBox::Question, QStringLiteral("Velmo"), QStringLiteral("?"),
                    QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(ButtonText(box, QMessageBox::Cancel), "Cancel");
}

TEST(QtTranslation, MessageBoxButtonsAndTheFileDialogSpeakJapanese) {
    // scripts/install-deps.sh installs it (Debian's qt6-translations-l10n).
    ASSERT_TRUE(InstallQtTranslation());

    QMessageBox box(QMessageBox::Question, QStringLiteral("Velmo"), QStringLiteral("?"),
                    QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(ButtonText(box, QMessageBox::Cancel), "キャンセル");
    EXPECT_EQ(ButtonText(box, QMessageBox::Yes), "はい(&Y)");
    EXPECT_EQ(ButtonText(box, QMessageBox::No), "いいえ(&N)");

    QFileDialog files;
    files.setOption(QFileDialog::DontUseNativeDialog);
    const struct {
        const char* label;
        const char* text;
    } labels[] = {{"lookInLabel", "アドレス:"}, {"fileNameLabel", "ファイル名(&N):"}, {"fileTypeLabel", "ファイルの種類:"}};
    for (const auto& l : labels) {
        auto* label = files.findChild<QLabel*>(QString::fromLatin1(l.label));
        ASSERT_NE(label, nullptr) << l.label;
        EXPECT_EQ(label->text().toStdString(), l.text) << l.label;
    }
}

}  // namespace
