/*
 * Keeps the one page shown over the home shell together with its subject, and announces changes by
 * signals. Opening replaces the page directly, while closing also reports a result.
 */
#include "navigation/navigator.h"

#include <QLoggingCategory>

namespace tarlix {
namespace {
Q_LOGGING_CATEGORY(lcNavigation, "tarlix.navigation")

struct NamedPage {
  Navigator::Page page;
  const char* name;
};
// A page without a row here gets an empty name from pageName().
constexpr NamedPage kPageNames[] = {
    {Navigator::Page::Tariffs, "tariffs"},
    {Navigator::Page::Settings, "settings"},
    {Navigator::Page::Logs, "logs"},
    {Navigator::Page::SplitApps, "splitApps"},
    {Navigator::Page::SplitRules, "splitRules"},
    {Navigator::Page::PairingShare, "pairingShare"},
    {Navigator::Page::AccountSecurity, "accountSecurity"},
    {Navigator::Page::Referral, "referral"},
};
}  // namespace

Navigator::Navigator(QObject* parent) : QObject(parent) {}

QString Navigator::pageName(Page page) {
  for (const NamedPage& entry : kPageNames) {
    if (entry.page == page) return QString::fromLatin1(entry.name);
  }
  return {};
}

void Navigator::open(Page page, QObject* subject) {
  if (page == Page::NoPage) {
    close(false);
    return;
  }
  // The same page with another subject counts as a change. A page replaced this way emits
  // currentChanged but not closed, so no result is reported for it.
  if (page == current_ && subject == subject_) return;
  current_ = page;
  subject_ = subject;
  qCDebug(lcNavigation) << "open" << pageName(page);
  emit currentChanged();
}

void Navigator::close(bool result) {
  if (current_ == Page::NoPage) return;
  const Page closedPage = current_;
  // The state is cleared before the signals go out, so a slot that opens the next page from closed
  // is not overwritten afterwards.
  current_ = Page::NoPage;
  subject_ = nullptr;
  qCDebug(lcNavigation) << "close" << pageName(closedPage) << result;
  emit currentChanged();
  emit closed(closedPage, result);
}

}  // namespace tarlix
