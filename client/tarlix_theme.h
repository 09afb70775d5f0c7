#pragma once

// The colour palette every screen reads, dark and light, and the theme mode
// (dark, light or follow the system) that picks one of them.

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace tarlix {

struct TarlixPalette {
  QColor background;
  QColor card;
  QColor border;
  QColor textPrimary;
  QColor textSecondary;
  QColor textMuted;
  QColor accentTint;
  QColor shadowSoft;
  QColor shadow;
  QColor chip;            // neutral badge background
  QColor noticeBackground;
  QColor noticeBorder;    // sets a notice off from the cards under it

  static TarlixPalette dark();
  static TarlixPalette light();
};

class TarlixTheme : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QString mode READ modeName WRITE setModeName NOTIFY changed)
  Q_PROPERTY(bool dark READ isDark NOTIFY changed)
  Q_PROPERTY(QColor accent READ accent CONSTANT)
  Q_PROPERTY(QColor amber READ amber CONSTANT)
  Q_PROPERTY(QColor background READ background NOTIFY changed)
  Q_PROPERTY(QColor card READ card NOTIFY changed)
  Q_PROPERTY(QColor border READ border NOTIFY changed)
  Q_PROPERTY(QColor textPrimary READ textPrimary NOTIFY changed)
  Q_PROPERTY(QColor textSecondary READ textSecondary NOTIFY changed)
  Q_PROPERTY(QColor textMuted READ textMuted NOTIFY changed)
  Q_PROPERTY(QColor accentTint READ accentTint NOTIFY changed)
  Q_PROPERTY(QColor shadowSoft READ shadowSoft NOTIFY changed)
  Q_PROPERTY(QColor shadow READ shadow NOTIFY changed)
  Q_PROPERTY(QColor chip READ chip NOTIFY changed)
  Q_PROPERTY(QColor noticeBackground READ noticeBackground NOTIFY changed)
  Q_PROPERTY(QColor noticeBorder READ noticeBorder NOTIFY changed)
  Q_PROPERTY(QString logoSource READ logoSource CONSTANT)

 public:
  enum class Mode { Dark, Light, System };

  // The process-wide theme shared by every view.
  static TarlixTheme* instance();
  static TarlixTheme* create(QQmlEngine*, QJSEngine*);

  // "dark" gives dark, "light" gives light, anything else follows the system.
  static Mode modeFromString(const QString& stored);
  static QString modeToString(Mode mode);

  Mode mode() const { return mode_; }
  void setMode(Mode mode);
  QString modeName() const { return modeToString(mode_); }
  void setModeName(const QString& name) { setMode(modeFromString(name)); }

  // Whether the dark palette is in force; System asks the platform palette.
  bool isDark() const;
  const TarlixPalette& palette() const;

  static QColor accent() { return QColor(0x0A, 0xD4, 0x7F); }
  static QColor amber() { return QColor(0xFF, 0xB0, 0x20); }
  QColor background() const { return palette().background; }
  QColor card() const { return palette().card; }
  QColor border() const { return palette().border; }
  QColor textPrimary() const { return palette().textPrimary; }
  QColor textSecondary() const { return palette().textSecondary; }
  QColor textMuted() const { return palette().textMuted; }
  QColor accentTint() const { return palette().accentTint; }
  QColor shadowSoft() const { return palette().shadowSoft; }
  QColor shadow() const { return palette().shadow; }
  QColor chip() const { return palette().chip; }
  QColor noticeBackground() const { return palette().noticeBackground; }
  QColor noticeBorder() const { return palette().noticeBorder; }
  // The bundled logo image, empty when the build has none.
  static QString logoSource();

 signals:
  void changed();

 private:
  explicit TarlixTheme(QObject* parent = nullptr) : QObject(parent) {}
  bool eventFilter(QObject* watched, QEvent* event) override;
  Mode mode_ = Mode::Dark;
};

}  // namespace tarlix
