// Money text and plan card figures: tables of cases.
#include "screens/billing/tariff_figures.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tarlix;

namespace {

// Checks how prices and plan lengths become the text on a plan card. Amounts are in hundredths of
// the currency, and a month is 30 days. The first four positions get a fixed title and a monthly
// price, while later ones show the plan's own name and its full price. `plan` builds the inputs;
// without a base price it repeats the price, so a discount given alone has no higher price to
// strike out.
PlanInfo plan(qint64 days, qint64 price, std::optional<qint64> discount = std::nullopt,
              std::optional<qint64> base = std::nullopt, QString currency = QStringLiteral("RUB"),
              QString name = QStringLiteral("Plan")) {
  PlanInfo p;
  p.code = QStringLiteral("X");
  p.name = std::move(name);
  p.days = days;
  p.priceCents = price;
  p.basePriceCents = base.value_or(price);
  p.currency = std::move(currency);
  p.discountPercent = discount;
  return p;
}

}  // namespace

TEST(FmtMoney, Table) {
  struct Case {
    qint64 amount;
    const char* currency;
    QString text;
  };
  // Hundredths appear only when they are not zero, and thousands are not grouped. The currency is
  // compared without regard to case: "rub" becomes the sign, other codes are put in capitals. -5
  // must keep its minus although its whole part is 0. The smallest qint64 has no positive
  // counterpart in that type, so its sign cannot simply be flipped.
  const Case cases[] = {
      {25900, "RUB", QStringLiteral("259 ₽")},
      {1205, "usd", QStringLiteral("12.05 USD")},
      {-1205, "usd", QStringLiteral("-12.05 USD")},
      {0, "RUB", QStringLiteral("0 ₽")},
      {238800, "RUB", QStringLiteral("2388 ₽")},
      {238800, "rub", QStringLiteral("2388 ₽")},
      {5, "EUR", QStringLiteral("0.05 EUR")},
      {-5, "EUR", QStringLiteral("-0.05 EUR")},
      {-100, "RUB", QStringLiteral("-1 ₽")},
      {123456789, "RUB", QStringLiteral("1234567.89 ₽")},
      {100, "", QStringLiteral("1 ")},
      {std::numeric_limits<qint64>::min(), "RUB", QStringLiteral("-92233720368547758.08 ₽")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fmtMoney(c.amount, QString::fromLatin1(c.currency)), c.text) << c.amount << " " << c.currency;
  }
}

TEST(PlanMonths, RoundsHalfAwayFromZeroAndHolds) {
  // Days are divided by 30, rounded, then held between 1 and 9999. 44 days are 1.47 and give 1; 45
  // are 1.5 and give 2. 299955 days are 9998.5 and round up to 9999, while 299985 round to 10000
  // and are held at 9999. Zero and negative lengths give 1.
  const std::pair<qint64, qint64> cases[] = {{30, 1},  {44, 1},  {45, 2},      {90, 3},          {365, 12},
                                             {0, 1},   {-60, 1}, {14, 1},      {300000, 9999}, {299985, 9999},
                                             {299955, 9999}, {299940, 9998}};
  for (const auto& [days, months] : cases) EXPECT_EQ(planMonths(days), months) << days;
}

TEST(PlanCardFigures, ByPosition) {
  struct Case {
    const char* name;
    PlanInfo plan;
    int position;
    PlanCardFigures want;
  };
  // Builds the expected card for the first four positions, which share the caption and the monthly
  // flag. Later positions are written out in full below, as they have no total.
  const auto months = [](QString title, QString subtitle, qint64 percent, QString struck, QString price,
                         QString total, qint64 m) {
    return PlanCardFigures{title, subtitle, percent, struck, price, QStringLiteral("в месяц"), total, true, m};
  };
  // The monthly price is rounded to whole units first and the total is made from it: 850 over 3
  // months is 283.33, shown as 283, and the total is 3 x 283 = 849. Without a discount, the struck
  // price and percentage belong to the position and not to the plan, so the yearly plan at
  // position 0 still shows 26 and 350. A discount replaces the percentage, and the struck price
  // only when the base is higher. Later positions keep their hundredths, as in 450.50.
  const Case cases[] = {
      {"1st built-in", builtInPlans()[0], 0,
       months("1 месяц", "Попробовать", 26, "350 ₽", "259 ₽", "Итого 259 ₽", 1)},
      {"2nd built-in", builtInPlans()[1], 1,
       months("3 месяца", "Популярный выбор", 32, "1 050 ₽", "239 ₽", "Итого 717 ₽", 3)},
      {"3rd built-in", builtInPlans()[2], 2,
       months("6 месяцев", "Самый выгодный", 37, "2 100 ₽", "219 ₽", "Итого 1314 ₽", 6)},
      {"12 months over 365 days", builtInPlans()[3], 3,
       months("12 месяцев", "Максимальная экономия", 43, "4 200 ₽", "199 ₽", "Итого 2388 ₽", 12)},
      {"15 % off", plan(90, 85000, 15, 100000), 1,
       months("3 месяца", "Популярный выбор", 15, "1000 ₽", "283 ₽", "Итого 849 ₽", 3)},
      {"discount without a higher base keeps the reference", plan(30, 25900, 10), 0,
       months("1 месяц", "Попробовать", 10, "350 ₽", "259 ₽", "Итого 259 ₽", 1)},
      {"title by position, not by code", plan(365, 238800, std::nullopt, std::nullopt, "RUB", "Год"), 0,
       months("1 месяц", "Попробовать", 26, "350 ₽", "199 ₽", "Итого 2388 ₽", 12)},
      {"monthly price in whole units", plan(30, 25950, std::nullopt, std::nullopt, "usd"), 0,
       months("1 месяц", "Попробовать", 26, "350 ₽", "260 USD", "Итого 260 USD", 1)},
      {"5th plan", plan(400, 299900, std::nullopt, std::nullopt, "RUB", "Особый"), 4,
       PlanCardFigures{"Особый", "", 0, std::nullopt, "2999 ₽", "за 400 дней", std::nullopt, false, 13}},
      {"5th plan with a discount", plan(60, 45050, 20, 56300, "RUB", "Два месяца"), 5,
       PlanCardFigures{"Два месяца", "", 20, "563 ₽", "450.50 ₽", "за 60 дней", std::nullopt, false, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PlanCardFigures got = planCardFigures(c.plan, c.position);
    EXPECT_EQ(got.title, c.want.title);
    EXPECT_EQ(got.subtitle, c.want.subtitle);
    EXPECT_EQ(got.savingsPercent, c.want.savingsPercent);
    EXPECT_EQ(got.struck, c.want.struck);
    EXPECT_EQ(got.price, c.want.price);
    EXPECT_EQ(got.underPrice, c.want.underPrice);
    EXPECT_EQ(got.total, c.want.total);
    EXPECT_EQ(got.perMonth, c.want.perMonth);
    EXPECT_EQ(got.months, c.want.months);
  }
}

TEST(PlanCardFigures, Badge) {
  EXPECT_EQ(planCardFigures(plan(90, 85000, 15, 100000), 1).badge(), QStringLiteral("-15%"));
  EXPECT_EQ(planCardFigures(builtInPlans()[3], 3).badge(), QStringLiteral("-43%"));
  // A plan past the first four without a discount has a saving of 0, and then the badge is empty
  // instead of "-0%".
  EXPECT_EQ(planCardFigures(plan(400, 1000), 4).badge(), QString());
}

TEST(BuiltInPlans, TheFourPlans) {
  const QList<PlanInfo> plans = builtInPlans();
  // ASSERT, because the loop below indexes four entries and must not run on a shorter list.
  ASSERT_EQ(plans.size(), 4);
  const std::tuple<const char*, QString, qint64, qint64> want[] = {
      {"M1", QStringLiteral("1 месяц"), 30, 25900},
      {"M3", QStringLiteral("3 месяца"), 90, 71700},
      {"M6", QStringLiteral("6 месяцев"), 180, 131400},
      {"Y1", QStringLiteral("12 месяцев"), 365, 238800}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(plans[i].code, QString::fromLatin1(std::get<0>(want[i])));
    EXPECT_EQ(plans[i].name, std::get<1>(want[i]));
    EXPECT_EQ(plans[i].days, std::get<2>(want[i]));
    EXPECT_EQ(plans[i].priceCents, std::get<3>(want[i]));
    // With equal prices and no discount the built-in plans take the struck price and percentage of
    // their position, which the card table above expects.
    EXPECT_EQ(plans[i].basePriceCents, plans[i].priceCents);
    EXPECT_EQ(plans[i].currency, QStringLiteral("RUB"));
    EXPECT_FALSE(plans[i].discountPercent.has_value());
    EXPECT_FALSE(plans[i].promoCode.has_value());
  }
}
