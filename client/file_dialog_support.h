#pragma once

// Whether the toolkit's file dialog can be shown in this process. Where the
// platform offers no dialog of its own, the toolkit draws one from QML that
// needs modules of its own (the folder list among them); when one of them is
// missing, opening the dialog fails hard. Screens ask here first and, when
// the answer is no, say so and let the user type the path.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QQmlEngine;
class QJSEngine;

namespace tarlix {

namespace file_dialog_text {
inline const QString kUnavailable = QStringLiteral("Окно выбора файла недоступно.");
inline const QString kTypePath = QStringLiteral("Окно выбора файла недоступно. Введите путь вручную.");
}  // namespace file_dialog_text

class FileDialogSupport : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(bool available READ available CONSTANT)
  Q_PROPERTY(QString unavailableText READ unavailableText CONSTANT)
  Q_PROPERTY(QString typePathText READ typePathText CONSTANT)

 public:
  // One per QML engine: the answer depends on the engine's import paths.
  explicit FileDialogSupport(QQmlEngine* engine, QObject* parent = nullptr);
  static FileDialogSupport* create(QQmlEngine* engine, QJSEngine*);

  // Checked once, on first use.
  bool available();
  QString unavailableText() const { return file_dialog_text::kUnavailable; }
  QString typePathText() const { return file_dialog_text::kTypePath; }

  // Whether the toolkit's own drawn dialog compiles in `engine`.
  static bool drawnDialogLoads(QQmlEngine& engine);

 private:
  QPointer<QQmlEngine> engine_;
  std::optional<bool> available_;
};

}  // namespace tarlix
