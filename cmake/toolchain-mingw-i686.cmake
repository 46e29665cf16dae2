# 32-bit Windows through Debian's mingw-w64 (posix thread model, which GoogleTest needs).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# CMake packages are searched outside the mingw root too, so that an installed Tonfield SDK is found through
# CMAKE_PREFIX_PATH: one prefix holds both targets, and the SDK's package picks the win32 libraries itself.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# Float arithmetic must round as on x86-64, so both targets give bit-identical audio.
# No identical code folding: GCC folds functions of equal bodies across calling conventions, so an empty
# static entry (cdecl, the caller pops) became an alias of an empty two-argument member (thiscall, `ret $8`),
# and every call through the entry broke the caller's stack.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -fno-ipa-icf")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -fno-ipa-icf")
# Executables and libraries carry their C and C++ runtimes: a host needs no extra DLL.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
