# The fuzz targets and what they share, for the libFuzzer build (fuzz/CMakeLists.txt) and the
# replay test (tests/CMakeLists.txt). Paths are relative to the repository root.
set(TROB_FUZZ_TARGETS startup params c_api expression options unpack)

# Every target's entry function, and the harness the host-running ones share.
set(TROB_FUZZ_SOURCES
    fuzz/fuzz_host.cpp fuzz/service_input.cpp fuzz/startup_fuzz.cpp fuzz/params_fuzz.cpp
    fuzz/c_api_fuzz.cpp fuzz/expression_fuzz.cpp fuzz/options_fuzz.cpp)

# The host's calls that reach the outside world go to fuzz_host's wrappers: open(), sleeping,
# the time of day, the keyboard and the allocation service; the parameter reader's reach and
# the unpacked sizes are bounded (fuzz/fuzz_host.cpp). For the targets that link fuzz_host.
set(TROB_FUZZ_LINK_OPTIONS
    -Wl,--wrap=open,--wrap=open64
    -Wl,--wrap=_Z8sleep_msj,--wrap=_Z11time_of_dayv
    -Wl,--wrap=_Z13poll_key_bytev,--wrap=_Z16key_byte_waitingv
    -Wl,--wrap=_Z9app_allocj,--wrap=_Z14app_region_endj,--wrap=_Z13unpack_packedPKhPhm)
