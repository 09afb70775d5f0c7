#pragma once

// The first-run introduction: three pages, the page in view, and the labels
// that follow it. The screen stores nothing; finishing it emits done().

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tarlix {

class OnboardingController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Created by the application root")
  Q_PROPERTY(QVariantList pages READ pages CONSTANT)
  Q_PROPERTY(int pageCount READ pageCount CONSTANT)
  Q_PROPERTY(int pageIndex READ pageIndex WRITE setPageIndex NOTIFY pageIndexChanged)
  Q_PROPERTY(bool lastPage READ isLastPage NOTIFY pageIndexChanged)
  Q_PROPERTY(QString primaryButtonText READ primaryButtonText NOTIFY pageIndexChanged)
  Q_PROPERTY(bool skipVisible READ skipVisible NOTIFY pageIndexChanged)

 public:
  explicit OnboardingController(QObject* parent = nullptr);

  QVariantList pages() const;  // maps with icon, title, text
  int pageCount() const;
  int pageIndex() const { return index_; }
  // Follows a page change (a swipe or the button); out-of-range values are clamped.
  void setPageIndex(int index);
  bool isLastPage() const { return index_ == pageCount() - 1; }
  QString primaryButtonText() const;
  bool skipVisible() const { return !isLastPage(); }

  // "Далее" moves on one page; "Начать" on the last page finishes.
  Q_INVOKABLE void primaryPressed();
  Q_INVOKABLE void skipPressed();

 signals:
  void pageIndexChanged();
  void done();

 private:
  int index_ = 0;
  bool finished_ = false;
  void finish();
};

}  // namespace tarlix
