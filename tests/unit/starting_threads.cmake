# Windows test programs wait at exit for threads still starting: the wait itself, on the win32 build.
if(WIN32)
  tf_add_test(starting_threads_test SOURCES "${CMAKE_CURRENT_LIST_DIR}/starting_threads_test.cpp")
endif()
