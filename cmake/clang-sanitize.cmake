# The sanitizer build: x86-64 with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and the libFuzzer harnesses.
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(QUORVEX_SANITIZE ON CACHE BOOL "" FORCE)
