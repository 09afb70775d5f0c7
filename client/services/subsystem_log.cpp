#include "services/subsystem_log.h"

namespace tarlix {

Q_LOGGING_CATEGORY(lcHost, "tarlix.host")
Q_LOGGING_CATEGORY(lcEngine, "tarlix.engine")

}  // namespace tarlix
