# The units table: each module's meaning rows against the library itself, and the conversions.
tf_add_test(units_table_test SOURCES "${CMAKE_CURRENT_LIST_DIR}/units_table_test.cpp" LIBS tfhost)
