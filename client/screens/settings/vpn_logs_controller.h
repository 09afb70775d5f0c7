#pragma once

// View-model of the engine log screen. Opening it shows the newest lines the
// process has kept so far (the engine's log history); while open it listens
// to the process-wide stream of engine output lines and keeps the newest 2000
// in its model; it can follow the newest line, copy every line and clear them
// (clearing empties the history too, so a cleared log stays cleared).
//
// Lines are not put into the model one by one: they wait in a pending list
// (never more than twice what the model holds) and go in as one batch, at
// most every kBatchMs and only at the start of a frame the window draws. A
// hidden window draws no frames, so while it is hidden a line costs one list
// append. Without a window (tests) the batch goes in when the timer fires.

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include "screens/settings/engine_log_model.h"

namespace tarlix {

class EngineLogHistory;
class EngineLogStream;
class ScreenContext;

class VpnLogsController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ScreenContext* context READ context WRITE setContext NOTIFY contextChanged)
  Q_PROPERTY(QQuickWindow* window READ window WRITE setWindow NOTIFY windowChanged)
  Q_PROPERTY(EngineLogModel* model READ model CONSTANT)
  Q_PROPERTY(bool autoScroll READ autoScroll NOTIFY autoScrollChanged)
  Q_PROPERTY(QString followTooltip READ followTooltip NOTIFY autoScrollChanged)
  Q_PROPERTY(QString followIcon READ followIcon NOTIFY autoScrollChanged)
  Q_PROPERTY(bool empty READ isEmpty NOTIFY emptyChanged)
  Q_PROPERTY(bool opened READ isOpened NOTIFY openedChanged)
  Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)

 public:
  static constexpr int kFontPixelSize = 12;
  // The shortest time between two batches: a few frames, far below what
  // the eye notices, and a bound on the redraws a flood of lines causes.
  static constexpr int kBatchMs = 50;

  explicit VpnLogsController(QObject* parent = nullptr);
  ~VpnLogsController() override;

  ScreenContext* context() const;
  void setContext(ScreenContext* context);
  QQuickWindow* window() const { return window_; }
  void setWindow(QQuickWindow* window);
  // The stream listened to and the history of its earlier lines (none when
  // null); the engine's process-wide ones unless set. Takes effect at the
  // next open().
  void setSource(EngineLogStream* source, EngineLogHistory* history = nullptr);

  EngineLogModel* model() { return &model_; }
  bool autoScroll() const { return autoScroll_; }
  QString followTooltip() const;
  QString followIcon() const;
  bool isEmpty() const { return model_.rowCount() == 0; }
  bool isOpened() const { return opened_; }
  static QString fontFamily();
  // Lines received and not yet in the model.
  int pendingCount() const { return static_cast<int>(pending_.size()); }

  // Starts listening, with the lines the history holds.
  Q_INVOKABLE void open();
  // Stops listening and drops what is held (the history keeps its lines).
  Q_INVOKABLE void close();
  Q_INVOKABLE void toggleAutoScroll();
  // Every held line joined with "\n" to the clipboard (an empty text when
  // none), then the notice.
  Q_INVOKABLE void copyAll();
  Q_INVOKABLE void clear();
  // Moves the pending lines into the model now.
  void flush();

  static QString copiedNotice();

 signals:
  void contextChanged();
  void windowChanged();
  void autoScrollChanged();
  void emptyChanged();
  void openedChanged();
  // A batch went in while following: the view jumps to its end.
  void scrollToEndRequested();

 private:
  void receive(const QString& line);
  void scheduleBatch();
  void batchDue();
  void frameStarted();

  EngineLogModel model_;
  QPointer<ScreenContext> context_;
  QPointer<QQuickWindow> window_;
  QMetaObject::Connection frameConnection_;
  QPointer<EngineLogStream> source_;
  QPointer<EngineLogHistory> history_;
  QMetaObject::Connection subscription_;
  QStringList pending_;
  QTimer batchTimer_;
  QElapsedTimer sinceFlush_;
  // A batch waits for the next frame of the window.
  bool flushRequested_ = false;
  bool autoScroll_ = true;
  bool opened_ = false;
  bool wasEmpty_ = true;
};

}  // namespace tarlix
