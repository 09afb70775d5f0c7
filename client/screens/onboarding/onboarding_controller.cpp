/*
 * Steps through a fixed table of introduction pages, with index_ deciding the button label, the
 * skip button and what a press does. The primary button goes through setPageIndex() like a swipe,
 * until the last page, where it calls finish() instead.
 */
#include "screens/onboarding/onboarding_controller.h"

#include <QVariantMap>

#include <algorithm>

namespace tarlix {
namespace {
struct Page {
  const char* icon;
  const char* title;
  const char* text;
};
const Page kPages[] = {
    {"shield", "Быстрый и безопасный VPN", "Tarlix шифрует трафик и защищает ваши данные\nот перехвата в любых сетях"},
    {"server", "Серверы по всему миру",
     "Подключайтесь к серверам в разных странах\nдля стабильного и быстрого соединения"},
    {"tap", "Одно нажатие — и вы защищены",
     "Просто выберите сервер и нажмите Подключить.\nВсё остальное Tarlix сделает за вас"},
};
}  // namespace

OnboardingController::OnboardingController(QObject* parent) : QObject(parent) {}

QVariantList OnboardingController::pages() const {
  QVariantList list;
  for (const Page& p : kPages) {
    list.append(QVariantMap{{QStringLiteral("icon"), QString::fromUtf8(p.icon)},
                            {QStringLiteral("title"), QString::fromUtf8(p.title)},
                            {QStringLiteral("text"), QString::fromUtf8(p.text)}});
  }
  return list;
}

int OnboardingController::pageCount() const { return int(std::size(kPages)); }

void OnboardingController::setPageIndex(int index) {
  // With three pages, 7 becomes 2 and -1 becomes 0. The comparison comes after clamping, so a move
  // past either end emits nothing.
  index = std::clamp(index, 0, pageCount() - 1);
  if (index == index_) return;
  index_ = index;
  emit pageIndexChanged();
}

QString OnboardingController::primaryButtonText() const {
  return isLastPage() ? QStringLiteral("Начать") : QStringLiteral("Далее");
}

void OnboardingController::primaryPressed() {
  if (isLastPage()) {
    finish();
  } else {
    setPageIndex(index_ + 1);
  }
}

void OnboardingController::skipPressed() {
  // A skip that arrives once the last page is in view is ignored; only the primary button finishes
  // there.
  if (skipVisible()) finish();
}

void OnboardingController::finish() {
  // The flag is not reset, so repeated presses emit done() once per controller.
  if (finished_) return;
  finished_ = true;
  emit done();
}

}  // namespace tarlix
