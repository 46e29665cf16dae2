# The units table: each module's meaning rows against the library itself, and the conversions.
tf_add_test(units_table_test SOURCES "${CMAKE_CURRENT_LIST_DIR}/units_table_test.cpp" LIBS tfhostlib)
# Rows checked by measurement: the modules rendered with values given in units, through their libraries.
tf_add_test(units_measure_test SOURCES "${CMAKE_CURRENT_LIST_DIR}/units_measure_test.cpp" LIBS tfhostlib)
