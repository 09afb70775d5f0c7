# Lays out the installer's staging folder from a Windows build; run by the
# build target `installer` (CMakeLists.txt here):
#
#   cmake -DSTAGING=DIR -DHOST_EXE=... -DCTL_EXE=... -DAPP_DLL=...
#         -DSCANNER_DLL=... [-DSCANNER_RUNTIME_DLLS=...]
#         -DWINDEPLOYQT=... -DQML_DIR=... (-DENGINE_DIR=DIR | -DPYTHON=... -DFETCH_ENGINE=...)
#         -P stage_package.cmake
#
# The camera scanner's QML module (SCANNER_DLL, its plugin library, with the
# qmldir and type information beside it in the build) goes into
# data\qml\Tarlix\Scanner, where the application looks for it; the
# libraries it needs beyond the toolkit (SCANNER_RUNTIME_DLLS, such as ZXing)
# and its toolkit runtime (windeployqt over the plugin) go into data\.
#
# The engine files come from ENGINE_DIR, a folder with sing-box.exe and
# wintun.dll already checked against their pinned hashes, or else from the
# fetch script, which checks them. Without them no installer is built.
cmake_minimum_required(VERSION 3.25)

set(engine_files sing-box.exe wintun.dll)

foreach(arg STAGING HOST_EXE CTL_EXE APP_DLL SCANNER_DLL QML_DIR)
  if(NOT DEFINED ${arg} OR "${${arg}}" STREQUAL "")
    message(FATAL_ERROR "installer: -D${arg}=... is required")
  endif()
endforeach()
if(NOT WINDEPLOYQT OR NOT EXISTS "${WINDEPLOYQT}")
  message(FATAL_ERROR "installer: windeployqt of the Qt this build uses was not found; "
                      "set WINDEPLOYQT_EXECUTABLE in the CMake cache")
endif()

# A fresh folder each time, so nothing of an earlier run is shipped.
file(REMOVE_RECURSE "${STAGING}")
file(MAKE_DIRECTORY "${STAGING}/data")
file(COPY "${HOST_EXE}" "${CTL_EXE}" DESTINATION "${STAGING}")
file(COPY "${APP_DLL}" DESTINATION "${STAGING}/data")

set(scanner_module "${STAGING}/data/qml/Tarlix/Scanner")
get_filename_component(scanner_build_dir "${SCANNER_DLL}" DIRECTORY)
get_filename_component(scanner_name "${SCANNER_DLL}" NAME)
file(GLOB scanner_types "${scanner_build_dir}/*.qmltypes")
file(MAKE_DIRECTORY "${scanner_module}")
file(COPY "${SCANNER_DLL}" "${scanner_build_dir}/qmldir" ${scanner_types} DESTINATION "${scanner_module}")
foreach(library IN LISTS SCANNER_RUNTIME_DLLS)
  file(COPY "${library}" DESTINATION "${STAGING}/data")
endforeach()

# The toolkit runtime: the application library's with the QML modules its
# screens import, then what the scanner's plugin adds (the camera toolkit and
# its plugins), both into data\.
foreach(deploy
    "--qmldir;${QML_DIR};${STAGING}/data/app.dll"
    "--dir;${STAGING}/data;${scanner_module}/${scanner_name}")
  execute_process(COMMAND "${WINDEPLOYQT}" ${deploy} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "installer: windeployqt failed (${result})")
  endif()
endforeach()

set(engine_hint "The installer is not built without the engine. Write the pinned hash into "
                "windows/engine/engine_versions.txt, or set TARLIX_ENGINE_DIR to a folder with "
                "sing-box.exe and wintun.dll checked against their pinned hashes.")
if(ENGINE_DIR)
  foreach(file IN LISTS engine_files)
    if(NOT EXISTS "${ENGINE_DIR}/${file}")
      message(FATAL_ERROR "installer: TARLIX_ENGINE_DIR ${ENGINE_DIR} lacks ${file}. " ${engine_hint})
    endif()
    file(COPY "${ENGINE_DIR}/${file}" DESTINATION "${STAGING}")
  endforeach()
else()
  if(NOT PYTHON)
    message(FATAL_ERROR "installer: no Python 3 to run the engine fetch. " ${engine_hint})
  endif()
  execute_process(
    COMMAND "${PYTHON}" "${FETCH_ENGINE}" "${STAGING}"
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "installer: the engine files could not be fetched (see above). " ${engine_hint})
  endif()
endif()
