#pragma once

// The colour scheme the operating system asks applications to use, followed
// live. Windows: the per-user value AppsUseLightTheme (0 means dark).
// Linux: the freedesktop appearance setting "color-scheme" published through
// the desktop portal (1 prefers dark, 2 prefers light); a desktop that
// publishes none leaves the scheme unknown, which the theme shows as light.

#include <QObject>
#include <QString>

#include <memory>

namespace tarlix {

class SystemColorScheme : public QObject {
  Q_OBJECT
 public:
  enum class Scheme { unknown, light, dark };

  // The process-wide source (the session's portal or the user's registry).
  static SystemColorScheme* instance();

  // Linux: reads from the session bus at `busAddress`, or from the default
  // session bus when it is empty; elsewhere the address is ignored.
  explicit SystemColorScheme(const QString& busAddress, QObject* parent = nullptr);
  ~SystemColorScheme() override;

  Scheme scheme() const { return scheme_; }
  bool prefersDark() const { return scheme_ == Scheme::dark; }

  // The portal's "color-scheme" number as a scheme.
  static Scheme fromPortalValue(uint value);

 signals:
  void changed();

 private:
  struct Platform;
  void setScheme(Scheme scheme);

  Scheme scheme_ = Scheme::unknown;
  std::unique_ptr<Platform> platform_;
};

}  // namespace tarlix
