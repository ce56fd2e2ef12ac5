// Qt's own texts in the session's language, from Qt's installed
// translations: the menu of the window's edit box, in Japanese in a
// Japanese session and in English in another. The session's language is
// the test's environment; KX7_EXPECT_LANGUAGE names it ("ja" or "en").
#include <QAction>
#include <QLineEdit>
#include <QMenu>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Codec.h"
#include "QtForms.h"
#include "Testing.h"

namespace {

class QtTexts : public WindowTest {};

TEST_F(QtTexts, EditMenuSpeaksTheSessionsLanguage)
{
    const std::string language = getenv("KX7_EXPECT_LANGUAGE");
    auto* edit = WidgetOf(Form)->findChild<QLineEdit*>("Edit2");
    ASSERT_NE(edit, nullptr);
    std::unique_ptr<QMenu> menu(edit->createStandardContextMenu());
    std::vector<std::string> texts;
    for (QAction* action : menu->actions()) {
        // Without the shortcut after a tab.
        if (!action->isSeparator()) texts.push_back(action->text().section('\t', 0, 0).toStdString());
    }
    // The menu's entries: undo, redo, cut, copy, paste, delete, select all.
    const std::vector<std::string> english{"&Undo", "&Redo", "Cu&t", "&Copy", "&Paste", "Delete", "Select All"};
    std::vector<std::string> japanese;
    for (const char* text : {"元に戻す(&U)", "やり直す(&R)", "切り取り(&T)", "コピー(&C)", "貼り付け(&P)", "削除", "すべてを選択"}) {
        japanese.push_back(Utf8FromCp932(text));
    }
    EXPECT_EQ(texts, language == "ja" ? japanese : english);
}

}  // namespace
