/*
 * Tells session failures from other errors by casting to VpnApiException: an error of another type
 * gives false, status 401 gives true whatever its code, and otherwise the code decides. The
 * exception_ptr overload unwraps its error and hands it to the reference overload.
 */
#include "session_errors.h"

#include <QStringList>

#include "services/vpn_api.h"

namespace tarlix {

bool isAuthSessionError(const std::exception& error) {
  const auto* api = dynamic_cast<const VpnApiException*>(&error);
  if (!api) return false;
  if (api->status() == 401) return true;
  static const QStringList kCodes = {QStringLiteral("invalid_token"), QStringLiteral("user_not_found"),
                                     QStringLiteral("account_not_found"), QStringLiteral("unauthorized")};
  return kCodes.contains(api->error());
}

bool isAuthSessionError(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    // The object behind an exception_ptr can only be reached by rethrowing it; the catch-all below
    // turns a non-standard exception into false.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return isAuthSessionError(e);
  } catch (...) {
  }
  return false;
}

bool isDeadSessionError(const std::exception& error) {
  const auto* api = dynamic_cast<const VpnApiException*>(&error);
  if (!api) return false;
  if (api->status() == 401) return true;
  static const QStringList kCodes = {QStringLiteral("invalid_token"), QStringLiteral("user_not_found"),
                                     QStringLiteral("account_not_found")};
  return kCodes.contains(api->error());
}

}  // namespace tarlix
