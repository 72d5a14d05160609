# External libraries, each as one imported target. Layers link what they use.

# Standalone Asio is header-only.
add_library(kr_asio INTERFACE)
target_compile_definitions(kr_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(kr_asio INTERFACE Threads::Threads)

# FFmpeg: decoding of imported audio files and sample-rate conversion.
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswresample libavutil)

# ICU: grapheme boundaries and case mapping of station names; collation of
# plug-in names; dates and times in the user's locale.
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)

# FFTW 3, single precision: the spectra of the library's thumbnails.
pkg_check_modules(FFTW REQUIRED IMPORTED_TARGET fftw3f)

# libcurl: the relay's HTTP posts and its URL parser.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)

# Audio devices and streams (PulseAudio, ALSA).
pkg_check_modules(RTAUDIO REQUIRED IMPORTED_TARGET rtaudio)

# SDL2's joystick API (no video): game pads and joysticks.
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)

# MIDI ports of the ALSA sequencer.
pkg_check_modules(RTMIDI REQUIRED IMPORTED_TARGET rtmidi)

# JACK clients, ports and server notifications: the JACK backend.
pkg_check_modules(JACK REQUIRED IMPORTED_TARGET jack)

# Avahi client: Bonjour advertising, browsing and resolving over D-Bus.
pkg_check_modules(AVAHI REQUIRED IMPORTED_TARGET avahi-client)

# lilv: discovery and hosting of LV2 plug-ins (the plug-in slots' units).
pkg_check_modules(LILV REQUIRED IMPORTED_TARGET lilv-0)
# Xlib: the size of an LV2 plug-in's X11 editor window.
find_package(X11 REQUIRED)

# Qt 6: windows, painting, events, the main loop and the file panels.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets)

# xkbcommon: the characters a key gives with no modifier, in the active layout
# (on X11 the server's keymap through xkbcommon-x11).
pkg_check_modules(XKBCOMMON REQUIRED IMPORTED_TARGET xkbcommon xkbcommon-x11)
