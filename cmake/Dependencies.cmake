# External libraries, each as one imported target. Layers link what they use.

# Standalone Asio is header-only.
add_library(kr_asio INTERFACE)
target_compile_definitions(kr_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(kr_asio INTERFACE Threads::Threads)

# Audio devices and streams (JACK, PulseAudio, ALSA).
pkg_check_modules(RTAUDIO REQUIRED IMPORTED_TARGET rtaudio)
