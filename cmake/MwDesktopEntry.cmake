# mw_desktop_exec(<out var> <program path>)
# The program as a desktop entry's Exec value begins: in double quotes, with `"`, backquote, `$`
# and `\` escaped, when it holds a reserved character; every "%" doubled; then the key file's own
# escapes (a backslash doubled, a line break as "\n"). GLib looks for the program before it undoes "%%", so a path with
# "%" is started through env.
function(mw_desktop_exec out program)
  set(p "${program}")
  if(p MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
    string(REPLACE "\\" "\\\\" p "${p}")
    string(REPLACE "\"" "\\\"" p "${p}")
    string(REPLACE "`" "\\`" p "${p}")
    string(REPLACE "$" "\\$" p "${p}")
    set(p "\"${p}\"")
  endif()
  if(p MATCHES "%")
    string(REPLACE "%" "%%" p "${p}")
    set(p "/usr/bin/env ${p}")
  endif()
  string(REPLACE "\\" "\\\\" p "${p}")
  string(REPLACE "\n" "\\n" p "${p}")
  set(${out} "${p}" PARENT_SCOPE)
endfunction()
