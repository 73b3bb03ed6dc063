# Builds the Windows installer from an installed tree (the programs, iowkit.dll, README.txt and
# LICENSE.txt in one folder) with wixl and msibuild (Debian packages wixl and msitools):
#
#   cmake -DFILES=folder -DVERSION=1.0 -DUPGRADE_CODE=guid -DOUTPUT=file.msi [-DSUMMARY=text]
#         -P build_msi.cmake
#
# CPack's External generator runs it as its package script (msi.cmake), on the tree it staged for
# the package and stripped; it then takes its inputs from CPack's variables.
#
# wixl writes most of the package from kelvora.wxs. What it cannot express is put in afterwards
# from tables/ with msibuild, which imports whole tables (*.idt) and rows added to the tables wixl
# wrote (*.rows):
# - Condition.idt: the autostart feature is installed when KELVORA_START_AT_LOGIN is set (wixl
#   knows no Condition in a Feature). InstallExecuteSequence.rows sets it when AUTOSTART=1, or when
#   an earlier version started at login and AUTOSTART is not 0. It is set only in the execution,
#   after the dialog: wine runs the dialog's sequence and the execution in one process, where a
#   level raised before the dialog would stay raised whatever the dialog chose.
# - Upgrade.idt: the upgrade rows, with this version itself among those replaced (wixl drops
#   IncludeMaximum, and another build of the same version would be installed beside it).
# - Dialog, Control, ControlEvent, CheckBox, TextStyle and InstallUISequence.rows: the dialog that
#   offers starting at login, its check box set as the execution would decide, and the dialog at
#   the end (wixl builds no user interface). CustomAction.rows: the two actions that set a
#   property each, which wixl would place at the sequences' end.
# - AUTOSTART joins SecureCustomProperties, so that the choice reaches the elevated part of the
#   installation (wixl has no Secure property).
# wixl says so on standard error when it ignores an attribute or element, so any word from it
# fails the build instead of leaving something out unnoticed.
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
# Fails the build with what a tool said, and leaves no half-made package.
function(fail_with what result said)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "${what} (${result}):\n${said}")
endfunction()

execute_process(
  COMMAND ${WIXL_PROGRAM} --arch x64 -D Files=. -D Icon=${icon} -D Version=${VERSION}
          -D UpgradeCode=${UPGRADE_CODE} -D Summary=${SUMMARY} -o ${OUTPUT} ${here}/kelvora.wxs
  WORKING_DIRECTORY ${FILES} RESULT_VARIABLE result ERROR_VARIABLE said)
if(NOT result EQUAL 0 OR said)
  fail_with("wixl failed" "${result}" "${said}")
endif()

# Exports a table wixl wrote into the variable named by result_variable.
function(export_table name result_variable)
  execute_process(COMMAND ${MSIINFO_PROGRAM} export ${OUTPUT} ${name}
                  RESULT_VARIABLE result OUTPUT_VARIABLE table ERROR_VARIABLE said)
  if(NOT result EQUAL 0)
    fail_with("msiinfo could not export the ${name} table" "${result}" "${said}")
  endif()
  set(${result_variable} "${table}" PARENT_SCOPE)
endfunction()

# What the files in tables/ say with @VERSION@, @UPGRADE_CODE@ and @START_AT_LOGIN@.
set(START_AT_LOGIN [[AUTOSTART=1 OR (KELVORA_AUTOSTART_BEFORE AND NOT AUTOSTART="0")]])
file(GLOB tables ${here}/tables/*.idt)
foreach(table IN LISTS tables)
  get_filename_component(name ${table} NAME)
  configure_file(${table} ${work}/${name} @ONLY)
endforeach()
file(GLOB additions ${here}/tables/*.rows)
foreach(rows IN LISTS additions)
  get_filename_component(name ${rows} NAME_WE)
  export_table(${name} table)
  configure_file(${rows} ${work}/${name}.rows @ONLY)
  file(READ ${work}/${name}.rows added)
  string(REPLACE "\n" "\r\n" added "${added}")
  file(WRITE ${work}/${name}.idt "${table}${added}")
endforeach()

export_table(Property table)
string(REGEX REPLACE "\nSecureCustomProperties\t([^\r\n]*)"
       "\nSecureCustomProperties\t\\1;AUTOSTART" secured "${table}")
if(secured STREQUAL table)
  fail_with("no SecureCustomProperties in the Property table wixl wrote" 0 "${table}")
endif()
file(WRITE ${work}/Property.idt "${secured}")

file(GLOB tables ${work}/*.idt)
foreach(table IN LISTS tables)
  execute_process(COMMAND ${MSIBUILD_PROGRAM} ${OUTPUT} -i ${table}
                  RESULT_VARIABLE result OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(NOT result EQUAL 0)
    fail_with("msibuild could not import ${table}" "${result}" "${said}")
  endif()
endforeach()
file(REMOVE_RECURSE ${work})

# For CPack, which copies it beside the ZIP (and with it the generator's own description of the
# staged tree, kelvora-VERSION-windows-x64.json).
set(CPACK_EXTERNAL_BUILT_PACKAGES ${OUTPUT})
