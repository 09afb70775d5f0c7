/*
 * Replaces the cached profile, then signals; an equal value does neither.
 */
#include "services/profile_cache.h"

namespace tarlix {

void ProfileCache::set(std::optional<ProfileResponse> profile) {
  if (profile == profile_) return;
  profile_ = std::move(profile);
  emit changed();
}

}  // namespace tarlix
