# Splits the program version TARLIX_APP_VERSION ("MAJOR.MINOR.PATCH+BUILD",
# "+BUILD" optional) into the forms the version resource, the manifest and the
# installer need, so that a release changes the one cache variable only:
#
#   TARLIX_APP_VERSION_MAJOR, _MINOR, _PATCH   2, 0, 9
#   TARLIX_APP_BUILD_NUMBER                    260409017 (0 without "+BUILD")
#   TARLIX_APP_VERSION_SHORT                   2.0.9
#   TARLIX_APP_FILE_VERSION                    2.0.9.0  (four 16-bit parts; the
#                                              build number does not fit one)
#   TARLIX_APP_FILE_VERSION_COMMAS             2,0,9,0  (VERSIONINFO)
set(tarlix_version_pattern "^([0-9]+)\\.([0-9]+)\\.([0-9]+)(\\+([0-9]+))?$")
if(NOT TARLIX_APP_VERSION MATCHES "${tarlix_version_pattern}")
  message(FATAL_ERROR "TARLIX_APP_VERSION must look like 2.0.9+260409017 (MAJOR.MINOR.PATCH+BUILD), "
                      "not \"${TARLIX_APP_VERSION}\"")
endif()
set(TARLIX_APP_VERSION_MAJOR "${CMAKE_MATCH_1}")
set(TARLIX_APP_VERSION_MINOR "${CMAKE_MATCH_2}")
set(TARLIX_APP_VERSION_PATCH "${CMAKE_MATCH_3}")
set(TARLIX_APP_BUILD_NUMBER "${CMAKE_MATCH_5}")
if(TARLIX_APP_BUILD_NUMBER STREQUAL "")
  set(TARLIX_APP_BUILD_NUMBER 0)
endif()
foreach(part MAJOR MINOR PATCH)
  # Leading zeros would read as another number in places that parse them.
  set(value "${TARLIX_APP_VERSION_${part}}")
  string(LENGTH "${value}" digits)
  if(digits GREATER 5 OR value MATCHES "^0." OR value GREATER 65535)
    message(FATAL_ERROR "TARLIX_APP_VERSION: each of MAJOR.MINOR.PATCH must be a number from 0 to 65535 "
                        "without leading zeros, not \"${value}\"")
  endif()
endforeach()
set(TARLIX_APP_VERSION_SHORT "${TARLIX_APP_VERSION_MAJOR}.${TARLIX_APP_VERSION_MINOR}.${TARLIX_APP_VERSION_PATCH}")
set(TARLIX_APP_FILE_VERSION "${TARLIX_APP_VERSION_SHORT}.0")
set(TARLIX_APP_FILE_VERSION_COMMAS "${TARLIX_APP_VERSION_MAJOR},${TARLIX_APP_VERSION_MINOR},${TARLIX_APP_VERSION_PATCH},0")
