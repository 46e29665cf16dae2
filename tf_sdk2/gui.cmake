# The panel graphics frame, part of revision 2230 (the revision of the panel modules): TFGUI_base, the
# editable curve, and the curve table of the processing side. A deliverable that makes a panel links GDI
# through tf_add_module(... PANEL ...); without it, only the processing side's part is pulled in.
target_sources(modframe_2230 PRIVATE src/text.cpp src/gui_base.cpp src/curve.cpp src/curve_table.cpp
                                     src/curve_panel.cpp)
if(NOT WIN32)
  # The GDI stand-in's header, for compiling panel code on Linux.
  target_include_directories(modframe_2230 PUBLIC "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/gdi/include>")
endif()
