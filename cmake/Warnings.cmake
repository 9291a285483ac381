# Strict warnings for the project's own code only. JUCE's module sources are
# compiled inside the plug-in target too, so for that target the flags go on
# our source files rather than on the whole target.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # The fuzz build: clang's own set, without turning its other findings into errors.
    set(MK_STRICT_FLAGS -Wall -Wextra -Wnon-virtual-dtor)
else()
    set(MK_STRICT_FLAGS -Wall -Wextra -Wshadow=local -Wnon-virtual-dtor -Werror -Wno-dangling-pointer)
endif()

function(mk_strict_warnings target)
    target_compile_options(${target} PRIVATE ${MK_STRICT_FLAGS})
endfunction()

function(mk_strict_sources)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "${MK_STRICT_FLAGS}")
endfunction()
