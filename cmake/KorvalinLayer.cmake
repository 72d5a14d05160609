# korvalin_layer(NAME [QT] [DEPS targets...])
# Builds src/NAME/*.cpp|*.c into the static library kr_NAME; a folder inside a
# layer ("Views/Mixer") is the library kr_ViewsMixer. A layer with no
# sources yet is an interface library, so dependents can link it already.
# QT links Qt Widgets; plain C++ headers the Qt layers include may use "slots",
# "signals" or "emit" as names, so Qt's keywords are off there.
function(korvalin_layer folder)
  cmake_parse_arguments(L "QT" "" "DEPS" ${ARGN})
  string(REPLACE "/" "" name ${folder})
  if(L_QT)
    list(APPEND L_DEPS Qt6::Widgets)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp
       ${PROJECT_SOURCE_DIR}/src/${folder}/*.c)
  # A program's entry belongs to its executable, never to a layer.
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(sources)
    add_library(kr_${name} STATIC ${sources})
    target_include_directories(kr_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(kr_${name} PUBLIC ${L_DEPS})
    if(L_QT)
      target_compile_definitions(kr_${name} PUBLIC QT_NO_KEYWORDS)
    endif()
  else()
    add_library(kr_${name} INTERFACE)
    target_include_directories(kr_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(kr_${name} INTERFACE ${L_DEPS})
    if(L_QT)
      target_compile_definitions(kr_${name} INTERFACE QT_NO_KEYWORDS)
    endif()
  endif()
endfunction()

# korvalin_layer_tests(FOLDER [DEPS targets...] [TIMEOUT seconds])
# Unit tests: tests/FOLDER/*.cpp and those of each folder the layer has in src
# (tests/Views/Mixer/ beside src/Views/Mixer/) -> test_NAME, NAME being FOLDER
# without slashes (Platform/Qt: test_PlatformQt). A folder whose tests are a
# binary of their own, declared before (korvalin_layer_tests(Platform/Qt)), is
# left to it. Integration tests (a real JACK server, real plug-ins):
# tests/FOLDER/integration/ and its folders alike -> test_NAME_integration,
# labelled "integration".
function(korvalin_layer_tests folder)
  # TIMEOUT: seconds a unit test of the layer may take before it counts as hung.
  cmake_parse_arguments(T "" "TIMEOUT" "DEPS" ${ARGN})
  string(REPLACE "/" "" name ${folder})
  set(tests ${PROJECT_SOURCE_DIR}/tests/${folder})
  set(unit_globs ${tests}/*.cpp)
  set(integ_globs ${tests}/integration/*.cpp)
  file(GLOB subs RELATIVE ${PROJECT_SOURCE_DIR}/src/${folder} ${PROJECT_SOURCE_DIR}/src/${folder}/*)
  foreach(sub IN LISTS subs)
    if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/src/${folder}/${sub} AND NOT TARGET test_${name}${sub})
      list(APPEND unit_globs ${tests}/${sub}/*.cpp)
      list(APPEND integ_globs ${tests}/integration/${sub}/*.cpp)
    endif()
  endforeach()
  file(GLOB unit CONFIGURE_DEPENDS ${unit_globs})
  file(GLOB integ CONFIGURE_DEPENDS ${integ_globs})
  if(unit)
    add_executable(test_${name} ${unit})
    target_link_libraries(test_${name} PRIVATE kr_${name} kr_testsupport ${T_DEPS} GTest::gmock_main)
    set(properties LABELS unit)
    if(T_TIMEOUT)
      list(APPEND properties TIMEOUT ${T_TIMEOUT})
    endif()
    # Listing a ThreadSanitizer binary's tests on a busy machine took longer than
    # CMake's default 5 s, which fails the whole run.
    gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                         PROPERTIES ${properties})
  endif()
  if(integ)
    add_executable(test_${name}_integration ${integ})
    target_link_libraries(test_${name}_integration PRIVATE kr_${name} kr_testsupport ${T_DEPS} GTest::gmock_main)
    # One at a time: tests of one shared server see each other's clients.
    gtest_discover_tests(test_${name}_integration DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                         PROPERTIES LABELS integration RUN_SERIAL TRUE)
  endif()
endfunction()
