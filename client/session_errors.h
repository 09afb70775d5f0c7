#pragma once

// Which failures of the service mean that the session is gone.

#include <exception>

namespace tarlix {

// True for a VpnApiException with status 401 or one of the codes
// "invalid_token", "user_not_found", "account_not_found", "unauthorized".
bool isAuthSessionError(const std::exception& error);
bool isAuthSessionError(const std::exception_ptr& error);
// What the start-up session check counts as a dead session: status 401 or
// one of "invalid_token", "user_not_found", "account_not_found". Unlike
// isAuthSessionError, "unauthorized" alone keeps the stored session.
bool isDeadSessionError(const std::exception& error);

}  // namespace tarlix
