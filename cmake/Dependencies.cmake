# Every outside library is found here, once, so the layer targets only link names.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# wxWidgets: the core layers use wxBase only; the window layers add core, adv, html.
find_package(wxWidgets 3.2 REQUIRED COMPONENTS base)
set(ORVATH_WX_BASE_LIBS ${wxWidgets_LIBRARIES})
set(ORVATH_WX_BASE_INCLUDES ${wxWidgets_INCLUDE_DIRS})
set(ORVATH_WX_BASE_DEFS ${wxWidgets_DEFINITIONS})
set(ORVATH_WX_BASE_FLAGS ${wxWidgets_CXX_FLAGS})
find_package(wxWidgets 3.2 REQUIRED COMPONENTS core base adv html)
set(ORVATH_WX_GUI_LIBS ${wxWidgets_LIBRARIES})
set(ORVATH_WX_GUI_INCLUDES ${wxWidgets_INCLUDE_DIRS})
set(ORVATH_WX_GUI_DEFS ${wxWidgets_DEFINITIONS})
set(ORVATH_WX_GUI_FLAGS ${wxWidgets_CXX_FLAGS})
# GTK itself (the toolkit under wxWidgets), for the accessible names of painted captions.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)

find_package(fmt REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(SQLiteCpp REQUIRED)
find_package(CURL REQUIRED)
find_package(pugixml REQUIRED)
find_package(LibArchive REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc)
find_package(nlohmann_json 3 REQUIRED)
pkg_check_modules(UDEV REQUIRED IMPORTED_TARGET libudev)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
# Table output: the OLE2 container of spreadsheets, PDF pages with laid-out text.
pkg_check_modules(GSF REQUIRED IMPORTED_TARGET libgsf-1)
pkg_check_modules(PANGOCAIRO REQUIRED IMPORTED_TARGET pangocairo cairo-pdf)
# The font configuration, started by a worker while a program's window opens.
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
# Levenberg-Marquardt least squares for the isotherm fits (MINPACK's lmdif).
pkg_check_modules(CMINPACK REQUIRED IMPORTED_TARGET cminpack)

find_path(PACPARSER_INCLUDE_DIR pacparser.h REQUIRED)
find_library(PACPARSER_LIBRARY pacparser REQUIRED)
add_library(pacparser::pacparser UNKNOWN IMPORTED)
set_target_properties(pacparser::pacparser PROPERTIES
  IMPORTED_LOCATION ${PACPARSER_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${PACPARSER_INCLUDE_DIR})

find_library(PAM_LIBRARY pam REQUIRED)

find_program(MSGFMT_EXECUTABLE msgfmt REQUIRED)

# The legacy spreadsheet reader of the table import (the tests also read back the
# workbooks we write with it).
pkg_check_modules(FREEXL REQUIRED IMPORTED_TARGET freexl)

if(ORVATH_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(ORVATH_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
