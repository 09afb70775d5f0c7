#include "app_entry.h"

#include "main.h"

namespace tarlix {
namespace {
AppEntry& entrySlot() {
  // The application's own entry until a test program registers another.
  static AppEntry entry = &startApplication;
  return entry;
}
}  // namespace

void registerAppEntry(AppEntry entry) { entrySlot() = std::move(entry); }
const AppEntry& registeredAppEntry() { return entrySlot(); }

}  // namespace tarlix
