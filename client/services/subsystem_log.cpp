/*
 * Defines the categories the header declares; filter rules match the quoted names, so renaming one
 * leaves existing rules for it without effect.
 */
#include "services/subsystem_log.h"

namespace tarlix {

Q_LOGGING_CATEGORY(lcHost, "tarlix.host")
Q_LOGGING_CATEGORY(lcEngine, "tarlix.engine")
Q_LOGGING_CATEGORY(lcApp, "tarlix.app")
Q_LOGGING_CATEGORY(lcStore, "tarlix.store")
Q_LOGGING_CATEGORY(lcSignIn, "tarlix.signin")
Q_LOGGING_CATEGORY(lcAccount, "tarlix.account")
Q_LOGGING_CATEGORY(lcBilling, "tarlix.billing")
Q_LOGGING_CATEGORY(lcSettings, "tarlix.settings")
Q_LOGGING_CATEGORY(lcUpdate, "tarlix.update")

}  // namespace tarlix
