# The legacy frame, in one library per base revision: each legacy deliverable links the revision it is built
# on (tf_add_module REVISION legacy1, legacy2 or legacy3) and sees it in TF_LEGACY_REVISION.
foreach(revision 1 2 3)
  add_library(modframe_legacy${revision} STATIC
    ${modframe_common_sources} src/legacy_base.cpp src/legacy_pins.cpp src/legacy_queue.cpp)
  target_include_directories(modframe_legacy${revision} PUBLIC "$<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>")
  target_compile_definitions(modframe_legacy${revision} PUBLIC TF_LEGACY_REVISION=${revision})
  target_compile_options(modframe_legacy${revision} PRIVATE ${TF_MODULE_COMPILE_OPTIONS})
endforeach()
