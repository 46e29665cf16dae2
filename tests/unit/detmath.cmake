# Deterministic maths (modframe/detmath.h), header only.
tf_add_test(detmath_test SOURCES detmath_test.cpp LIBS modframe_abi)
# The per-sample tangent and its float-rounding test (modframe/fast_tan.h), header only.
tf_add_test(fast_tan_test SOURCES fast_tan_test.cpp LIBS modframe_abi)

# The tables header is written whole by its script: the committed file must be what the script writes. A
# check of the source tree, the same for every target, so it runs with the native build.
if(NOT WIN32)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_FOUND)
    add_test(NAME detmath_tables_generated
             COMMAND "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/tools/mathprobe/detmath_constants.py"
                     --check "${PROJECT_SOURCE_DIR}/tf_sdk2/include/modframe/detmath_tables.h")
    tf_label_tests(unit detmath_tables_generated)
  endif()
endif()
