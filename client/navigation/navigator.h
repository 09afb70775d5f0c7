#pragma once

// The one place that opens, closes and returns from the stand-alone pages
// shown over the home shell. Screens and their view-models ask it for a page
// by its Page value; the shell shows whatever page is current.

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace tarlix {

class Navigator : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Owned by the home shell")

  // The page shown over the shell (Navigator.NoPage when none).
  Q_PROPERTY(tarlix::Navigator::Page current READ current NOTIFY currentChanged)
  // What the current page works on (the split tunnelling editors get their
  // editor here); null for the other pages.
  Q_PROPERTY(QObject* subject READ subject NOTIFY currentChanged)

 public:
  // The stand-alone pages (Navigator.Tariffs … in QML).
  enum class Page {
    NoPage,
    Tariffs,
    Settings,
    Logs,
    SplitApps,
    SplitRules,
    PairingShare,
    AccountSecurity,
    Referral,
  };
  Q_ENUM(Page)

  explicit Navigator(QObject* parent = nullptr);

  Page current() const { return current_; }
  QObject* subject() const { return subject_; }
  bool isOpen(Page page) const { return page != Page::NoPage && current_ == page; }

  // Shows `page` over the shell; one page at a time, a new one replaces the
  // one shown. Opening the page shown again with the same subject changes
  // nothing.
  Q_INVOKABLE void open(tarlix::Navigator::Page page, QObject* subject = nullptr);
  // Closes the page shown; `result` goes to whoever waits for it.
  Q_INVOKABLE void close(bool result = false);
  // Returns from the page shown without a result (the back arrow).
  Q_INVOKABLE void back() { close(false); }

  // The page's name in logs and tests ("tariffs", "splitApps", …; "" for none).
  static QString pageName(Page page);

 signals:
  void currentChanged();
  // The page shown closed with its result.
  void closed(tarlix::Navigator::Page page, bool result);

 private:
  Page current_ = Page::NoPage;
  QPointer<QObject> subject_;
};

}  // namespace tarlix
