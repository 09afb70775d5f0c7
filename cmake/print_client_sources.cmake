# Writes the client's source lists for one platform without configuring a
# build, so that tools use the lists of client/CMakeLists.txt and keep none of
# their own:
#
#   cmake -DTARLIX_PLATFORM=Windows -DOUTPUT=sources.txt -P cmake/print_client_sources.cmake
#
# TARLIX_PLATFORM is Windows or Linux. Each line of OUTPUT is
# "<kind> <value>": kind "core", "app" or "scanner" with a path relative to
# client/ (the files of tarlix_core, of app and of the scanner's module
# library tarlix_scanner), "qml-uri" and "qml-version" with the name and
# version of app's QML module, "scanner-qml-uri" and "scanner-qml-version"
# with those of the scanner's.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED OUTPUT)
  message(FATAL_ERROR "print_client_sources: pass -DOUTPUT=<file>")
endif()
if(TARLIX_PLATFORM STREQUAL "Windows")
  set(WIN32 TRUE)
  set(UNIX FALSE)
elseif(TARLIX_PLATFORM STREQUAL "Linux")
  set(WIN32 FALSE)
  set(UNIX TRUE)
else()
  message(FATAL_ERROR "print_client_sources: TARLIX_PLATFORM must be Windows or Linux, not \"${TARLIX_PLATFORM}\"")
endif()

set(TARLIX_CLIENT_SOURCES_ONLY TRUE)
get_filename_component(tarlix_client_dir "${CMAKE_CURRENT_LIST_DIR}/../client" ABSOLUTE)
include("${tarlix_client_dir}/CMakeLists.txt")

set(lines "")
foreach(file IN LISTS TARLIX_CORE_SOURCES)
  string(APPEND lines "core ${file}\n")
endforeach()
foreach(file IN LISTS TARLIX_APP_SOURCES)
  string(APPEND lines "app ${file}\n")
endforeach()
foreach(file IN LISTS TARLIX_SCANNER_SOURCES)
  string(APPEND lines "scanner ${file}\n")
endforeach()
string(APPEND lines "qml-uri ${TARLIX_QML_URI}\n" "qml-version ${TARLIX_QML_VERSION}\n")
string(APPEND lines "scanner-qml-uri ${TARLIX_SCANNER_QML_URI}\n"
                    "scanner-qml-version ${TARLIX_SCANNER_QML_VERSION}\n")
file(WRITE "${OUTPUT}" "${lines}")
