# The Windows installer beside the ZIP: CPack's External generator stages the same tree as for the
# ZIP and hands it to build_msi.cmake, which packs it into kelvora-VERSION-windows-x64.msi.
# Included by packaging/CMakeLists.txt after the ZIP's settings, before CPack.

# The one upgrade code of every Kelvora installer, ever: Windows Installer finds earlier versions
# by it. Never change it.
set(KELVORA_UPGRADE_CODE 3B9A565F-1F94-4C11-BC5C-C6BBC099A41B CACHE INTERNAL "")

list(APPEND CPACK_GENERATOR External)
set(CPACK_EXTERNAL_ENABLE_STAGING ON)
set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/build_msi.cmake)
set(CPACK_KELVORA_UPGRADE_CODE ${KELVORA_UPGRADE_CODE})
