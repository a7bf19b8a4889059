# Writes a Qt resource collection that puts every file below DIST under the prefix /ui.
# Usage: cmake -DDIST=<folder> -DOUT=<file.qrc> -P make_ui_qrc.cmake
if(NOT EXISTS "${DIST}/index.html")
  message(FATAL_ERROR "UI build output has no index.html: ${DIST}")
endif()
file(GLOB_RECURSE files RELATIVE "${DIST}" "${DIST}/*")
list(SORT files)
set(text "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n  <qresource prefix=\"/ui\">\n")
foreach(file IN LISTS files)
  string(APPEND text "    <file alias=\"${file}\">${DIST}/${file}</file>\n")
endforeach()
string(APPEND text "  </qresource>\n</RCC>\n")
file(WRITE "${OUT}" "${text}")
