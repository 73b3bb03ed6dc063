# Builds the Windows installer from an installed tree (the programs, iowkit.dll, README.txt and
# LICENSE.txt in one folder) with wixl and msibuild (Debian packages wixl and msitools):
#
#   cmake -DFILES=folder -DVERSION=1.0 -DUPGRADE_CODE=guid -DOUTPUT=file.msi [-DSUMMARY=text]
#         -P build_msi.cmake
#
# CPack's External generator runs it as its package script (msi.cmake), on the tree it staged for
# the package and stripped; it then takes its inputs from CPack's variables.
#
# wixl writes most of the package from kelvora.wxs but cannot express three things, which are
# put in afterwards: msibuild imports the condition that installs the autostart feature when
# AUTOSTART=1 (condition.idt; wixl knows no Condition in a Feature) and upgrade rows that include
# this version itself (upgrade.idt.in; wixl drops IncludeMaximum, so another build of the same
# version would be installed beside it), and AUTOSTART joins SecureCustomProperties, so that the
# choice reaches the elevated part of the installation (wixl has no Secure property). wixl says so
# on standard error when it ignores an attribute or element, so any word from it fails the build
# instead of leaving something out unnoticed.
cmake_minimum_required(VERSION 3.25)

if(CPACK_TEMPORARY_DIRECTORY)
  set(FILES ${CPACK_TEMPORARY_DIRECTORY})
  set(VERSION ${CPACK_PACKAGE_VERSION})
  set(UPGRADE_CODE ${CPACK_KELVORA_UPGRADE_CODE})
  set(SUMMARY "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}")
  set(OUTPUT ${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.msi)
endif()
foreach(input FILES VERSION UPGRADE_CODE OUTPUT)
  if(NOT ${input})
    message(FATAL_ERROR "build_msi.cmake: ${input} is not set")
  endif()
endforeach()
if(NOT SUMMARY)
  set(SUMMARY Kelvora)
endif()

foreach(tool wixl msibuild msiinfo)
  string(TOUPPER ${tool} variable)
  find_program(${variable}_PROGRAM ${tool})
  if(NOT ${variable}_PROGRAM)
    message(FATAL_ERROR "${tool} not found: the Windows installer is built with it "
                        "(Debian packages wixl and msitools)")
  endif()
endforeach()

set(here ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(FILES ${FILES} ABSOLUTE)
get_filename_component(OUTPUT ${OUTPUT} ABSOLUTE)
set(work ${OUTPUT}.tables)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})

# wixl takes no absolute source paths: it runs in the tree, and the icon is named from there.
file(RELATIVE_PATH icon ${FILES} ${here}/../../icons/kelvora.ico)
execute_process(
  COMMAND ${WIXL_PROGRAM} --arch x64 -D Files=. -D Icon=${icon} -D Version=${VERSION}
          -D UpgradeCode=${UPGRADE_CODE} -D Summary=${SUMMARY} -o ${OUTPUT} ${here}/kelvora.wxs
  WORKING_DIRECTORY ${FILES} RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR errors)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "wixl failed (${result}):\n${errors}")
endif()

configure_file(${here}/upgrade.idt.in ${work}/Upgrade.idt @ONLY)
configure_file(${here}/condition.idt ${work}/Condition.idt COPYONLY)
execute_process(COMMAND ${MSIINFO_PROGRAM} export ${OUTPUT} Property
                RESULT_VARIABLE result OUTPUT_VARIABLE table ERROR_VARIABLE said)
string(REGEX REPLACE "\nSecureCustomProperties\t([^\r\n]*)"
       "\nSecureCustomProperties\t\\1;AUTOSTART" secured "${table}")
if(NOT result EQUAL 0 OR secured STREQUAL table)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "no SecureCustomProperties in the Property table wixl wrote (${result}):\n"
                      "${said}${table}")
endif()
file(WRITE ${work}/Property.idt "${secured}")
foreach(table Upgrade Condition Property)
  execute_process(COMMAND ${MSIBUILD_PROGRAM} ${OUTPUT} -i ${work}/${table}.idt
                  RESULT_VARIABLE result OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(NOT result EQUAL 0)
    file(REMOVE ${OUTPUT})
    message(FATAL_ERROR "msibuild could not import the ${table} table (${result}):\n${said}")
  endif()
endforeach()
file(REMOVE_RECURSE ${work})

# For CPack, which copies it beside the ZIP (and with it the generator's own description of the
# staged tree, kelvora-VERSION-windows-x64.json).
set(CPACK_EXTERNAL_BUILT_PACKAGES ${OUTPUT})
