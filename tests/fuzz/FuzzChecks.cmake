# The fuzz targets' checks, compiled once into a library that every fuzz
# target links and the normal tests link to run the committed corpora and
# regression inputs through the same checks. Included once the plug-in's
# target exists.
add_library(mk_fuzz_checks STATIC ${CMAKE_CURRENT_LIST_DIR}/FuzzChecks.cpp)
mk_strict_sources(${CMAKE_CURRENT_LIST_DIR}/FuzzChecks.cpp)
target_include_directories(mk_fuzz_checks PUBLIC
    ${CMAKE_CURRENT_LIST_DIR}
    ${CMAKE_CURRENT_LIST_DIR}/../support
    $<TARGET_PROPERTY:MotifKeeper,INCLUDE_DIRECTORIES>)
target_compile_definitions(mk_fuzz_checks PUBLIC $<TARGET_PROPERTY:MotifKeeper,COMPILE_DEFINITIONS>)
target_link_libraries(mk_fuzz_checks PUBLIC MotifKeeper)
