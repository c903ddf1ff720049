# tagstage_resource_library(NAME RC <script> OUTPUT <dll>
#                           [DEPENDS files...] [INCLUDE dir] [LAST_NUL_UNCOUNTED])
# Builds a resource-only Windows CE library for ARM with the LLVM tools:
# llvm-rc (string tables NUL-terminated), clang for the entry point, lld-link,
# then the fix-up that makes it a Windows CE 5.0 GUI module for ARM (machine
# 0x1C0) with an A32 entry point.
find_program(TAGSTAGE_LLVM_RC NAMES llvm-rc-14 llvm-rc REQUIRED)
find_program(TAGSTAGE_CLANG_ARM NAMES clang-14 clang REQUIRED)
find_program(TAGSTAGE_LLD_LINK NAMES lld-link-14 lld-link REQUIRED)

set(TAGSTAGE_BRAND_DIR ${CMAKE_CURRENT_LIST_DIR})

function(tagstage_resource_library name)
    cmake_parse_arguments(RL "LAST_NUL_UNCOUNTED" "RC;OUTPUT;INCLUDE" "DEPENDS" ${ARGN})
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}.build)
    set(res ${work}/${name}.res)
    set(obj ${work}/dll_entry.obj)
    set(inc)
    if(RL_INCLUDE)
        set(inc /I ${RL_INCLUDE})
    endif()
    set(fixres)
    if(RL_LAST_NUL_UNCOUNTED)
        set(fixres COMMAND ${TAGSTAGE_PYTHON} ${TAGSTAGE_BRAND_DIR}/pe_fixup.py res-strings ${res})
    endif()
    # llvm-rc reads a leading "/" as an option switch, so an absolute script
    # path such as /data/... or /ci/... would be taken for /d or /c: give it
    # the script's bare name from the script's own folder.
    get_filename_component(rcdir ${RL_RC} DIRECTORY)
    get_filename_component(rcname ${RL_RC} NAME)
    add_custom_command(OUTPUT ${res}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${work}
        COMMAND ${TAGSTAGE_LLVM_RC} /no-preprocess /n /l 0x409 ${inc} /fo ${res} ${rcname}
        ${fixres}
        WORKING_DIRECTORY ${rcdir}
        DEPENDS ${RL_RC} ${RL_DEPENDS} ${TAGSTAGE_BRAND_DIR}/pe_fixup.py
        COMMENT "Compiling resources of ${name}")
    add_custom_command(OUTPUT ${obj}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${work}
        COMMAND ${TAGSTAGE_CLANG_ARM} --target=thumbv7-windows-msvc -O2 -ffreestanding
                -fno-stack-protector -c ${TAGSTAGE_BRAND_DIR}/dll_entry.c -o ${obj}
        DEPENDS ${TAGSTAGE_BRAND_DIR}/dll_entry.c
        COMMENT "Compiling the entry point of ${name}")
    get_filename_component(outdir ${RL_OUTPUT} DIRECTORY)
    add_custom_command(OUTPUT ${RL_OUTPUT}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${outdir}
        COMMAND ${TAGSTAGE_LLD_LINK} /nologo /dll /machine:arm /entry:DllEntry /nodefaultlib
                /subsystem:windows,5.0 /nxcompat:no /brepro
                /out:${RL_OUTPUT} ${obj} ${res}
        COMMAND ${TAGSTAGE_PYTHON} ${TAGSTAGE_BRAND_DIR}/pe_fixup.py ce-gui ${RL_OUTPUT}
        DEPENDS ${obj} ${res} ${TAGSTAGE_BRAND_DIR}/pe_fixup.py
        COMMENT "Linking ${name}")
    add_custom_target(${name} ALL DEPENDS ${RL_OUTPUT})
endfunction()
