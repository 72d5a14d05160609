# External libraries, each as one imported target. Layers link what they use.

# Standalone Asio is header-only.
add_library(kr_asio INTERFACE)
target_compile_definitions(kr_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(kr_asio INTERFACE Threads::Threads)

# FFmpeg: decoding of imported audio files and sample-rate conversion.
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswresample libavutil)

# ICU: grapheme boundaries and case mapping of station names.
pkg_check_modules(icu REQUIRED IMPORTED_TARGET icu-uc)
# ICU's formatting: dates and times in the user's locale.
pkg_check_modules(icui18n REQUIRED IMPORTED_TARGET icu-i18n)

# FFTW 3, single precision: the spectra of the library's thumbnails.
pkg_check_modules(FFTW REQUIRED IMPORTED_TARGET fftw3f)
