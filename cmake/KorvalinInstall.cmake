# Installed like a desktop program: the executable in <prefix>/bin, what it
# brings in <prefix>/share/korvalin (the program looks there when it runs from a
# bin folder), its menu entry and icon where desktops look for them. The layout
# is fixed, as the program finds its resources by it.

# The menu entry names the installed program by its full path, so that it
# starts whether or not <prefix>/bin is on the desktop's PATH; the prefix is
# known only when installing. Written first: a prefix it refuses installs nothing.
set(desktop_entry ${PROJECT_BINARY_DIR}/korvalin.desktop)
install(CODE "set(korvalin_desktop_template \"${PROJECT_SOURCE_DIR}/desktop/korvalin.desktop.in\")
              set(korvalin_desktop_entry \"${desktop_entry}\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/KorvalinDesktopEntry.cmake)

install(TARGETS korvalin RUNTIME DESTINATION bin)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/
                  ${PROJECT_SOURCE_DIR}/KorvalinDesktopKit/${desktop_kit_bundle}
        DESTINATION share/korvalin)
install(FILES ${desktop_entry} DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/desktop/korvalin.svg DESTINATION share/icons/hicolor/scalable/apps)
