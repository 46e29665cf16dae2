# The host stand-in with real libraries loaded from their files.
tf_add_test(host_test SOURCES "${CMAKE_CURRENT_LIST_DIR}/host_test.cpp" LIBS tfhostlib)
add_dependencies(host_test frame_probe clock_probe legacy_probe no_exports half_module tempulse)
tf_add_test(host_legacy_test SOURCES "${CMAKE_CURRENT_LIST_DIR}/host_legacy_test.cpp" LIBS tfhostlib)
add_dependencies(host_legacy_test frame_probe legacy_probe)
# Typed pin values and deliverable names: the tables, and the host setting values on the probe libraries.
tf_add_test(pin_value_test SOURCES "${CMAKE_CURRENT_LIST_DIR}/pin_value_test.cpp" LIBS tfhostlib)
add_dependencies(pin_value_test frame_probe legacy_probe)
# A damaged library file is refused before the system loader maps it.
tf_add_test(library_image_test SOURCES "${CMAKE_CURRENT_LIST_DIR}/library_image_test.cpp" LIBS tfhostlib)
add_dependencies(library_image_test frame_probe tonalift)
