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
