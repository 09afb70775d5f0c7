/*
 * Supplies the colours of the current theme and signals when they may have changed. One shared
 * object serves C++ and QML; it stores only the mode, and a themed colour is looked up through
 * palette() and isDark() on every read. The changed signal has three sources: a new mode, the
 * system colour scheme and an application palette event, the last two only while the mode is
 * System.
 */
#include "tarlix_theme.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>

#include <algorithm>

#include "services/system_color_scheme.h"

namespace tarlix {

// fromRgba reads 0xAARRGGBB, so 0x220AD47F is the accent colour at alpha 34 of 255, about 13%
// opaque.
TarlixPalette TarlixPalette::dark() {
  return {
      .background = QColor::fromRgba(0xFF0F1117),
      .card = QColor::fromRgba(0xFF1A1D27),
      .border = QColor::fromRgba(0xFF2A2D38),
      .textPrimary = QColor::fromRgba(0xFFECEEF3),
      .textSecondary = QColor::fromRgba(0xFF9CA3AF),
      .textMuted = QColor::fromRgba(0xFF6B7280),
      .accentTint = QColor::fromRgba(0x220AD47F),
      .shadowSoft = QColor::fromRgba(0x0A000000),
      .shadow = QColor::fromRgba(0x20000000),
      .chip = QColor::fromRgba(0xFF2A2B33),
      .noticeBackground = QColor::fromRgba(0xFF162235),
      .noticeBorder = QColor::fromRgba(0x66FFFFFF),
      .scrim = QColor::fromRgbF(0.f, 0.f, 0.f, 0.6f),
      .onboardingBackground = QColor::fromRgba(0xFF0D1117),
      .onboardingTitle = QColor::fromRgba(0xFFFFFFFF),
      .onboardingMuted = QColor::fromRgba(0xFFB5C0CB),
  };
}

TarlixPalette TarlixPalette::light() {
  return {
      .background = QColor::fromRgba(0xFFF6F7FA),
      .card = QColor::fromRgba(0xFFFFFFFF),
      .border = QColor::fromRgba(0xFFE8ECF0),
      .textPrimary = QColor::fromRgba(0xFF1A1D21),
      .textSecondary = QColor::fromRgba(0xFF6B7280),
      .textMuted = QColor::fromRgba(0xFF9CA3AF),
      .accentTint = QColor::fromRgba(0x1A0AD47F),
      .shadowSoft = QColor::fromRgba(0x0A000000),
      .shadow = QColor::fromRgba(0x14000000),
      .chip = QColor::fromRgba(0xFFF3F4F6),
      .noticeBackground = QColor::fromRgba(0xFF111827),
      .noticeBorder = QColor::fromRgba(0xFF111827),
      .scrim = QColor::fromRgbF(0.f, 0.f, 0.f, 0.4f),
      .onboardingBackground = QColor::fromRgba(0xFFF5F7FA),
      .onboardingTitle = QColor::fromRgba(0xFF1A1A2E),
      .onboardingMuted = QColor::fromRgba(0xFF6B7280),
  };
}

QColor TarlixTheme::withAlpha(const QColor& color, qreal alpha) {
  QColor tinted = color;
  // setAlphaF expects 0 to 1, so 1.5 is clamped to opaque and -0.2 to fully clear.
  tinted.setAlphaF(static_cast<float>(std::clamp<qreal>(alpha, 0.0, 1.0)));
  return tinted;
}

TarlixTheme* TarlixTheme::instance() {
  // Runs once, on the first call, which must come after the application object is made: without it
  // the theme gets neither a parent nor the event filter.
  static TarlixTheme* theme = [] {
    auto* t = new TarlixTheme(QCoreApplication::instance());
    if (auto* app = QCoreApplication::instance()) app->installEventFilter(t);
    QObject::connect(SystemColorScheme::instance(), &SystemColorScheme::changed, t, [t] {
      if (t->mode() == Mode::System) emit t->changed();
    });
    return t;
  }();
  return theme;
}

TarlixTheme* TarlixTheme::create(QQmlEngine*, QJSEngine*) {
  TarlixTheme* t = instance();
  // A QML engine takes ownership of what a singleton's create returns unless told otherwise, and
  // would delete the shared theme along with itself.
  QQmlEngine::setObjectOwnership(t, QQmlEngine::CppOwnership);
  return t;
}

TarlixTheme::Mode TarlixTheme::modeFromString(const QString& stored) {
  if (stored == QLatin1String("dark")) return Mode::Dark;
  if (stored == QLatin1String("light")) return Mode::Light;
  return Mode::System;
}

QString TarlixTheme::modeToString(Mode mode) {
  switch (mode) {
    case Mode::Dark: return QStringLiteral("dark");
    case Mode::Light: return QStringLiteral("light");
    case Mode::System: break;
  }
  return QStringLiteral("system");
}

void TarlixTheme::setMode(Mode mode) {
  // Setting the same mode again emits nothing, so bindings are not evaluated for no reason.
  if (mode == mode_) return;
  mode_ = mode;
  emit changed();
}

bool TarlixTheme::isDark() const {
  switch (mode_) {
    case Mode::Dark: return true;
    case Mode::Light: return false;
    case Mode::System: break;
  }
  // The operating system's choice; light when it publishes none.
  return SystemColorScheme::instance()->prefersDark();
}

const TarlixPalette& TarlixTheme::palette() const {
  // Both palettes live as long as the process, so the returned reference stays valid, but one kept
  // across a mode change still shows the old theme.
  static const TarlixPalette dark = TarlixPalette::dark();
  static const TarlixPalette light = TarlixPalette::light();
  return isDark() ? dark : light;
}

QString TarlixTheme::logoSource() {
  // Checked once per process. The address is answered by the "brand" provider that
  // prepareQmlEngine registers.
  static const QString source = QFile::exists(QStringLiteral(":/qt/qml/Tarlix/neon.png"))
                                    ? QStringLiteral("image://brand/logo")
                                    : QString();
  return source;
}

bool TarlixTheme::eventFilter(QObject* watched, QEvent* event) {
  // A filter on the application object also sees events bound for other objects, hence the check
  // on the receiver. The event is passed on, not swallowed.
  if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange &&
      mode_ == Mode::System) {
    emit changed();
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace tarlix
