/*
 * Supplies the version text from a constant compiled into the program.
 */
#include "app_build_number.h"

#include "app_build_config.h"

namespace tarlix {

QString runningProgramVersion() { return QString::fromUtf8(build::kAppVersionWithBuild); }

}  // namespace tarlix
