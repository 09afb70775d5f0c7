// The editors' working copy: what each dialog result does to it, and what
// comes back on "Сохранить" or back.
#include "screens/settings/split_rules_editor.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tarlix {
namespace {

TEST(SplitRulesEditor, RuleDialogResults) {
  struct Case {
    const char* name;
    std::function<void(SplitRulesEditor&)> act;
    QStringList expected;
  } cases[] = {
      {"add appends trimmed", [](SplitRulesEditor& e) { e.submitRule(-1, QStringLiteral("  c.example ")); },
       {"a.example", "B.example", "c.example"}},
      {"edit replaces in place", [](SplitRulesEditor& e) { e.submitRule(1, QStringLiteral("b2.example")); },
       {"a.example", "b2.example"}},
      {"clearing a rule leaves it", [](SplitRulesEditor& e) { e.submitRule(0, QStringLiteral("   ")); },
       {"a.example", "B.example"}},
      {"empty add changes nothing", [](SplitRulesEditor& e) { e.submitRule(-1, QString()); },
       {"a.example", "B.example"}},
      {"same name in another case is kept", [](SplitRulesEditor& e) { e.submitRule(-1, QStringLiteral("b.example")); },
       {"a.example", "B.example", "b.example"}},
      {"delete at once", [](SplitRulesEditor& e) { e.remove(0); }, {"B.example"}},
      {"delete out of range", [](SplitRulesEditor& e) { e.remove(5); }, {"a.example", "B.example"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<SplitRulesEditor> editor(SplitRulesEditor::forDomains({"a.example", "B.example"}));
    c.act(*editor);
    EXPECT_EQ(editor->rules(), c.expected);
    EXPECT_EQ(editor->rowCount(), c.expected.size());
  }
}

TEST(SplitRulesEditor, AppDialogResults) {
  std::unique_ptr<SplitRulesEditor> editor(SplitRulesEditor::forApps({}));
  EXPECT_TRUE(editor->isEmpty());
  EXPECT_EQ(editor->emptyText(), QStringLiteral("Пока нет приложений в обход VPN"));
  EXPECT_FALSE(editor->submitApp(-1, QStringLiteral("  "), QStringLiteral("Name")));
  EXPECT_TRUE(editor->isEmpty());
  EXPECT_TRUE(editor->submitApp(-1, QStringLiteral(" C:\\Tools\\tool.exe "), QStringLiteral("  ")));
  EXPECT_TRUE(editor->submitApp(-1, QStringLiteral("C:\\Games"), QStringLiteral(" game.exe ")));
  ASSERT_EQ(editor->apps().size(), 2);
  EXPECT_EQ(editor->apps()[0], (WindowsSplitTunnelingApp{QStringLiteral("C:\\Tools\\tool.exe"), std::nullopt}));
  EXPECT_EQ(editor->data(editor->index(0), SplitRulesEditor::TitleRole), QStringLiteral("C:\\Tools\\tool.exe"));
  EXPECT_EQ(editor->data(editor->index(1), SplitRulesEditor::TitleRole), QStringLiteral("game.exe"));
  EXPECT_EQ(editor->data(editor->index(1), SplitRulesEditor::PathRole), QStringLiteral("C:\\Games"));
  EXPECT_TRUE(editor->submitApp(0, QStringLiteral("D:\\tool.exe"), QStringLiteral("Tool")));
  EXPECT_EQ(editor->pathAt(0), QStringLiteral("D:\\tool.exe"));
  EXPECT_EQ(editor->displayNameAt(0), QStringLiteral("Tool"));
}

TEST(SplitRulesEditor, FinishesOnce) {
  std::unique_ptr<SplitRulesEditor> editor(SplitRulesEditor::forCidrs({"10.0.0.0/8"}));
  EXPECT_EQ(editor->pageTitle(), QStringLiteral("CIDR в обход VPN"));
  EXPECT_EQ(editor->ruleIcon(), QStringLiteral("route"));
  QSignalSpy finished(editor.get(), &SplitRulesEditor::finished);
  editor->discard();
  editor->save();
  ASSERT_EQ(finished.count(), 1);
  EXPECT_EQ(finished[0][0].toBool(), false);
  // Nothing changes after the page has gone.
  editor->submitRule(-1, QStringLiteral("192.0.2.1"));
  EXPECT_EQ(editor->rules(), QStringList{"10.0.0.0/8"});
}

}  // namespace
}  // namespace tarlix
