/*
 * Runs one editing session over a private list of bypass entries and exposes it to QML as a flat
 * list model. A factory fixes the kind and fills either the application list or the plain text
 * list; from then on that kind selects the texts, the limit, the checks and the list in use. A
 * submitted entry passes its kind's check, then the limit, and only then changes the list and
 * notifies the views. Saving or discarding emits one final signal, after which submissions and
 * removals are refused, so the receiver reads a list that these calls no longer change.
 */
#include "split_rules_editor.h"

#include "services/split_rule_checks.h"

#include <QDir>

namespace tarlix {

namespace {

// Holds UTF-8 literals as plain pointers, so the tables need no construction at startup; the
// getters turn them into QString with fromUtf8 on each call, which the Cyrillic text needs.
struct RuleTexts {
  const char* title;
  const char* label;
  const char* hint;
  const char* empty;
  const char* description;
};

const RuleTexts kDomainTexts{"Домены в обход VPN", "Домен", "example.com", "Пока нет доменов в обход VPN",
                             "Список доменов, которые должны идти напрямую."};
const RuleTexts kCidrTexts{"CIDR в обход VPN", "CIDR", "1.2.3.4/32", "Пока нет прямых CIDR правил",
                           "Подсети и адреса, которые должны идти напрямую."};
// The application dialog's description is the path field's helper text.
// Texts that name the platform: the Windows build keeps the Windows ones.
#ifdef Q_OS_WIN
const RuleTexts kAppTexts{
    "Приложения в обход VPN", "Путь к exe", "C:\\Program Files\\Browser\\browser.exe",
    "Пока нет приложений в обход VPN",
    "Лучше указывать полный путь к exe. Если введена папка, в поле названия укажите файл вроде chrome.exe."};
#else
const RuleTexts kAppTexts{"Приложения в обход VPN", "Путь к программе", "/usr/bin/firefox",
                          "Пока нет приложений в обход VPN",
                          "Укажите полный путь к исполняемому файлу программы, например /usr/bin/firefox."};
#endif

// Returns a reference to a namespace-level table, so it stays valid after the call. The cidrs case
// breaks to the final return, which also gives the function a result after the switch.
const RuleTexts& textsOf(SplitRulesEditor::Kind kind) {
  switch (kind) {
    case SplitRulesEditor::Kind::apps: return kAppTexts;
    case SplitRulesEditor::Kind::domains: return kDomainTexts;
    case SplitRulesEditor::Kind::cidrs: break;
  }
  return kCidrTexts;
}

// Tells blank input from real text: "  a.com " gives "a.com", while "   " gives nullopt.
std::optional<QString> nonEmptyTrimmed(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

}  // namespace

SplitRulesEditor::SplitRulesEditor(Kind kind, QObject* parent) : QAbstractListModel(parent), kind_(kind) {}

// The list is put in without row signals because no view can be attached yet. With a null parent,
// the caller has to take care of the editor's lifetime.
SplitRulesEditor* SplitRulesEditor::forApps(QList<WindowsSplitTunnelingApp> apps, QObject* parent) {
  auto* editor = new SplitRulesEditor(Kind::apps, parent);
  editor->apps_ = std::move(apps);
  return editor;
}

SplitRulesEditor* SplitRulesEditor::forDomains(QStringList domains, QObject* parent) {
  auto* editor = new SplitRulesEditor(Kind::domains, parent);
  editor->rules_ = std::move(domains);
  return editor;
}

SplitRulesEditor* SplitRulesEditor::forCidrs(QStringList cidrs, QObject* parent) {
  auto* editor = new SplitRulesEditor(Kind::cidrs, parent);
  editor->rules_ = std::move(cidrs);
  return editor;
}

QString SplitRulesEditor::kindName() const {
  switch (kind_) {
    case Kind::apps: return QStringLiteral("apps");
    case Kind::domains: return QStringLiteral("domains");
    case Kind::cidrs: break;
  }
  return QStringLiteral("cidrs");
}

QString SplitRulesEditor::pageTitle() const { return QString::fromUtf8(textsOf(kind_).title); }
QString SplitRulesEditor::fieldLabel() const { return QString::fromUtf8(textsOf(kind_).label); }
QString SplitRulesEditor::fieldHint() const { return QString::fromUtf8(textsOf(kind_).hint); }
QString SplitRulesEditor::emptyText() const { return QString::fromUtf8(textsOf(kind_).empty); }
QString SplitRulesEditor::dialogDescription() const { return QString::fromUtf8(textsOf(kind_).description); }

QString SplitRulesEditor::ruleIcon() const {
  switch (kind_) {
    case Kind::apps: return QStringLiteral("monitor");
    case Kind::domains: return QStringLiteral("globe");
    case Kind::cidrs: break;
  }
  return QStringLiteral("route");
}

// A flat list has rows only under the invalid root index; a valid parent is an entry, which has no
// children.
int SplitRulesEditor::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant SplitRulesEditor::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
  if (kind_ != Kind::apps) {
    if (role == TitleRole || role == TextRole) return rules_.at(index.row());
    return {};
  }
  const WindowsSplitTunnelingApp& app = apps_.at(index.row());
  // Entries handed to forApps may carry a blank name, so it is trimmed here before the title falls
  // back to the path. DisplayNameRole still returns the name as stored.
  const QString name = app.displayName.value_or(QString()).trimmed();
  switch (role) {
    case TitleRole: return name.isEmpty() ? app.executablePath : name;
    case PathRole: return app.executablePath;
    case DisplayNameRole: return app.displayName.value_or(QString());
    default: return {};
  }
}

QHash<int, QByteArray> SplitRulesEditor::roleNames() const {
  return {{TitleRole, "title"}, {PathRole, "path"}, {DisplayNameRole, "displayName"}, {TextRole, "text"}};
}

int SplitRulesEditor::limit() const {
  switch (kind_) {
    case Kind::apps: return kMaxBypassApps;
    case Kind::domains: return kMaxBypassDomains;
    case Kind::cidrs: break;
  }
  return kMaxBypassCidrs;
}

QString SplitRulesEditor::limitText() const { return bypassLimitText(limit()); }

// Emits only on a real change, so repeating the same refused entry does not notify again.
void SplitRulesEditor::setError(const QString& error) {
  if (error == error_) return;
  error_ = error;
  emit errorChanged();
}

void SplitRulesEditor::clearError() { setError(QString()); }

// Replacing an existing entry is allowed even in a full list, as the count stays the same. With 3
// entries, index 1 replaces, while -1 or 3 would append and needs a free place. The submit methods
// repeat this same range test, and the two must agree.
bool SplitRulesEditor::roomFor(int index) {
  const bool replaces = index >= 0 && index < count();
  if (replaces || !limitReached()) return true;
  setError(limitText());
  return false;
}

bool SplitRulesEditor::submitApp(int index, const QString& path, const QString& displayName) {
  if (kind_ != Kind::apps || finished_) return false;
  if (const std::optional<QString> problem = bypassAppPathProblem(path)) {
    setError(*problem);
    return false;
  }
  const std::optional<QString> trimmedPath = nonEmptyTrimmed(path);
  if (!trimmedPath || !roomFor(index)) return false;
  clearError();
  // A blank display name is stored as nullopt, not as an empty string, and the row then shows the
  // path as its title.
  const WindowsSplitTunnelingApp entry{*trimmedPath, nonEmptyTrimmed(displayName)};
  if (index >= 0 && index < apps_.size()) {
    apps_[index] = entry;
    // Replacement leaves the count alone, so only the row's data is announced.
    emit dataChanged(this->index(index), this->index(index));
    return true;
  }
  // The first and last new row are both the old size: with 3 entries, row 3 is inserted. The
  // append must sit between the begin and end calls, or attached views lose track of the rows.
  beginInsertRows({}, apps_.size(), apps_.size());
  apps_.append(entry);
  endInsertRows();
  emit countChanged();
  return true;
}

bool SplitRulesEditor::submitRule(int index, const QString& text) {
  if (kind_ == Kind::apps || finished_) return false;
  const std::optional<QString> rule = nonEmptyTrimmed(text);
  // Blank text counts as accepted, even when index names an existing rule, which then keeps its
  // text.
  if (!rule) {
    clearError();
    return true;
  }
  // The format is checked before the limit, so a malformed rule in a full list gets the format
  // message.
  const std::optional<QString> problem =
      kind_ == Kind::domains ? bypassDomainProblem(*rule) : bypassCidrProblem(*rule);
  if (problem) {
    setError(*problem);
    return false;
  }
  if (!roomFor(index)) return false;
  clearError();
  if (index >= 0 && index < rules_.size()) {
    rules_[index] = *rule;
    emit dataChanged(this->index(index), this->index(index));
    return true;
  }
  beginInsertRows({}, rules_.size(), rules_.size());
  rules_.append(*rule);
  endInsertRows();
  emit countChanged();
  return true;
}

void SplitRulesEditor::remove(int index) {
  // This guard must come before beginRemoveRows, which needs a row that exists.
  if (finished_ || index < 0 || index >= count()) return;
  beginRemoveRows({}, index, index);
  if (kind_ == Kind::apps) {
    apps_.removeAt(index);
  } else {
    rules_.removeAt(index);
  }
  endRemoveRows();
  // Also refreshes the empty and limitReached properties, which share this signal.
  emit countChanged();
}

QString SplitRulesEditor::pathAt(int index) const {
  if (kind_ != Kind::apps || index < 0 || index >= apps_.size()) return {};
  return apps_.at(index).executablePath;
}

QString SplitRulesEditor::displayNameAt(int index) const {
  if (kind_ != Kind::apps || index < 0 || index >= apps_.size()) return {};
  return apps_.at(index).displayName.value_or(QString());
}

QString SplitRulesEditor::ruleAt(int index) const {
  if (kind_ == Kind::apps || index < 0 || index >= rules_.size()) return {};
  return rules_.at(index);
}

QString SplitRulesEditor::localPath(const QUrl& url) const {
  return QDir::toNativeSeparators(url.isLocalFile() ? url.toLocalFile() : url.toString());
}

void SplitRulesEditor::save() { finish(true); }
void SplitRulesEditor::discard() { finish(false); }

void SplitRulesEditor::finish(bool saved) {
  if (finished_) return;
  // Set before the signal, so a receiver that calls save or discard again from its slot is stopped
  // by the check above.
  finished_ = true;
  emit finished(saved);
}

}  // namespace tarlix
