# The build's layer check (cmake/CheckLayerIncludes.cmake) against small
# source trees of one file each: every wrong-way include fails the check,
# the includes each layer may make pass it.
#   cmake -DCHECK=CheckLayerIncludes.cmake -DWORK=scratch-folder -P layer_includes_test.cmake
cmake_minimum_required(VERSION 3.25)

# file | the include line | whether the check must refuse it
set(cases
  "platform/port_list.h|#include \"serial/port_discovery.h\"|refused"
  "platform/linux/port_list.cpp|#include \"serial/port_discovery.h\"|refused"
  "platform/waiter.h|#include <unistd.h>|refused"
  "platform/waiter.h|#include \"platform/posix/system_calls.h\"|refused"
  "serial/system_port_source.cpp|#include <termios.h>|refused"
  "firmware/image_loader.cpp|#include <QString>|refused"
  "protocol/frame.cpp|#include \"platform/posix/port_holders.h\"|refused"
  "dialog/dialog_logic.cpp|#include \"cli/console.h\"|refused"
  "base/event_log.cpp|#include \"app/log_list.h\"|refused"
  "cli/device_waiter.cpp|#include <poll.h>|refused"
  "cli/device_waiter.cpp|#include \"platform/posix/raw_line.h\"|refused"
  "cli/main.cpp|#include \"app/main_dialog.h\"|refused"
  "app/main.cpp|#include <unistd.h>|refused"
  "app/main.cpp|#include \"win/resource.h\"|refused"
  "win/main.cpp|#include \"cli/console.h\"|refused"
  "devsim/main.cpp|#include \"cli/console.h\"|refused"
  "platform/linux/port_list.cpp|#include <libudev.h>|passed"
  "platform/posix/serial_port.cpp|#include \"platform/posix/port_lock.h\"|passed"
  "platform/port_events.h|#include \"platform/waiter.h\"|passed"
  "serial/system_port_source.cpp|#include \"platform/port_list.h\"|passed"
  "protocol/upgrade_record.h|#include \"firmware/firmware_image.h\"|passed"
  "base/json_text.h|#include \"firmware/firmware_image.h\"|refused"
  "base/event_log.cpp|#include \"platform/local_time.h\"|refused"
  "firmware/firmware_catalogue.h|#include \"dialog/views.h\"|refused"
  "serial/port_discovery.h|#include \"protocol/frame.h\"|refused"
  "protocol/host_run.h|#include \"dialog/dialog_logic.h\"|refused"
  "platform/system_clock.h|#include \"base/clock.h\"|passed"
  "platform/port_list.h|#include \"firmware/firmware_image.h\"|refused"
  "protocol/host_run.h|#include \"serial/serial_link.h\"|passed"
  "dialog/dialog_logic.h|#include \"protocol/host_run.h\"|passed"
  "protocol/frame.cpp|#include <vector>|passed"
  "app/main.cpp|#include <QApplication>|passed"
  "app/main.cpp|#include \"serial/demo_device.h\"|passed"
  "cli/device_waiter.cpp|#include \"platform/win32/serial_map.h\"|refused"
  "cli/device_waiter.cpp|#include <windows.h>|refused"
  "cli/device_waiter.cpp|#include \"platform/serial_port.h\"|passed"
  "serial/serial_link.h|#include \"platform/win32/com_stream.h\"|refused"
  "cli/device_waiter.cpp|#include \"platform/win32/com_stream.h\"|refused"
  "win/com_link.h|#include \"platform/win32/com_stream.h\"|passed"
  "win/main.cpp|#include \"platform/win32/wide_text.h\"|passed"
  "devsim/runner.cpp|#include <poll.h>|refused"
  "devsim/runner.cpp|#include \"platform/posix/system_calls.h\"|refused"
  "devsim/runner.cpp|#include \"platform/pseudo_terminal.h\"|passed"
  "cli/main.cpp|#include \"kyt_version.h\"|passed")

set(failures "")
set(n 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 file)
  list(GET parts 1 line)
  list(GET parts 2 expected)
  math(EXPR n "${n} + 1")
  set(dir "${WORK}/case${n}")
  file(REMOVE_RECURSE "${dir}")
  file(WRITE "${dir}/src/${file}" "// planted\n${line}\n")
  # The same verdict whether the folder is named absolutely or relative to
  # where the check runs.
  foreach(root IN ITEMS "${dir}/src" "src" "./src/")
    execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${root} -P ${CHECK}
                    WORKING_DIRECTORY "${dir}"
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(rc EQUAL 0)
      set(got passed)
    else()
      set(got refused)
      # The refusal names the file, so that the developer finds it.
      if(NOT err MATCHES "${file}")
        string(APPEND failures "  ${file} (ROOT ${root}): ${line}: refused without naming the file:\n${err}\n")
      endif()
    endif()
    if(NOT got STREQUAL expected)
      string(APPEND failures "  ${file} (ROOT ${root}): ${line}: ${got}, expected ${expected}\n")
    endif()
  endforeach()
endforeach()

# A folder that is not there holds nothing to check: refused, not passed.
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK}/no-such-folder -P ${CHECK}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT err MATCHES "no-such-folder")
  string(APPEND failures "  a missing ROOT: status ${rc}, expected a refusal naming it:\n${err}\n")
endif()
file(REMOVE_RECURSE "${WORK}")
if(failures)
  message(FATAL_ERROR "The layer check judged wrongly:\n${failures}")
endif()
message(STATUS "${n} cases judged as expected")
