# Install-time step: writes the desktop entry for the prefix being installed to and installs it.
# In: SK_BINDIR, SK_APPLICATIONS_DIR (relative to the prefix, or absolute), SK_DESKTOP_IN,
# SK_DESKTOP_OUT, and CMAKE_INSTALL_PREFIX as this install has it.
#
# The menu starts the executable by its full path, whether or not the prefix's bin folder is on
# the desktop session's PATH.
if(IS_ABSOLUTE "${SK_BINDIR}")
  set(_sk_exe "${SK_BINDIR}/skelmont-launcher")
else()
  set(_sk_exe "${CMAKE_INSTALL_PREFIX}/${SK_BINDIR}/skelmont-launcher")
endif()
if(NOT IS_ABSOLUTE "${SK_APPLICATIONS_DIR}")
  set(SK_APPLICATIONS_DIR "${CMAKE_INSTALL_PREFIX}/${SK_APPLICATIONS_DIR}")
endif()

# Exec is a command line: a path with a reserved character (a blank, a quote, a shell character)
# is quoted, with " ` $ \ escaped inside the quotes; % is always doubled. TryExec is a plain value.
# Both are then string values, where a backslash is written twice.
set(_sk_exec "${_sk_exe}")
if(_sk_exec MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" _sk_exec "${_sk_exec}")
  set(_sk_exec "\"${_sk_exec}\"")
endif()
string(REPLACE "%" "%%" _sk_exec "${_sk_exec}")
string(REPLACE "\\" "\\\\" SK_EXEC "${_sk_exec}")
string(REPLACE "\\" "\\\\" SK_TRYEXEC "${_sk_exe}")

configure_file("${SK_DESKTOP_IN}" "${SK_DESKTOP_OUT}" @ONLY)
file(INSTALL DESTINATION "${SK_APPLICATIONS_DIR}" TYPE FILE FILES "${SK_DESKTOP_OUT}")
