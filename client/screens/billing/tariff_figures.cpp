/*
 * Works out the texts and figures of a plan card from the plan and its list position, formats
 * money and supplies a fallback plan list. The first positions take their wording from a preset
 * table and show a rounded monthly price; later ones show the plan's own name and full price.
 * Amounts stay in minor units until fmtMoney turns them into text.
 */
#include "screens/billing/tariff_figures.h"

#include <algorithm>
#include <cmath>

namespace tarlix {
namespace {

constexpr qint64 kMinorPerUnit = 100;
constexpr qint64 kDaysPerMonth = 30;
constexpr qint64 kMinMonths = 1;
constexpr qint64 kMaxMonths = 9999;

struct CardPreset {
  const char16_t* title;
  const char16_t* subtitle;
  int savingsPercent;
  const char16_t* reference;
};

// By place in the list, not by plan code.
constexpr CardPreset kPresets[] = {
    {u"1 месяц", u"Попробовать", 26, u"350 ₽"},
    {u"3 месяца", u"Популярный выбор", 32, u"1 050 ₽"},
    {u"6 месяцев", u"Самый выгодный", 37, u"2 100 ₽"},
    {u"12 месяцев", u"Максимальная экономия", 43, u"4 200 ₽"},
};
// Taken from the table, so a new row there also gives one more position the per-month layout.
constexpr int kPresetCount = int(std::size(kPresets));

PlanInfo builtIn(const char* code, const char16_t* name, qint64 days, qint64 price) {
  PlanInfo plan;
  plan.code = QString::fromLatin1(code);
  plan.name = QString::fromUtf16(name);
  plan.days = days;
  plan.priceCents = price;
  // The base equals the price, so planCardFigures never strikes it through and uses the preset
  // reference price.
  plan.basePriceCents = price;
  plan.currency = QStringLiteral("RUB");
  return plan;
}

}  // namespace

QString fmtMoney(qint64 amountCents, const QString& currency) {
  const QString sign = amountCents < 0 ? QStringLiteral("-") : QString();
  // Unsigned, so the most negative amount has a magnitude too.
  const quint64 magnitude = amountCents < 0 ? quint64(0) - quint64(amountCents) : quint64(amountCents);
  const QString code = currency.toUpper();
  const QString symbol = code == QLatin1String("RUB") ? QStringLiteral("₽") : code;
  const quint64 whole = magnitude / kMinorPerUnit;
  const quint64 minor = magnitude % kMinorPerUnit;
  // 25900 has no remainder and prints as "259 ₽"; 1205 leaves 5, padded to two digits as "12.05".
  if (minor == 0) return sign + QString::number(whole) + u' ' + symbol;
  return sign + QString::number(whole) + u'.' + QStringLiteral("%1").arg(minor, 2, 10, QLatin1Char('0')) + u' ' +
         symbol;
}

QList<PlanInfo> builtInPlans() {
  return {builtIn("M1", u"1 месяц", 30, 25900), builtIn("M3", u"3 месяца", 90, 71700),
          builtIn("M6", u"6 месяцев", 180, 131400), builtIn("Y1", u"12 месяцев", 365, 238800)};
}

qint64 planMonths(qint64 days) {
  const double months = std::round(double(days) / double(kDaysPerMonth));  // halves away from zero
  // 45 days are 1.5 and give 2, and 365 days give 12. The lower bound also keeps the division by
  // months in planCardFigures away from zero.
  return std::clamp<qint64>(qint64(months), kMinMonths, kMaxMonths);
}

QString PlanCardFigures::badge() const {
  return savingsPercent > 0 ? QStringLiteral("-%1%").arg(savingsPercent) : QString();
}

PlanCardFigures planCardFigures(const PlanInfo& plan, int position) {
  PlanCardFigures f;
  const bool preset = position >= 0 && position < kPresetCount;
  f.title = preset ? QString::fromUtf16(kPresets[position].title) : plan.name;
  f.subtitle = preset ? QString::fromUtf16(kPresets[position].subtitle) : QString();
  // The plan's own discount wins even when it is 0, which hides the badge instead of showing the
  // preset percentage.
  f.savingsPercent = plan.discountPercent ? *plan.discountPercent : (preset ? kPresets[position].savingsPercent : 0);
  if (plan.discountPercent && plan.basePriceCents > plan.priceCents) {
    f.struck = fmtMoney(plan.basePriceCents, plan.currency);
  } else if (preset) {
    f.struck = QString::fromUtf16(kPresets[position].reference);
  }
  f.months = planMonths(plan.days);
  f.perMonth = preset;
  if (f.perMonth) {
    // Rounds to whole units and goes back to minor ones, so no fraction is printed: 71700 over 3
    // months is 239, kept as 23900.
    const qint64 monthly =
        qint64(std::llround(double(plan.priceCents) / double(f.months) / double(kMinorPerUnit))) * kMinorPerUnit;
    f.price = fmtMoney(monthly, plan.currency);
    f.underPrice = QStringLiteral("в месяц");
    f.total = QStringLiteral("Итого ") + fmtMoney(f.months * monthly, plan.currency);
  } else {
    f.price = fmtMoney(plan.priceCents, plan.currency);
    f.underPrice = QStringLiteral("за ") + QString::number(plan.days) + QStringLiteral(" дней");
  }
  return f;
}

}  // namespace tarlix
