# The libraries the product links: tagstage::sqlite, tagstage::openssl and
# tagstage::zlib. Each takes the form the program being linked asks for: a
# program with the property TAGSTAGE_STATIC_RUNTIME (the device's program,
# enrol/Tagstage) carries SQLite, OpenSSL and zlib in itself, and the C++
# runtime too (tagstage_static_runtime), so that at each start the loader
# maps and relocates the C library alone: the shared libraries' relocations
# and symbol look-ups were about a third of a start that does nothing. Every
# other program (tests, tools, benchmarks) loads them as shared libraries, as
# does every program of a sanitizer or fuzz build, and every program where a
# static form is not installed.
set(TAGSTAGE_STATIC_RUNTIME_FOUND OFF)
if(NOT TAGSTAGE_SANITIZE AND NOT TAGSTAGE_FUZZ AND NOT TAGSTAGE_TSAN)
    find_library(TAGSTAGE_SQLITE_STATIC NAMES libsqlite3.a)
    find_library(TAGSTAGE_SSL_STATIC NAMES libssl.a)
    find_library(TAGSTAGE_CRYPTO_STATIC NAMES libcrypto.a)
    find_library(TAGSTAGE_ZLIB_STATIC NAMES libz.a)
    if(TAGSTAGE_SQLITE_STATIC AND TAGSTAGE_SSL_STATIC AND TAGSTAGE_CRYPTO_STATIC
       AND TAGSTAGE_ZLIB_STATIC)
        set(TAGSTAGE_STATIC_RUNTIME_FOUND ON)
    endif()
endif()

# name: the INTERFACE target; shared: the shared forms; static: the archives.
function(tagstage_runtime_library name shared static)
    add_library(${name} INTERFACE)
    if(NOT TAGSTAGE_STATIC_RUNTIME_FOUND)
        target_link_libraries(${name} INTERFACE ${shared})
        return()
    endif()
    # Evaluated for the program being linked: its property picks the form.
    set(wanted "$<BOOL:$<TARGET_PROPERTY:TAGSTAGE_STATIC_RUNTIME>>")
    foreach(lib ${shared})
        target_link_libraries(${name} INTERFACE "$<$<NOT:${wanted}>:${lib}>")
    endforeach()
    foreach(lib ${static})
        target_link_libraries(${name} INTERFACE "$<${wanted}:${lib}>")
    endforeach()
    # The headers are the shared forms' in either case.
    foreach(lib ${shared})
        target_include_directories(${name} INTERFACE
            $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
    endforeach()
endfunction()

tagstage_runtime_library(tagstage_sqlite SQLite::SQLite3 "${TAGSTAGE_SQLITE_STATIC}")
tagstage_runtime_library(tagstage_openssl "OpenSSL::SSL;OpenSSL::Crypto"
    "${TAGSTAGE_SSL_STATIC};${TAGSTAGE_CRYPTO_STATIC}")
tagstage_runtime_library(tagstage_zlib ZLIB::ZLIB "${TAGSTAGE_ZLIB_STATIC}")
add_library(tagstage::sqlite ALIAS tagstage_sqlite)
add_library(tagstage::openssl ALIAS tagstage_openssl)
add_library(tagstage::zlib ALIAS tagstage_zlib)

# Makes program carry the product's libraries and the C++ runtime in itself.
function(tagstage_static_runtime program)
    if(TAGSTAGE_STATIC_RUNTIME_FOUND)
        set_property(TARGET ${program} PROPERTY TAGSTAGE_STATIC_RUNTIME ON)
        target_link_options(${program} PRIVATE -static-libstdc++ -static-libgcc)
    endif()
endfunction()
