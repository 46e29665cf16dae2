# Panels in the host stand-in: real GDI on Windows, our stand-in on Linux, and libpng for pictures where
# the build has it.
if(WIN32)
  target_link_libraries(tfhostlib PUBLIC gdi32 user32)
else()
  target_link_libraries(tfhostlib PUBLIC tfgdi)
  find_package(PNG)
  if(PNG_FOUND)
    target_link_libraries(tfhostlib PRIVATE PNG::PNG)
    target_compile_definitions(tfhostlib PRIVATE TF_HAVE_PNG)
  endif()
endif()
