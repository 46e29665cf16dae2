# `cmake --install`: the SDK (the frame's headers and libraries, the host library, the CMake package with
# tf_add_module, the export lists, the toolchain file, pkg-config files), the tools and, for the native
# target, the deliverables. See TfInstallDirs.cmake for the layout.
#
# Two install components, which the Debian packages follow: `runtime` (the programs, the deliverables with
# the GDI stand-in and the LV2 bundle, the musician's documentation and example patches) and `dev` (the SDK:
# headers, static libraries, the CMake package, pkg-config files, the module template).
include(CMakePackageConfigHelpers)

# The native deliverables live in one folder with the GDI stand-in: the LV2 bundle when the build makes one
# (the bundle holds the deliverables itself, and LV2 hosts look for it in lib/lv2), else a folder of their own.
# tfhost finds them there from ../ of its own folder.
if(TARGET tonfield_lv2_bundle AND TARGET tonfield_lv2)
  set(TF_INSTALL_PLUGINDIR lib/lv2/tonfield.lv2)
else()
  set(TF_INSTALL_PLUGINDIR lib/tonfield-modules/plugins)
endif()
if(TARGET tfhost_os)
  target_compile_definitions(tfhost_os PRIVATE TF_INSTALLED_PLUGIN_DIR="${TF_INSTALL_PLUGINDIR}"
                                               TF_INSTALLED_DOC_DIR="${TF_INSTALL_DOCDIR}")
endif()

set(tf_sdk_targets modframe_abi tf_version)
foreach(revision 2050 2120 2230 legacy1 legacy2 legacy3)
  if(TARGET modframe_${revision})
    list(APPEND tf_sdk_targets modframe_${revision})
  endif()
endforeach()
if(TARGET tfhostlib)
  list(APPEND tf_sdk_targets tfhostlib)
endif()
if(TARGET tfgdi)
  # The GDI stand-in lives beside the deliverables, where a panel module's run path finds it.
  list(APPEND tf_sdk_targets tfgdi)
endif()
# The GDI stand-in (the one shared library) is run time: the panel modules load it.
install(TARGETS ${tf_sdk_targets} EXPORT TonfieldSDK
        ARCHIVE DESTINATION "${TF_INSTALL_LIBDIR}" COMPONENT dev
        LIBRARY DESTINATION "${TF_INSTALL_PLUGINDIR}" COMPONENT runtime
        INCLUDES DESTINATION "${TF_INSTALL_INCLUDEDIR}")
install(EXPORT TonfieldSDK NAMESPACE TonfieldSDK:: FILE TonfieldSDKTargets-${TF_SDK_TARGET_NAME}.cmake
        DESTINATION "${TF_INSTALL_CMAKEDIR}" COMPONENT dev)

install(DIRECTORY "${PROJECT_SOURCE_DIR}/tf_sdk2/include/modframe" "${PROJECT_SOURCE_DIR}/host/include/tfhost"
        DESTINATION "${TF_INSTALL_INCLUDEDIR}" COMPONENT dev)
if(TARGET tfgdi)
  install(DIRECTORY "${PROJECT_SOURCE_DIR}/gdi/include/tfgdi" DESTINATION "${TF_INSTALL_INCLUDEDIR}" COMPONENT dev)
endif()
install(FILES "${PROJECT_BINARY_DIR}/generated/tonfield/version.h" DESTINATION "${TF_INSTALL_INCLUDEDIR}/tonfield"
        COMPONENT dev)

# The package: one configuration for both targets (it picks the target's libraries itself), so its version
# check must not compare pointer sizes.
configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/TonfieldSDKConfig.cmake.in"
                              "${PROJECT_BINARY_DIR}/generated/TonfieldSDKConfig.cmake"
                              INSTALL_DESTINATION "${TF_INSTALL_CMAKEDIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/generated/TonfieldSDKConfigVersion.cmake"
                                 VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES "${PROJECT_BINARY_DIR}/generated/TonfieldSDKConfig.cmake"
              "${PROJECT_BINARY_DIR}/generated/TonfieldSDKConfigVersion.cmake"
              "${CMAKE_CURRENT_LIST_DIR}/TfModule.cmake"
              "${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-i686.cmake"
              "${CMAKE_CURRENT_LIST_DIR}/exports_current.def" "${CMAKE_CURRENT_LIST_DIR}/exports_current.map"
              "${CMAKE_CURRENT_LIST_DIR}/exports_legacy.def" "${CMAKE_CURRENT_LIST_DIR}/exports_legacy.map"
        DESTINATION "${TF_INSTALL_CMAKEDIR}" COMPONENT dev)

# pkg-config, one file per revision of the frame, for builds without CMake:
#   pc=tonfield-modframe-2120
#   g++ -shared -fPIC $(pkg-config --variable=module_cflags $pc) $(pkg-config --cflags $pc) my.cpp \
#       $(pkg-config --libs $pc) $(pkg-config --variable=module_libs $pc) \
#       -Wl,--version-script=$(pkg-config --variable=exports_map $pc) -o my.so
foreach(revision 2050 2120 2230 legacy1 legacy2 legacy3)
  if(revision MATCHES "^legacy([123])$")
    set(TF_PC_DEFINE "-DTF_LEGACY_REVISION=${CMAKE_MATCH_1}")
    set(TF_PC_INTERFACE legacy)
  else()
    set(TF_PC_DEFINE "-DTF_SDK_REVISION=${revision}")
    set(TF_PC_INTERFACE current)
  endif()
  set(TF_PC_REVISION ${revision})
  file(RELATIVE_PATH TF_PC_UP "/${TF_INSTALL_PKGCONFIGDIR}" "/")
  string(REPLACE ";" " " TF_PC_CFLAGS "${TF_MODULE_COMPILE_OPTIONS};${TF_MODULE_ARITHMETIC_OPTIONS}")
  if(WIN32)
    set(TF_PC_LIBS "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")
    string(APPEND TF_PC_CFLAGS " -D__USE_MINGW_ANSI_STDIO=1")
  else()
    set(TF_PC_LIBS "-Wl,--no-undefined -Wl,--no-as-needed -lc")
  endif()
  configure_file("${CMAKE_CURRENT_LIST_DIR}/tonfield-modframe.pc.in"
                 "${PROJECT_BINARY_DIR}/generated/pkgconfig/tonfield-modframe-${revision}.pc" @ONLY)
endforeach()
install(DIRECTORY "${PROJECT_BINARY_DIR}/generated/pkgconfig/" DESTINATION "${TF_INSTALL_PKGCONFIGDIR}" COMPONENT dev)

# The tools, so that an author can run, render and validate a module with the installed SDK.
set(tf_programs "")
foreach(program tfhost_cli tfvalidate_program)
  if(TARGET ${program})
    list(APPEND tf_programs ${program})
    if(NOT WIN32)
      # The host library's GDI stand-in sits with the deliverables.
      file(RELATIVE_PATH tf_bin_to_plugins "/${TF_INSTALL_BINDIR}" "/${TF_INSTALL_PLUGINDIR}")
      set_target_properties(${program} PROPERTIES INSTALL_RPATH "\$ORIGIN/${tf_bin_to_plugins}")
    endif()
  endif()
endforeach()
install(TARGETS ${tf_programs} RUNTIME DESTINATION "${TF_INSTALL_BINDIR}" COMPONENT runtime)

# The native deliverables (the build's list, from the tf_add_module calls), for tfhost and the LV2 bridge. The
# win32 ones are shipped in the zip for Tonfield (scripts/dist.sh).
if(NOT WIN32)
  foreach(deliverable IN LISTS TF_DELIVERABLES)
    install(TARGETS ${deliverable} LIBRARY DESTINATION "${TF_INSTALL_PLUGINDIR}" COMPONENT runtime)
  endforeach()
endif()

# The rest of the LV2 bundle that tfhost lv2 writes into the build: the bridge, the panel UI and the bundle's
# Turtle files.
# The libraries are installed as targets (above), so that packaging strips them like every other binary.
if(TARGET tonfield_lv2_bundle AND TARGET tonfield_lv2)
  install(TARGETS tonfield_lv2 LIBRARY DESTINATION "${TF_INSTALL_PLUGINDIR}" COMPONENT runtime)
  if(TARGET tonfield_lv2_ui)
    install(TARGETS tonfield_lv2_ui LIBRARY DESTINATION "${TF_INSTALL_PLUGINDIR}" COMPONENT runtime)
  endif()
  install(DIRECTORY "${TF_LV2_BUNDLE}/" DESTINATION "${TF_INSTALL_PLUGINDIR}" COMPONENT runtime
          FILES_MATCHING PATTERN "*.ttl")
endif()

install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/CHANGELOG.md"
        DESTINATION "${TF_INSTALL_DOCDIR}" COMPONENT runtime)
# The musician's documentation and the example patches with the sound and MIDI files they read (the
# patches name them relative to themselves); the module template for authors, with the SDK.
file(GLOB tf_musician_docs "${PROJECT_SOURCE_DIR}/docs/*.md")
install(FILES ${tf_musician_docs} DESTINATION "${TF_INSTALL_DOCDIR}" COMPONENT runtime)
install(DIRECTORY "${PROJECT_SOURCE_DIR}/patches/" DESTINATION "${TF_INSTALL_EXAMPLESDIR}/patches" COMPONENT runtime)
install(DIRECTORY "${PROJECT_SOURCE_DIR}/examples/module-template/" DESTINATION "${TF_INSTALL_TEMPLATEDIR}"
        COMPONENT dev)
