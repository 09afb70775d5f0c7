#pragma once

// Working copy behind the split tunnelling editors: the bypass applications,
// or one list of plain text rules (domains or address ranges). The editor
// changes only its copy; "Сохранить" hands the copy back through finished(),
// leaving the page any other way discards it. Each rule is checked as it is
// entered (split_rule_checks.h): a domain or address range that is none, an
// unusable path, or an entry beyond the kind's limit is refused with the
// message shown under the field. The settings screen normalises when it
// stores the profile.

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include "services/windows_split_tunneling_profile.h"

namespace tarlix {

class SplitRulesEditor : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Made by the settings screen")

  Q_PROPERTY(QString kind READ kindName CONSTANT)
  Q_PROPERTY(QString pageTitle READ pageTitle CONSTANT)
  Q_PROPERTY(QString fieldLabel READ fieldLabel CONSTANT)
  Q_PROPERTY(QString fieldHint READ fieldHint CONSTANT)
  Q_PROPERTY(QString emptyText READ emptyText CONSTANT)
  Q_PROPERTY(QString dialogDescription READ dialogDescription CONSTANT)
  Q_PROPERTY(QString ruleIcon READ ruleIcon CONSTANT)
  Q_PROPERTY(int count READ count NOTIFY countChanged)
  Q_PROPERTY(bool empty READ isEmpty NOTIFY countChanged)
  // Why the dialog's last entry was refused; empty when it was not.
  Q_PROPERTY(QString error READ error NOTIFY errorChanged)
  // The list holds as many entries as its kind may have.
  Q_PROPERTY(bool limitReached READ limitReached NOTIFY countChanged)
  Q_PROPERTY(QString limitText READ limitText CONSTANT)

 public:
  enum class Kind { apps, domains, cidrs };
  enum Role { TitleRole = Qt::UserRole + 1, PathRole, DisplayNameRole, TextRole };

  static SplitRulesEditor* forApps(QList<WindowsSplitTunnelingApp> apps, QObject* parent = nullptr);
  static SplitRulesEditor* forDomains(QStringList domains, QObject* parent = nullptr);
  static SplitRulesEditor* forCidrs(QStringList cidrs, QObject* parent = nullptr);

  Kind kind() const { return kind_; }
  QString kindName() const;
  QString pageTitle() const;
  QString fieldLabel() const;
  QString fieldHint() const;
  QString emptyText() const;
  QString dialogDescription() const;
  QString ruleIcon() const;
  int count() const { return kind_ == Kind::apps ? apps_.size() : rules_.size(); }
  bool isEmpty() const { return count() == 0; }
  QString error() const { return error_; }
  // The most entries of this kind.
  int limit() const;
  bool limitReached() const { return count() >= limit(); }
  QString limitText() const;

  const QList<WindowsSplitTunnelingApp>& apps() const { return apps_; }
  const QStringList& rules() const { return rules_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // The application dialog's "Сохранить": false (the dialog stays) when the
  // trimmed path is empty, unusable or one too many (then with the error).
  // `index` < 0 appends, else replaces that entry.
  Q_INVOKABLE bool submitApp(int index, const QString& path, const QString& displayName);
  // The rule dialog's "Сохранить": an empty (trimmed) text changes nothing
  // and closes; a text that is no rule of this kind, or one too many, is
  // refused (false, the dialog stays, with the error).
  Q_INVOKABLE bool submitRule(int index, const QString& text);
  // A dialog opens: no error yet.
  Q_INVOKABLE void clearError();
  // Removes an entry at once.
  Q_INVOKABLE void remove(int index);
  // What the edit dialogs start with.
  Q_INVOKABLE QString pathAt(int index) const;
  Q_INVOKABLE QString displayNameAt(int index) const;
  Q_INVOKABLE QString ruleAt(int index) const;
  // The file picker's choice as a path in the platform's form.
  Q_INVOKABLE QString localPath(const QUrl& url) const;

  // "Сохранить" on the page: hands the working copy back.
  Q_INVOKABLE void save();
  // Back: the working copy is dropped.
  Q_INVOKABLE void discard();
  bool isFinished() const { return finished_; }

 signals:
  void countChanged();
  void errorChanged();
  // Once: saved with the working copy, or discarded.
  void finished(bool saved);

 private:
  SplitRulesEditor(Kind kind, QObject* parent);
  void finish(bool saved);
  // False (with the error set) when one more entry would pass the limit.
  bool roomFor(int index);
  void setError(const QString& error);

  Kind kind_;
  QList<WindowsSplitTunnelingApp> apps_;
  QStringList rules_;
  QString error_;
  bool finished_ = false;
};

}  // namespace tarlix
