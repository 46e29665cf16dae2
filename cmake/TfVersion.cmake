# The project's version as a header, tonfield/version.h, for the programs that show it (tf_version).
configure_file("${CMAKE_CURRENT_LIST_DIR}/version.h.in" "${PROJECT_BINARY_DIR}/generated/tonfield/version.h" @ONLY)
add_library(tf_version INTERFACE)
target_include_directories(tf_version INTERFACE "$<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/generated>"
                                                "$<INSTALL_INTERFACE:include>")
