# Panel graphics: the panel frame, the editable curve, the GDI calls on each target (our stand-in on Linux,
# real GDI on Windows) and a panel module painted through the binary interface.
if(WIN32)
  set(tf_gui_gdi_libs gdi32 user32)
else()
  set(tf_gui_gdi_libs tfgdi)
endif()

tf_add_test(gui_frame_test
  SOURCES gui_base_test.cpp curve_text_test.cpp curve_panel_test.cpp curve_table_test.cpp
  LIBS modframe_2230 ${tf_gui_gdi_libs})

# The same drawing calls on both targets, compared with GDI's rules: real GDI under Wine, the stand-in here.
tf_add_test(gdi_pixels_test SOURCES gdi_pixels_test.cpp LIBS tfhostlib modframe_abi ${tf_gui_gdi_libs})
target_include_directories(gdi_pixels_test PRIVATE "${PROJECT_SOURCE_DIR}/tf_sdk2/include")

# A panel module loaded from its file, painted, dragged and followed by its processing object.
tf_add_test(panel_probe_test SOURCES panel_probe_test.cpp LIBS tfhostlib ${tf_gui_gdi_libs})
target_include_directories(panel_probe_test PRIVATE "${PROJECT_SOURCE_DIR}/tf_sdk2/include")
add_dependencies(panel_probe_test panel_probe)
if(NOT WIN32)
  find_package(PNG)
  if(PNG_FOUND)
    target_compile_definitions(panel_probe_test PRIVATE TF_HAVE_PNG_TEST)
  endif()
endif()
