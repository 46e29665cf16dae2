# The interface header as C and as C++: compiled as strict C11 (pedantic, warnings as errors) into an object
# that records each record's layout, linked into a C++ test that compares the layouts.
add_library(abi_layout_c OBJECT "${CMAKE_CURRENT_LIST_DIR}/abi_layout_c.c")
set_target_properties(abi_layout_c PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(abi_layout_c PRIVATE -pedantic-errors -Werror)
target_link_libraries(abi_layout_c PRIVATE modframe_abi)
tf_add_test(abi_layout_test SOURCES "${CMAKE_CURRENT_LIST_DIR}/abi_layout_test.cpp" $<TARGET_OBJECTS:abi_layout_c>
            LIBS modframe_abi)
target_compile_options(abi_layout_test PRIVATE -pedantic-errors)
