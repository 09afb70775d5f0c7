// The editors' working copy: what each dialog result does to it, and what
// comes back on "Сохранить" or back.
#include "screens/settings/split_rules_editor.h"

#include "services/split_rule_checks.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tarlix {
namespace {

TEST(SplitRulesEditor, RuleDialogResults) {
  // In submitRule an index of -1 adds a rule and an index from 0 replaces that one. `expected` is
  // the whole list afterwards, so a change to a neighbouring rule fails too.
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
    // The factory returns a plain pointer that the caller owns. Each case gets a new editor with
    // the same two rules, so the cases don't depend on their order.
    std::unique_ptr<SplitRulesEditor> editor(SplitRulesEditor::forDomains({"a.example", "B.example"}));
    c.act(*editor);
    EXPECT_EQ(editor->rules(), c.expected);
    // The row count that the view sees must agree with the list that is handed back on saving.
    EXPECT_EQ(editor->rowCount(), c.expected.size());
  }
}

TEST(SplitRulesEditor, AppDialogResults) {
  std::unique_ptr<SplitRulesEditor> editor(SplitRulesEditor::forApps({}));
  EXPECT_TRUE(editor->isEmpty());
  EXPECT_EQ(editor->emptyText(), QStringLiteral("Пока нет приложений в обход VPN"));
  // The path is what counts: a blank one is refused even though a name is given.
  EXPECT_FALSE(editor->submitApp(-1, QStringLiteral("  "), QStringLiteral("Name")));
  EXPECT_TRUE(editor->isEmpty());
  // A name of blanks is stored as no name at all, and the path loses its outer blanks.
  EXPECT_TRUE(editor->submitApp(-1, QStringLiteral(" C:\\Tools\\tool.exe "), QStringLiteral("  ")));
  EXPECT_TRUE(editor->submitApp(-1, QStringLiteral("C:\\Games"), QStringLiteral(" game.exe ")));
  ASSERT_EQ(editor->apps().size(), 2);
  EXPECT_EQ(editor->apps()[0], (WindowsSplitTunnelingApp{QStringLiteral("C:\\Tools\\tool.exe"), std::nullopt}));
  // Without a name the path becomes the title; the second entry has one, so there title and path
  // differ.
  EXPECT_EQ(editor->data(editor->index(0), SplitRulesEditor::TitleRole), QStringLiteral("C:\\Tools\\tool.exe"));
  EXPECT_EQ(editor->data(editor->index(1), SplitRulesEditor::TitleRole), QStringLiteral("game.exe"));
  EXPECT_EQ(editor->data(editor->index(1), SplitRulesEditor::PathRole), QStringLiteral("C:\\Games"));
  // Editing replaces both fields of entry 0, and the name that was missing is now set.
  EXPECT_TRUE(editor->submitApp(0, QStringLiteral("D:\\tool.exe"), QStringLiteral("Tool")));
  EXPECT_EQ(editor->pathAt(0), QStringLiteral("D:\\tool.exe"));
  EXPECT_EQ(editor->displayNameAt(0), QStringLiteral("Tool"));
}

// The repro: "not-a-cidr" and "1.2.3.4/99" were taken as address ranges.
// Now the dialog stays open with the message under the field, and the list
// is unchanged; a valid entry clears the message.
TEST(SplitRulesEditor, RefusesWhatIsNoRuleWithAMessage) {
  const QString cidrProblem = QStringLiteral("Введите IP-адрес или подсеть, например 1.2.3.4/32");
  const QString domainProblem = QStringLiteral("Введите домен, например example.com");
  // `domains` selects the kind of editor, and with it the check and the message. An `accepted` of
  // true means that the dialog may close, which includes empty text that changes nothing.
  struct Case {
    const char* name;
    bool domains;
    int index;
    const char* text;
    bool accepted;
    QString error;
  } cases[] = {
      {"text as a range", false, -1, "not-a-cidr", false, cidrProblem},
      {"prefix too long", false, -1, "1.2.3.4/99", false, cidrProblem},
      {"edit to an invalid range", false, 0, "10.0.0.0/88", false, cidrProblem},
      {"valid range", false, -1, " 192.0.2.0/24 ", true, QString()},
      {"single address", false, -1, "2001:db8::1", true, QString()},
      {"address in a domain list", true, -1, "https://example.com/", false, domainProblem},
      {"blanks inside a domain", true, -1, "my site.com", false, domainProblem},
      {"valid domain", true, -1, ".video.example", true, QString()},
      {"international domain", true, -1, "пример.рф", true, QString()},
      {"empty text closes without a change", true, -1, "  ", true, QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<SplitRulesEditor> editor(c.domains ? SplitRulesEditor::forDomains({"a.example"})
                                                       : SplitRulesEditor::forCidrs({"10.0.0.0/8"}));
    const QStringList before = editor->rules();
    // Created after the editor, so it counts just the signals of this submission.
    QSignalSpy errors(editor.get(), &SplitRulesEditor::errorChanged);
    EXPECT_EQ(editor->submitRule(c.index, QString::fromUtf8(c.text)), c.accepted);
    EXPECT_EQ(editor->error(), c.error);
    if (!c.accepted) {
      EXPECT_EQ(editor->rules(), before) << "nothing changes";
      EXPECT_EQ(errors.count(), 1);
      // Typing a valid entry clears the message.
      EXPECT_TRUE(editor->submitRule(c.index, QString::fromUtf8(c.domains ? "b.example" : "192.0.2.1")));
      EXPECT_EQ(editor->error(), QString());
    }
  }
  std::unique_ptr<SplitRulesEditor> apps(SplitRulesEditor::forApps({}));
  // One character over the limit, the shortest path that must be refused for its length.
  EXPECT_FALSE(apps->submitApp(-1, QString(kMaxAppPathChars + 1, u'a'), QString()));
  EXPECT_EQ(apps->error(), QStringLiteral("Путь слишком длинный"));
  EXPECT_TRUE(apps->isEmpty());
  // The message can also go away without a new submission.
  apps->clearError();
  EXPECT_EQ(apps->error(), QString());
}

// Each kind has its limit: once the list is full, the page says so and a
// further entry is refused with the same text; editing an entry still works.
TEST(SplitRulesEditor, LimitIsShownAndHeld) {
  // Built from the constant, while the expected texts below spell out 1000 and 100, so changing a
  // limit means changing its text here as well.
  QStringList full;
  for (int i = 0; i < kMaxBypassDomains; ++i) full << QStringLiteral("host-%1.example").arg(i);
  // Dropping the first name leaves 999 of 1000, so exactly one more entry fits.
  std::unique_ptr<SplitRulesEditor> domains(SplitRulesEditor::forDomains(full.mid(1)));
  EXPECT_FALSE(domains->limitReached());
  // Expected to fire twice: for the entry that fills the list and for the removal. The refused
  // entry and the edit leave the count alone and must stay silent.
  QSignalSpy counts(domains.get(), &SplitRulesEditor::countChanged);
  EXPECT_TRUE(domains->submitRule(-1, QStringLiteral("last.example")));
  EXPECT_TRUE(domains->limitReached());
  EXPECT_EQ(domains->limitText(), QStringLiteral("Достигнут предел: не больше 1000 записей"));
  EXPECT_FALSE(domains->submitRule(-1, QStringLiteral("one-more.example")));
  EXPECT_EQ(domains->error(), domains->limitText());
  EXPECT_EQ(domains->count(), kMaxBypassDomains);
  EXPECT_TRUE(domains->submitRule(0, QStringLiteral("changed.example"))) << "editing needs no room";
  domains->remove(0);
  EXPECT_FALSE(domains->limitReached());
  EXPECT_EQ(counts.count(), 2);

  QList<WindowsSplitTunnelingApp> apps;
  for (int i = 0; i < kMaxBypassApps; ++i) apps.append({QStringLiteral("C:\\app%1.exe").arg(i), std::nullopt});
  // Starts with a full list, so the limit must be recognised from the initial entries and not just
  // after an addition.
  std::unique_ptr<SplitRulesEditor> appEditor(SplitRulesEditor::forApps(apps));
  EXPECT_TRUE(appEditor->limitReached());
  EXPECT_FALSE(appEditor->submitApp(-1, QStringLiteral("C:\\more.exe"), QString()));
  EXPECT_EQ(appEditor->error(), QStringLiteral("Достигнут предел: не больше 100 записей"));

  std::unique_ptr<SplitRulesEditor> cidrs(SplitRulesEditor::forCidrs({}));
  EXPECT_EQ(cidrs->limit(), kMaxBypassCidrs);
}

TEST(SplitRulesEditor, FinishesOnce) {
  std::unique_ptr<SplitRulesEditor> editor(SplitRulesEditor::forCidrs({"10.0.0.0/8"}));
  EXPECT_EQ(editor->pageTitle(), QStringLiteral("CIDR в обход VPN"));
  EXPECT_EQ(editor->ruleIcon(), QStringLiteral("route"));
  QSignalSpy finished(editor.get(), &SplitRulesEditor::finished);
  // The first call decides. The save that follows must not emit again, or the rules of an
  // abandoned edit could still be taken as saved.
  editor->discard();
  editor->save();
  ASSERT_EQ(finished.count(), 1);
  // The first argument of the signal tells whether to keep the changes; false stands for
  // discarded.
  EXPECT_EQ(finished[0][0].toBool(), false);
  // Nothing changes after the page has gone.
  editor->submitRule(-1, QStringLiteral("192.0.2.1"));
  EXPECT_EQ(editor->rules(), QStringList{"10.0.0.0/8"});
}

}  // namespace
}  // namespace tarlix
