#include "app_entry.h"

namespace tarlix {
namespace {
AppEntry& entrySlot() {
  static AppEntry entry;
  return entry;
}
}  // namespace

void registerAppEntry(AppEntry entry) { entrySlot() = std::move(entry); }
const AppEntry& registeredAppEntry() { return entrySlot(); }

}  // namespace tarlix
