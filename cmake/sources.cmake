# The sources of the program's library by room, named one by one, for the program's build and the
# fuzz targets' (fuzz/CMakeLists.txt). Paths are relative to the project's root.
set(VELMORA_GENERATOR_SOURCES
  generator/call_details.cpp
  generator/credentials.cpp
  generator/csv_batch.cpp
  generator/csv_rows.cpp
  generator/dial_script.cpp
  generator/driver.cpp
  generator/failure_cause.cpp)
set(VELMORA_TEXTIO_SOURCES
  textio/channels.cpp
  textio/console.cpp
  textio/conversions.cpp
  textio/decimal_value.cpp
  textio/dos_files.cpp
  textio/failure.cpp
  textio/field_entry.cpp
  textio/line_editor.cpp
  textio/messages.cpp
  textio/process.cpp
  textio/text.cpp)
# What does not depend on the host: the screen glyphs, the terminal's key decoding and screen
# model, and the Windows console's key decoding and error mapping. Built, and tested, everywhere.
set(VELMORA_HOST_FREE_PLATFORM_SOURCES
  platform/glyphs.cpp
  platform/terminal/terminal_keys.cpp
  platform/terminal/terminal_screen.cpp
  platform/windows/windows_console.cpp
  platform/windows/windows_errors.cpp
  platform/windows/windows_keys.cpp)
set(VELMORA_LINUX_SOURCES
  platform/linux/linux_break.cpp
  platform/linux/linux_calls.cpp
  platform/linux/linux_files.cpp
  platform/linux/linux_keyboard.cpp
  platform/linux/linux_platform.cpp
  platform/linux/linux_process.cpp
  platform/linux/linux_screen.cpp
  platform/linux/linux_streams.cpp)
set(VELMORA_WINDOWS_SOURCES
  platform/windows/windows_platform.cpp)
