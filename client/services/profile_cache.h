#pragma once

// The last-known profile of the signed-in account, shared by the screens of
// one application: the root fills it at the session check, sign-in and the
// connection's refresh keep it fresh, the profile screens read it. The root
// owns it and hands it out with the other services.

#include <QObject>

#include <optional>

#include "services/vpn_api_records.h"

namespace tarlix {

class ProfileCache : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  const std::optional<ProfileResponse>& get() const { return profile_; }
  void set(std::optional<ProfileResponse> profile);
  void clear() { set(std::nullopt); }

 signals:
  void changed();

 private:
  std::optional<ProfileResponse> profile_;
};

}  // namespace tarlix
