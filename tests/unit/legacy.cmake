# The legacy frame: one test program per base revision, each linking that revision's library, and a test that
# loads the legacy_probe test module from its file.
set(legacy_test_sources
  legacy_block_test.cpp legacy_events_test.cpp legacy_dispatch_test.cpp legacy_pins_test.cpp
  legacy_memory_test.cpp)
foreach(revision 1 2 3)
  tf_add_test(legacy${revision}_test SOURCES ${legacy_test_sources} LIBS modframe_legacy${revision})
endforeach()

tf_add_test(legacy_probe_test SOURCES legacy_probe_test.cpp LIBS modframe_abi ${CMAKE_DL_LIBS})
add_dependencies(legacy_probe_test legacy_probe)
