/*
 * Defines the logging category that the scanner's debug messages go through.
 */
#include "scanner/scanner_log.h"

namespace tarlix {

Q_LOGGING_CATEGORY(lcScanner, "tarlix.scanner")

}  // namespace tarlix
