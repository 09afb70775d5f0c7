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

// The colours that differ between the dark and the light theme.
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
  QColor scrim;           // behind a modal dialog or sheet
  // The onboarding pages keep a palette of their own.
  QColor onboardingBackground;
  QColor onboardingTitle;
  QColor onboardingMuted;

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
  Q_PROPERTY(QColor scrim READ scrim NOTIFY changed)
  Q_PROPERTY(QColor onboardingBackground READ onboardingBackground NOTIFY changed)
  Q_PROPERTY(QColor onboardingTitle READ onboardingTitle NOTIFY changed)
  Q_PROPERTY(QColor onboardingMuted READ onboardingMuted NOTIFY changed)
  Q_PROPERTY(QString logoSource READ logoSource CONSTANT)

  // Roles that look the same in both themes.
  // Status and feedback.
  Q_PROPERTY(QColor success READ success CONSTANT)
  Q_PROPERTY(QColor danger READ danger CONSTANT)
  Q_PROPERTY(QColor dangerTint READ dangerTint CONSTANT)
  Q_PROPERTY(QColor warning READ warning CONSTANT)
  Q_PROPERTY(QColor struckPrice READ struckPrice CONSTANT)
  // Text and marks on the accent and on other strong fills.
  Q_PROPERTY(QColor onAccent READ onAccent CONSTANT)
  Q_PROPERTY(QColor accentOutline READ accentOutline CONSTANT)
  Q_PROPERTY(QColor hover READ hover CONSTANT)
  Q_PROPERTY(QColor dimmer READ dimmer CONSTANT)
  // Gradients of the logo, the default avatar and the plan badge.
  Q_PROPERTY(QColor logoGradientEnd READ logoGradientEnd CONSTANT)
  Q_PROPERTY(QColor avatarGradientEnd READ avatarGradientEnd CONSTANT)
  Q_PROPERTY(QColor badgeGradientEnd READ badgeGradientEnd CONSTANT)
  // Sign-in: the messenger and Google buttons, the camera box.
  Q_PROPERTY(QColor messenger READ messenger CONSTANT)
  Q_PROPERTY(QColor telegram READ telegram CONSTANT)
  Q_PROPERTY(QColor googleFill READ googleFill CONSTANT)
  Q_PROPERTY(QColor googleOutline READ googleOutline CONSTANT)
  Q_PROPERTY(QColor googleText READ googleText CONSTANT)
  Q_PROPERTY(QColor cameraBox READ cameraBox CONSTANT)
  Q_PROPERTY(QColor cameraIcon READ cameraIcon CONSTANT)
  Q_PROPERTY(QColor cameraText READ cameraText CONSTANT)
  Q_PROPERTY(QColor qrBackground READ qrBackground CONSTANT)
  // The sign-in hero panel, dark in both themes.
  Q_PROPERTY(QColor heroGradientTop READ heroGradientTop CONSTANT)
  Q_PROPERTY(QColor heroGradientMiddle READ heroGradientMiddle CONSTANT)
  Q_PROPERTY(QColor heroGradientBottom READ heroGradientBottom CONSTANT)
  Q_PROPERTY(QColor heroText READ heroText CONSTANT)
  Q_PROPERTY(QColor heroSubtitle READ heroSubtitle CONSTANT)
  Q_PROPERTY(QColor heroBody READ heroBody CONSTANT)
  Q_PROPERTY(QColor heroCaption READ heroCaption CONSTANT)
  Q_PROPERTY(QColor heroChip READ heroChip CONSTANT)
  Q_PROPERTY(QColor heroCard READ heroCard CONSTANT)
  Q_PROPERTY(QColor heroCardBorder READ heroCardBorder CONSTANT)
  Q_PROPERTY(QColor heroShadeClear READ heroShadeClear CONSTANT)
  Q_PROPERTY(QColor heroShade READ heroShade CONSTANT)
  Q_PROPERTY(QColor heroDot READ heroDot CONSTANT)
  // The update bar, dark green in both themes.
  Q_PROPERTY(QColor updateBackground READ updateBackground CONSTANT)
  Q_PROPERTY(QColor updateIconBox READ updateIconBox CONSTANT)
  Q_PROPERTY(QColor updateText READ updateText CONSTANT)
  Q_PROPERTY(QColor updateError READ updateError CONSTANT)
  Q_PROPERTY(QColor updateHover READ updateHover CONSTANT)
  // The plan card's benefits, in their services' colours.
  Q_PROPERTY(QColor benefitYoutube READ benefitYoutube CONSTANT)
  Q_PROPERTY(QColor benefitTelegram READ benefitTelegram CONSTANT)
  Q_PROPERTY(QColor benefitInstagram READ benefitInstagram CONSTANT)
  // The onboarding's accent shades.
  Q_PROPERTY(QColor onboardingTint READ onboardingTint CONSTANT)
  Q_PROPERTY(QColor onboardingTintBorder READ onboardingTintBorder CONSTANT)
  Q_PROPERTY(QColor onboardingDot READ onboardingDot CONSTANT)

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
  QColor scrim() const { return palette().scrim; }
  QColor onboardingBackground() const { return palette().onboardingBackground; }
  QColor onboardingTitle() const { return palette().onboardingTitle; }
  QColor onboardingMuted() const { return palette().onboardingMuted; }

  static QColor success() { return accent(); }
  static QColor danger() { return QColor(0xEF, 0x44, 0x44); }
  static QColor dangerTint() { return QColor::fromRgbF(0.94f, 0.27f, 0.27f, 0.14f); }
  static QColor warning() { return QColor(0xF5, 0x9E, 0x0B); }
  static QColor struckPrice() { return QColor(0xE5, 0x39, 0x35); }
  static QColor onAccent() { return QColor(0xFF, 0xFF, 0xFF); }
  static QColor accentOutline() { return QColor::fromRgbF(0.04f, 0.83f, 0.5f, 0.14f); }
  static QColor hover() { return QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.08f); }
  static QColor dimmer() { return QColor::fromRgbF(0.f, 0.f, 0.f, 0.24f); }
  static QColor logoGradientEnd() { return QColor(0x07, 0xA4, 0x63); }
  static QColor avatarGradientEnd() { return QColor(0x5E, 0xFA, 0xB5); }
  static QColor badgeGradientEnd() { return QColor(0x06, 0xA8, 0x62); }
  static QColor messenger() { return QColor(0x54, 0xA9, 0xEB); }
  static QColor telegram() { return QColor(0x22, 0x9E, 0xD9); }
  static QColor googleFill() { return QColor(0xFF, 0xFF, 0xFF); }
  static QColor googleOutline() { return QColor(0xDA, 0xDC, 0xE0); }
  static QColor googleText() { return QColor(0x3C, 0x40, 0x43); }
  static QColor cameraBox() { return QColor(0x11, 0x14, 0x1C); }
  static QColor cameraIcon() { return QColor(0x6B, 0x72, 0x80); }
  static QColor cameraText() { return QColor(0x9C, 0xA3, 0xAF); }
  static QColor qrBackground() { return QColor(0xFF, 0xFF, 0xFF); }
  static QColor heroGradientTop() { return QColor(0x0B, 0x3B, 0x2A); }
  static QColor heroGradientMiddle() { return QColor(0x07, 0x16, 0x0F); }
  static QColor heroGradientBottom() { return QColor(0x02, 0x04, 0x03); }
  static QColor heroText() { return QColor(0xFF, 0xFF, 0xFF); }
  static QColor heroSubtitle() { return QColor(0xB8, 0xC4, 0xD2); }
  static QColor heroBody() { return QColor(0xAE, 0xB8, 0xC6); }
  static QColor heroCaption() { return QColor(0xC9, 0xD3, 0xDF); }
  static QColor heroChip() { return QColor::fromRgbF(1.f, 1.f, 1.f, 0.05f); }
  static QColor heroCard() { return QColor::fromRgbF(1.f, 1.f, 1.f, 0.06f); }
  static QColor heroCardBorder() { return QColor::fromRgbF(1.f, 1.f, 1.f, 0.09f); }
  static QColor heroShadeClear() { return QColor::fromRgbF(0.01f, 0.03f, 0.02f, 0.f); }
  static QColor heroShade() { return QColor::fromRgbF(0.01f, 0.03f, 0.02f, 0.92f); }
  static QColor heroDot() { return QColor::fromRgbF(1.f, 1.f, 1.f, 0.28f); }
  static QColor updateBackground() { return QColor(0x0E, 0x2A, 0x1A); }
  static QColor updateIconBox() { return QColor::fromRgbF(0.04f, 0.83f, 0.5f, 0.16f); }
  static QColor updateText() { return QColor(0xC9, 0xFF, 0xE2); }
  static QColor updateError() { return QColor(0xFF, 0x6B, 0x6B); }
  static QColor updateHover() { return QColor::fromRgbF(1.f, 1.f, 1.f, 0.08f); }
  static QColor benefitYoutube() { return QColor(0xFF, 0x00, 0x33); }
  static QColor benefitTelegram() { return QColor(0x27, 0xA7, 0xE7); }
  static QColor benefitInstagram() { return QColor(0xE4, 0x40, 0x5F); }
  static QColor onboardingTint() { return QColor::fromRgbF(0.039f, 0.831f, 0.498f, 0.10f); }
  static QColor onboardingTintBorder() { return QColor::fromRgbF(0.039f, 0.831f, 0.498f, 0.18f); }
  static QColor onboardingDot() { return QColor::fromRgbF(0.039f, 0.831f, 0.498f, 0.25f); }

  // `color` with its opacity set to `alpha` (0 … 1), for tints of a colour
  // a screen is handed (a tile's accent, a button's text colour).
  Q_INVOKABLE static QColor withAlpha(const QColor& color, qreal alpha);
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
