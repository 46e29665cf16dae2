# tf_add_module(<deliverable> REVISION <2050|2120|2230|legacy1|legacy2|legacy3> [PANEL] SOURCES <files...>)
#
# Turns one module folder into one deliverable: build/<preset>/plugins/<deliverable>.so or .dll, without a
# `lib` prefix, exporting only the interface's names (getModuleProperties and makeModule, or main), with the
# Windows runtimes linked in. PANEL links the panel graphics: real gdi32/user32 on Windows, our GDI stand-in
# on Linux (found through the run path $ORIGIN, beside the deliverables).
set(TF_PLUGIN_DIR "${CMAKE_BINARY_DIR}/plugins")

function(tf_add_module name)
  cmake_parse_arguments(ARG "PANEL" "REVISION" "SOURCES" ${ARGN})
  if(NOT ARG_REVISION)
    message(FATAL_ERROR "tf_add_module(${name}): REVISION is required")
  endif()
  if(ARG_REVISION MATCHES "^legacy[123]$")
    set(interface legacy)
  elseif(ARG_REVISION MATCHES "^(2050|2120|2230)$")
    set(interface current)
  else()
    message(FATAL_ERROR "tf_add_module(${name}): unknown REVISION ${ARG_REVISION}")
  endif()

  add_library(${name} SHARED ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE modframe_${ARG_REVISION})
  tf_module_target_settings(${name} ${interface})
  if(ARG_PANEL)
    if(WIN32)
      target_link_libraries(${name} PRIVATE gdi32 user32)
    else()
      target_link_libraries(${name} PRIVATE tfgdi)
    endif()
  endif()
endfunction()

# The settings every module library gets, also used by test modules that are not deliverables.
function(tf_module_target_settings name interface)
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY "${TF_PLUGIN_DIR}"
    RUNTIME_OUTPUT_DIRECTORY "${TF_PLUGIN_DIR}"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "\$ORIGIN")
  target_compile_options(${name} PRIVATE ${TF_MODULE_COMPILE_OPTIONS})
  if(WIN32)
    target_sources(${name} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/exports_${interface}.def")
    # No import library: hosts load deliverables by file.
    set_target_properties(${name} PROPERTIES ARCHIVE_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/lib")
  else()
    target_link_options(${name} PRIVATE
      "-Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/exports_${interface}.map" ${TF_NO_UNDEFINED})
  endif()
endfunction()
