# Where `cmake --install` puts things, relative to the prefix. One prefix can hold both targets: install the
# native build and the win32 build into the same prefix, and the SDK's CMake package picks the libraries of
# the target being built (native ones in lib/, win32 ones in lib/win32/).
set(TF_INSTALL_INCLUDEDIR include)
set(TF_INSTALL_BINDIR bin)
if(WIN32)
  set(TF_INSTALL_LIBDIR lib/win32)
  set(TF_SDK_TARGET_NAME win32)
else()
  set(TF_INSTALL_LIBDIR lib)
  set(TF_SDK_TARGET_NAME native)
endif()
# The CMake package, the export lists, tf_add_module and the toolchain file: shared by both targets.
set(TF_INSTALL_CMAKEDIR lib/cmake/TonfieldSDK)
# The native deliverables and the GDI stand-in beside them go into TF_INSTALL_PLUGINDIR, which TfInstall.cmake
# decides once it knows whether the build makes the LV2 bundle.
# pkg-config looks for a native target's files in the multiarch folder (x86_64-linux-gnu on Debian).
if(NOT WIN32 AND CMAKE_LIBRARY_ARCHITECTURE)
  set(TF_INSTALL_PKGCONFIGDIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig)
else()
  set(TF_INSTALL_PKGCONFIGDIR ${TF_INSTALL_LIBDIR}/pkgconfig)
endif()
# Documentation and examples where Debian keeps them: the musician's (docs, example patches) with the
# programs, the module template with the SDK (the -dev package).
set(TF_INSTALL_DOCDIR share/doc/tonfield-modules)
set(TF_INSTALL_EXAMPLESDIR ${TF_INSTALL_DOCDIR}/examples)
set(TF_INSTALL_TEMPLATEDIR share/doc/tonfield-modules-dev/examples/module-template)
set(TF_INSTALL_MANDIR share/man)
