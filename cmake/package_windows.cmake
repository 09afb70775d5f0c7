# Builds the Windows installer TarlixVPN-Setup-<version>.exe with makensis.
# The one place that knows what windows/installer/TarlixVPN.nsi is given;
# scripts/package_windows.sh and the build target `installer` both run it:
#
#   cmake -DSTAGING=DIR -DOUT=DIR -DVERSION=V [-DMAKENSIS=PATH] -P cmake/package_windows.cmake
#
# STAGING holds what the installer ships (TarlixVPN.exe, tarlixctl.exe,
# sing-box.exe, wintun.dll, data\app.dll with its toolkit runtime, the camera
# scanner's QML module in data\qml\Tarlix\Scanner). VERSION is
# MAJOR.MINOR.PATCH[+BUILD]. Prints the installer's path on stdout; any fault
# ends the script with an error and no installer.
cmake_minimum_required(VERSION 3.25)

get_filename_component(tarlix_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(tarlix_nsi "${tarlix_root}/windows/installer/TarlixVPN.nsi")
set(tarlix_icon "${tarlix_root}/windows/runner/resources/app_icon.ico")
set(tarlix_shipped_files TarlixVPN.exe tarlixctl.exe sing-box.exe wintun.dll data/app.dll
  data/qml/Tarlix/Scanner/qmldir data/qml/Tarlix/Scanner/tarlix_scanner.dll)
set(tarlix_version_part_max 65535)

foreach(arg STAGING OUT VERSION)
  if(NOT DEFINED ${arg} OR "${${arg}}" STREQUAL "")
    message(FATAL_ERROR "package_windows: -D${arg}=... is required "
                        "(cmake -DSTAGING=DIR -DOUT=DIR -DVERSION=V -P ${CMAKE_CURRENT_LIST_FILE})")
  endif()
endforeach()

# The version block wants four numbers: MAJOR.MINOR.PATCH.0.
if(NOT VERSION MATCHES "^([0-9][0-9]?[0-9]?[0-9]?[0-9]?)\\.([0-9][0-9]?[0-9]?[0-9]?[0-9]?)\\.([0-9][0-9]?[0-9]?[0-9]?[0-9]?)(\\+[0-9A-Za-z.]+)?$")
  message(FATAL_ERROR "package_windows: version '${VERSION}' is not MAJOR.MINOR.PATCH[+BUILD]")
endif()
set(version_parts "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}" "${CMAKE_MATCH_3}")
set(quad_parts)
foreach(part IN LISTS version_parts)
  string(REGEX REPLACE "^0+([0-9])" "\\1" part "${part}")
  if(part GREATER tarlix_version_part_max)
    message(FATAL_ERROR "package_windows: version part ${part} is over ${tarlix_version_part_max}")
  endif()
  list(APPEND quad_parts "${part}")
endforeach()
list(APPEND quad_parts 0)
list(JOIN quad_parts "." version_quad)

get_filename_component(staging "${STAGING}" ABSOLUTE)
set(missing)
foreach(file IN LISTS tarlix_shipped_files)
  if(NOT EXISTS "${staging}/${file}" OR IS_DIRECTORY "${staging}/${file}")
    list(APPEND missing "${file}")
  endif()
endforeach()
if(missing)
  list(JOIN missing " " missing_text)
  message(FATAL_ERROR "package_windows: the staging folder ${staging} lacks: ${missing_text}")
endif()

if(NOT MAKENSIS)
  set(program_files_x86 "ProgramFiles(x86)")
  find_program(MAKENSIS makensis
    PATHS "$ENV{${program_files_x86}}/NSIS" "$ENV{ProgramFiles}/NSIS" NO_CACHE)
endif()
if(NOT MAKENSIS)
  message(FATAL_ERROR "package_windows: makensis not found (install NSIS)")
endif()

get_filename_component(out "${OUT}" ABSOLUTE)
file(MAKE_DIRECTORY "${out}")
set(installer "${out}/TarlixVPN-Setup-${VERSION}.exe")

set(defines VERSION=${VERSION} VERSION_QUAD=${version_quad} STAGING=${staging} OUTFILE=${installer} ICON=${tarlix_icon})
set(define_args)
foreach(define IN LISTS defines)
  if(CMAKE_HOST_WIN32)
    # makensis on Windows takes the folder names as Windows writes them.
    string(REGEX MATCH "^[A-Z_]+=" name "${define}")
    string(LENGTH "${name}" name_length)
    string(SUBSTRING "${define}" ${name_length} -1 value)
    file(TO_NATIVE_PATH "${value}" value)
    set(define "${name}${value}")
  endif()
  list(APPEND define_args "-D${define}")
endforeach()

execute_process(
  COMMAND "${MAKENSIS}" -V2 -NOCD ${define_args} "${tarlix_nsi}"
  RESULT_VARIABLE result
  OUTPUT_VARIABLE log
  ERROR_VARIABLE log)
if(NOT log STREQUAL "")
  message("${log}")
endif()
if(NOT result EQUAL 0 OR NOT EXISTS "${installer}")
  message(FATAL_ERROR "package_windows: makensis failed (${result})")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${installer}")
