# The bridge in a multi-threaded lilv host of the test's own (lv2_threads_test.cpp), in every native build:
# plain, AddressSanitizer and ThreadSanitizer, where it is the one test. It makes its bundle from the build's
# own binaries. Included from lv2/CMakeLists.txt.
find_package(GTest REQUIRED)
include(GoogleTest)
pkg_check_modules(LILV REQUIRED IMPORTED_TARGET lilv-0)

add_executable(lv2_threads_test "${CMAKE_CURRENT_LIST_DIR}/lv2_threads_test.cpp")
target_link_libraries(lv2_threads_test PRIVATE tflv2_layout PkgConfig::LILV PkgConfig::LV2 GTest::gtest
                                               GTest::gtest_main)
target_compile_definitions(lv2_threads_test PRIVATE
  TF_BRIDGE_FILE="$<TARGET_FILE:tonfield_lv2>"
  TF_PLUGIN_DIR="${CMAKE_BINARY_DIR}/plugins"
  TF_TEST_WORK_DIR="${CMAKE_BINARY_DIR}/tests/lv2/scratch/threads")
add_dependencies(lv2_threads_test tonfield_lv2 tfgdi oscimix roomtail tapweave tempulse tf_quintiq5 tonalift)
set_property(DIRECTORY PROPERTY LABELS tool lv2 threads ${TF_BUILD_LABEL})
gtest_discover_tests(lv2_threads_test DISCOVERY_TIMEOUT 60 TEST_PREFIX "lv2_threads_test." PROPERTIES TIMEOUT 600)
