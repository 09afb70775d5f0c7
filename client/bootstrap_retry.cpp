/*
 * Sorts failed start-up requests into retryable and final, and keeps the process-wide wait unit
 * that runBootstrapRetry multiplies by the number of attempts made.
 */
#include "bootstrap_retry.h"

#include "session_errors.h"

namespace tarlix {

namespace {
constexpr std::chrono::milliseconds kDefaultRetryUnit{400};
std::chrono::milliseconds g_retryUnit = kDefaultRetryUnit;
}  // namespace

bool shouldRetryBootstrapRequest(const std::exception_ptr& error) { return !isAuthSessionError(error); }

std::chrono::milliseconds bootstrapRetryUnit() { return g_retryUnit; }
void setBootstrapRetryUnit(std::chrono::milliseconds unit) { g_retryUnit = unit; }

}  // namespace tarlix
