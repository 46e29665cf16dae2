# The current frame through a scripted host, once per interface revision.
foreach(revision 2050 2120 2230)
  tf_add_test(frame_test_${revision} SOURCES "${CMAKE_CURRENT_LIST_DIR}/frame_test.cpp" LIBS modframe_${revision})
endforeach()

# Death tests need a process that can re-run itself; they run on the native target.
if(NOT WIN32)
  tf_add_test(frame_checks_test SOURCES "${CMAKE_CURRENT_LIST_DIR}/frame_checks_test.cpp" LIBS modframe_2120_checked)
endif()

# The guide's worked example against the module it shows: a check of the source tree, run with the native
# build.
if(NOT WIN32)
  tf_add_test(guide_example_test SOURCES "${CMAKE_CURRENT_LIST_DIR}/guide_example_test.cpp")
  target_compile_definitions(guide_example_test PRIVATE TF_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
endif()
