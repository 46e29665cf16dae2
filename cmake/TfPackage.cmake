# The packages of the native build, one per install component (CPack DEB): tonfield-modules with tfhost and
# tfvalidate in /usr/bin, the native deliverables in the LV2 bundle, the man pages, the documentation and the
# example patches; tonfield-modules-dev with the SDK and the module template. scripts/dist.sh runs cpack on
# this build; the win32 zip is made there too. Only for the native target.
if(WIN32)
  return()
endif()

# The release's date, from its entry in CHANGELOG.md ("## [1.0.0] - 2026-12-25"): the man pages and the
# Debian changelog carry it, so that they depend on the sources alone, not on when or where they are built.
file(STRINGS "${PROJECT_SOURCE_DIR}/CHANGELOG.md" tf_release_line REGEX "^## \\[${PROJECT_VERSION}\\] - ")
if(NOT tf_release_line MATCHES "([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])")
  message(FATAL_ERROR "CHANGELOG.md has no dated entry for ${PROJECT_VERSION}")
endif()
set(TF_RELEASE_DATE "${CMAKE_MATCH_1}")
execute_process(COMMAND date -u -d "${TF_RELEASE_DATE}" +%s OUTPUT_VARIABLE TF_RELEASE_EPOCH
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND date -u -R -d "${TF_RELEASE_DATE}" OUTPUT_VARIABLE TF_RELEASE_DATE_RFC2822
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

# Man pages from the programs' help (help2man), built with the programs.
find_program(TF_HELP2MAN help2man)
if(TF_HELP2MAN AND TARGET tfhost_cli AND TARGET tfvalidate_program)
  set(tf_man_pages "")
  foreach(entry "tfhost_cli|tfhost|renders patches of Tonfield modules, shows modules, plots audio, paints panels"
                "tfvalidate_program|tfvalidate|checks Tonfield module libraries against the binary interface")
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 target)
    list(GET entry 1 name)
    list(GET entry 2 summary)
    set(page "${PROJECT_BINARY_DIR}/man/${name}.1.gz")
    add_custom_command(OUTPUT "${page}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${PROJECT_BINARY_DIR}/man"
      COMMAND "${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${TF_RELEASE_EPOCH}"
              "${CMAKE_COMMAND}" "-DPROGRAM=$<TARGET_FILE:${target}>" "-DNAME=${name}" "-DSUMMARY=${summary}"
              "-DOUT=${page}" -P "${CMAKE_CURRENT_LIST_DIR}/TfManPages.cmake"
      DEPENDS ${target} "${CMAKE_CURRENT_LIST_DIR}/TfManPages.cmake" "${PROJECT_SOURCE_DIR}/CHANGELOG.md"
      COMMENT "Man page ${name}.1" VERBATIM)
    list(APPEND tf_man_pages "${page}")
  endforeach()
  add_custom_target(tf_man_pages ALL DEPENDS ${tf_man_pages})
  install(FILES ${tf_man_pages} DESTINATION "${TF_INSTALL_MANDIR}/man1" COMPONENT runtime)
endif()

# What Debian wants of every package: the copyright and the changelog in the package's doc folder.
configure_file("${PROJECT_SOURCE_DIR}/packaging/debian-changelog.in" "${PROJECT_BINARY_DIR}/packaging/changelog"
               @ONLY)
add_custom_command(OUTPUT "${PROJECT_BINARY_DIR}/packaging/changelog.gz"
  COMMAND gzip -n -9 -f -k "${PROJECT_BINARY_DIR}/packaging/changelog"
  DEPENDS "${PROJECT_BINARY_DIR}/packaging/changelog" VERBATIM)
add_custom_target(tf_debian_changelog ALL DEPENDS "${PROJECT_BINARY_DIR}/packaging/changelog.gz")
install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" "${PROJECT_BINARY_DIR}/packaging/changelog.gz"
        DESTINATION "${TF_INSTALL_DOCDIR}" COMPONENT runtime)
install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" "${PROJECT_BINARY_DIR}/packaging/changelog.gz"
        DESTINATION share/doc/tonfield-modules-dev COMPONENT dev)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tonfield-modules)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "The Tonfield modules authors")
set(CPACK_PACKAGE_CONTACT "The Tonfield modules authors <modules@tonfield.invalid>")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME tonfield-modules)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME tonfield-modules-dev)
# Debian takes a description's first line as its summary and the lines after it as the long text. No
# CPACK_PACKAGE_DESCRIPTION_SUMMARY: CPack would put that one summary before each package's own.
string(CONCAT CPACK_DEBIAN_RUNTIME_DESCRIPTION
       "Tonfield modules for Linux, with their host and validator\n"
       "Fourteen audio modules for the Tonfield modular synthesizer, built for Linux\n"
       "and as LV2 plug-ins, with the command-line host tfhost (render and play\n"
       "patches, show modules, plot audio, paint panels), the validator tfvalidate,\n"
       "the documentation and example patches.")
string(CONCAT CPACK_DEBIAN_DEV_DESCRIPTION
       "SDK for writing Tonfield modules\n"
       "The module frame's headers and static libraries, the host library, a CMake\n"
       "package with tf_add_module, pkg-config files and the mingw toolchain file\n"
       "for the 32-bit Windows target, and a module template to start from.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# tfhost plot and render --plot draw with gnuplot.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS gnuplot-nox)
# The SDK's CMake package looks for libpng (the host library draws panel pictures with it); tfhost and
# tfvalidate come with the programs, which an author runs on a module.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "tonfield-modules (= ${PROJECT_VERSION}), libpng-dev")
set(CPACK_DEBIAN_DEV_PACKAGE_RECOMMENDS "cmake (>= 3.25), g++, pkgconf")
set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS "g++-mingw-w64-i686, ninja-build")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The GDI stand-in is the package's own library, beside the deliverables.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${PROJECT_BINARY_DIR}/plugins")
# Folders the package shares with the system belong to it only as far as it adds files.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
