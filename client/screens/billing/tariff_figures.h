#pragma once

// What a plan card shows, worked out from the plan and its place in the list,
// the money format the tariff screen uses, and the plans shown when the
// service offers none.

#include <QList>
#include <QString>

#include <optional>

#include "services/vpn_api.h"

namespace tarlix {

// Minor units and currency code to text: "259 ₽", "12.05 USD", "-12.05 USD".
// Thousands are not grouped.
QString fmtMoney(qint64 amountCents, const QString& currency);

// The four plans shown when the service gives none (RUB, no discount).
QList<PlanInfo> builtInPlans();

struct PlanCardFigures {
  QString title;
  QString subtitle;
  qint64 savingsPercent = 0;       // the badge shows when above 0
  std::optional<QString> struck;   // struck-through reference price
  QString price;                   // the large price
  QString underPrice;              // "в месяц" or "за N дней"
  std::optional<QString> total;    // "Итого …" on per-month cards
  bool perMonth = false;
  qint64 months = 1;

  QString badge() const;           // "-N%", empty without savings
  bool operator==(const PlanCardFigures&) const = default;
};

// `position` counts from 0; the first four places have fixed titles,
// subtitles, savings and reference prices, later places show the plan's own.
PlanCardFigures planCardFigures(const PlanInfo& plan, int position);

// Whole months in `days`: days / 30 rounded half away from zero, held
// between 1 and 9999.
qint64 planMonths(qint64 days);

}  // namespace tarlix
