# tf_add_module(<deliverable> REVISION <2050|2120|2230|legacy1|legacy2|legacy3> [PANEL] SOURCES <files...>)
#
# Turns one module folder into one deliverable: <build>/plugins/<deliverable>.so or .dll, without a `lib`
# prefix, exporting only the interface's names (getModuleProperties and makeModule, or main), with the
# Windows runtimes linked in. PANEL links the panel graphics: real gdi32/user32 on Windows, our GDI stand-in
# on Linux (found through the run path $ORIGIN, beside the deliverables).
#
# The same file serves this tree and the installed SDK (TonfieldSDKConfig.cmake includes it), so a module
# built outside the tree gets exactly the rules of the tree's deliverables. The two differ only in the
# names of the frame's targets (TF_SDK_TARGET_PREFIX: empty here, "TonfieldSDK::" installed); the export
# lists sit beside this file in both.
set(TF_EXPORTS_DIR "${CMAKE_CURRENT_LIST_DIR}")
if(NOT DEFINED TF_SDK_TARGET_PREFIX)
  set(TF_SDK_TARGET_PREFIX "")
endif()
if(NOT DEFINED TF_PLUGIN_DIR)
  set(TF_PLUGIN_DIR "${CMAKE_BINARY_DIR}/plugins")
endif()
# Libraries resolve every symbol at link time (the fuzz build clears this: its runtimes live in the target).
if(NOT DEFINED TF_NO_UNDEFINED)
  set(TF_NO_UNDEFINED -Wl,--no-undefined)
endif()

# Module code never throws across the binary interface.
set(TF_MODULE_COMPILE_OPTIONS -fno-exceptions)

# What makes a module's output bit-identical on both targets, whatever else the project around it sets: the
# same IEEE steps everywhere (no fused multiply-adds, no fast-math), SSE2 arithmetic on i686 so floats round
# as on x86-64, mingw's standard-conforming printf/strtod, and no identical code folding on i686 (GCC folds
# functions of equal bodies across calling conventions: an empty cdecl entry became an alias of an empty
# thiscall member and broke the caller's stack).
set(TF_MODULE_ARITHMETIC_OPTIONS -ffp-contract=off)
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$")
  list(APPEND TF_MODULE_ARITHMETIC_OPTIONS -msse2 -mfpmath=sse -fno-ipa-icf)
endif()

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
  # Every call is remembered: the tree writes its list of deliverables from the calls under modules/.
  set_property(GLOBAL APPEND PROPERTY TF_ADDED_MODULES ${name})
  target_link_libraries(${name} PRIVATE ${TF_SDK_TARGET_PREFIX}modframe_${ARG_REVISION})
  tf_module_target_settings(${name} ${interface})
  if(ARG_PANEL)
    if(WIN32)
      target_link_libraries(${name} PRIVATE gdi32 user32)
    else()
      target_link_libraries(${name} PRIVATE ${TF_SDK_TARGET_PREFIX}tfgdi)
      if(TF_SDK_TARGET_PREFIX)
        # Outside the tree the GDI stand-in is not built beside the deliverable: copy it there, where the
        # run path $ORIGIN finds it.
        add_custom_command(TARGET ${name} POST_BUILD
          COMMAND "${CMAKE_COMMAND}" -E copy_if_different "$<TARGET_FILE:${TF_SDK_TARGET_PREFIX}tfgdi>"
                  "$<TARGET_FILE_DIR:${name}>")
      endif()
    endif()
  endif()
endfunction()

# The settings every module library gets, also used by test modules that are not deliverables.
function(tf_module_target_settings name interface)
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY "${TF_PLUGIN_DIR}"
    RUNTIME_OUTPUT_DIRECTORY "${TF_PLUGIN_DIR}"
    CXX_STANDARD 20
    CXX_STANDARD_REQUIRED ON
    CXX_EXTENSIONS OFF
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "\$ORIGIN")
  target_compile_options(${name} PRIVATE ${TF_MODULE_COMPILE_OPTIONS} ${TF_MODULE_ARITHMETIC_OPTIONS}
                                         "-ffile-prefix-map=${CMAKE_SOURCE_DIR}/="
                                         "-ffile-prefix-map=${CMAKE_BINARY_DIR}/=")
  if(WIN32)
    target_compile_definitions(${name} PRIVATE __USE_MINGW_ANSI_STDIO=1)
    target_sources(${name} PRIVATE "${TF_EXPORTS_DIR}/exports_${interface}.def")
    # A host needs no extra DLL to load a deliverable. No link time in the header: the same sources link to
    # the same bytes.
    target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp)
    # Deliverables ship without symbols and debug sections (about 170 KB where 470 KB were); tests and the
    # validator run on exactly these files. Debug builds keep them for the debugger.
    target_link_options(${name} PRIVATE $<$<NOT:$<CONFIG:Debug,RelWithDebInfo>>:-s>)
    # No import library: hosts load deliverables by file.
    set_target_properties(${name} PROPERTIES ARCHIVE_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/lib")
  else()
    # The C library is named even by a module that calls only into the C++ library: a shared library that
    # needs nothing from libc still runs on it, and Debian's checks ask for the dependency to be stated.
    target_link_options(${name} PRIVATE "-Wl,--version-script=${TF_EXPORTS_DIR}/exports_${interface}.map"
                                        ${TF_NO_UNDEFINED} "-Wl,--push-state,--no-as-needed,-lc,--pop-state")
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS "${TF_EXPORTS_DIR}/exports_${interface}.map")
  endif()
endfunction()
