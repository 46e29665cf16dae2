# The current frame through a scripted host, once per interface revision.
foreach(revision 2050 2120 2230)
  tf_add_test(frame_test_${revision} SOURCES "${CMAKE_CURRENT_LIST_DIR}/frame_test.cpp" LIBS modframe_${revision})
endforeach()

# Death tests need a process that can re-run itself; they run on the native target.
if(NOT WIN32)
  tf_add_test(frame_checks_test SOURCES "${CMAKE_CURRENT_LIST_DIR}/frame_checks_test.cpp" LIBS modframe_2120_checked)
endif()
