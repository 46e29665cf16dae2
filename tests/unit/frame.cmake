# The current frame through a scripted host, once per interface revision.
foreach(revision 2050 2120 2230)
  tf_add_test(frame_test_${revision} SOURCES "${CMAKE_CURRENT_LIST_DIR}/frame_test.cpp" LIBS modframe_${revision})
endforeach()
