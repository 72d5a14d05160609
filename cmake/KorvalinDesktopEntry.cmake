# Run by `cmake --install`: writes the menu entry with the installed program's
# path. A desktop entry's Exec line would need these characters escaped twice
# over; a prefix holding one is refused rather than written wrongly.
set(KORVALIN_PROGRAM "${CMAKE_INSTALL_PREFIX}/bin/korvalin")
if(KORVALIN_PROGRAM MATCHES "[\"`$%\n\\\\]")
  message(FATAL_ERROR "The install prefix may not hold \" ` $ \\ % or a line break: ${CMAKE_INSTALL_PREFIX}")
endif()
configure_file(${korvalin_desktop_template} ${korvalin_desktop_entry} @ONLY)
