# Precompiled headers: the standard, Qt and QCoro headers nearly every file
# of a kind includes are parsed once per build folder instead of once per
# file. A target joins a set with orvane_precompile_headers(<target> <set>);
# each set is compiled once, by a small target of its own, and every member
# reuses it (REUSE_FROM); -DORVANE_PRECOMPILE_HEADERS=OFF
# turns them off.
#
# Sets:
#   core     libraries on Qt Core alone (OrvaneCore, OrvaneData)
#   network  libraries that also see Qt Network and D-Bus
#   gui      libraries with views (the QML areas, the desktop program's code)
#            and the suites' static fixture libraries
#   suite    the test executables (position-independent executables,
#            which cannot share a library's header, compiled unoptimised)
#   fuzz     the libFuzzer targets (fuzz/CMakeLists.txt makes it: their
#            instrumentation must match)
#
# Clang refuses a precompiled header built with other language options, so a
# set is per kind of target: libraries are position-independent code,
# executables position-independent executables. The owner of a set defines
# no macro of its own (a member's -D of a value the header was built with
# otherwise fails to compile), which is why it is a target of its own and not
# the first member.
#
# ccache: see below; a fresh clone still finds every file compiled with a
# precompiled header in the cache.

option(ORVANE_PRECOMPILE_HEADERS "Precompile the standard and Qt headers the targets share" ON)
# Clang also refuses a header built without threads for a file that some
# pkg-config file gives -pthread (and the reverse): every file gets it.
if(ORVANE_PRECOMPILE_HEADERS)
  add_compile_options(-pthread)
endif()

set(orvane_pch_core
  <algorithm> <array> <atomic> <chrono> <cmath> <coroutine> <cstdint> <cstring> <exception> <functional>
  <limits> <map> <memory> <mutex> <optional> <stdexcept> <string> <string_view> <type_traits> <utility>
  <variant> <vector>
  <QByteArray> <QByteArrayView> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash>
  <QJsonArray> <QJsonDocument> <QJsonObject> <QJsonValue> <QList> <QLoggingCategory> <QMap> <QMetaObject>
  <QMutex> <QMutexLocker> <QObject> <QPointer> <QRegularExpression> <QSet> <QString> <QStringList>
  <QThread> <QThreadPool> <QTimeZone> <QTimer> <QUrl> <QUuid> <QVariant> <QVariantMap>
  <QCoro/QCoroTask>)
set(orvane_pch_network ${orvane_pch_core}
  <QNetworkAccessManager> <QNetworkReply> <QNetworkRequest> <QSslCertificate> <QSslConfiguration>
  <QSslError> <QSslKey> <QSslSocket> <QTcpServer> <QTcpSocket>)
set(orvane_pch_gui ${orvane_pch_network}
  <QAbstractListModel> <QColor> <QGuiApplication> <QImage> <QQmlEngine> <QQuickItem>
  <QtQml/qqmlregistration.h>)

# What each set's headers need (linked by its owner), and whether its members
# are libraries or executables. Qt Test is only looked up: it defines the
# calling folder as a macro, which differs for every suite.
set(orvane_pch_core_libs Qt6::Core QCoro6::Core)
set(orvane_pch_network_libs ${orvane_pch_core_libs} Qt6::Network)
set(orvane_pch_gui_libs ${orvane_pch_network_libs} Qt6::Gui Qt6::Qml Qt6::Quick)

# ccache and precompiled headers: a header records the absolute paths it was
# built at, so the same header built in another clone differs byte for byte
# and every file compiled with it would miss the cache. Each header is
# therefore built outside ccache (always at the folder's own paths, never one
# restored from another clone), and ccache hashes a checksum of what it is
# made of (<pch>.sum, cmake/precompiled/checksum.py) in its place.
set(orvane_pch_checksums OFF)
if(ORVANE_PRECOMPILE_HEADERS AND CCACHE_PROGRAM)
  find_program(ORVANE_PYTHON python3 REQUIRED)
  set(orvane_pch_checksums ON)
  set(ORVANE_CCACHE ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime CCACHE_PCH_EXTSUM=true
      ${ORVANE_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${ORVANE_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ORVANE_CCACHE})
  # CMake also passes the header's absolute path (-include), which ccache
  # cannot make relative; loading the precompiled header alone is the same.
  set(CMAKE_CXX_COMPILE_OPTIONS_USE_PCH -Xclang -include-pch -Xclang <PCH_FILE>)
endif()

# orvane_add_precompiled_set(<set> [EXECUTABLE] HEADERS ... LIBS ... [LOOKED_UP ...]
#                            [DEFINITIONS ...] [OPTIONS ...])
# Makes the owner of <set>: it links LIBS for their include folders and
# definitions, takes only the include folders of LOOKED_UP, and compiles
# HEADERS with OPTIONS (which its members must share).
function(orvane_add_precompiled_set set)
  cmake_parse_arguments(ARG "EXECUTABLE" "" "HEADERS;LIBS;LOOKED_UP;DEFINITIONS;OPTIONS" ${ARGN})
  if(NOT ORVANE_PRECOMPILE_HEADERS)
    return()
  endif()
  set(owner OrvanePrecompiled_${set})
  if(ARG_EXECUTABLE)
    add_executable(${owner} ${orvane_pch_source})
  else()
    add_library(${owner} OBJECT ${orvane_pch_source})
  endif()
  set_target_properties(${owner} PROPERTIES AUTOMOC OFF)
  target_link_libraries(${owner} PRIVATE ${ARG_LIBS})
  foreach(lib ${ARG_LOOKED_UP})
    target_include_directories(${owner} SYSTEM PRIVATE $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  target_compile_definitions(${owner} PRIVATE ${ARG_DEFINITIONS})
  target_compile_options(${owner} PRIVATE ${ARG_OPTIONS} "SHELL:-Xclang -fno-pch-timestamp")
  target_precompile_headers(${owner} PRIVATE ${ARG_HEADERS})
  add_custom_target(${owner}_checksum)
  if(orvane_pch_checksums)
    set_target_properties(${owner} PROPERTIES CXX_COMPILER_LAUNCHER "")
    set(pch ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${owner}.dir/cmake_pch.hxx.pch)
    add_custom_command(OUTPUT ${pch}.sum
      COMMAND ${ORVANE_PYTHON} ${orvane_pch_checksum} ${CMAKE_BINARY_DIR}/compile_commands.json ${pch}
              ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}
      DEPENDS ${pch} ${orvane_pch_checksum}
      COMMENT "Checksumming the ${set} precompiled header for ccache"
      VERBATIM)
    add_custom_target(${owner}_sum DEPENDS ${pch}.sum)
    add_dependencies(${owner}_sum ${owner})
    add_dependencies(${owner}_checksum ${owner}_sum)
  endif()
endfunction()

set(orvane_pch_source ${CMAKE_CURRENT_LIST_DIR}/precompiled/main.cpp)
set(orvane_pch_checksum ${CMAKE_CURRENT_LIST_DIR}/precompiled/checksum.py)
orvane_add_precompiled_set(core HEADERS ${orvane_pch_core} LIBS ${orvane_pch_core_libs})
orvane_add_precompiled_set(network HEADERS ${orvane_pch_network} LIBS ${orvane_pch_network_libs})
orvane_add_precompiled_set(gui HEADERS ${orvane_pch_gui} LIBS ${orvane_pch_gui_libs})
# The suites' set leaves Qt Test out: what <QTest> declares depends on which
# of Qt Gui and Qt Widgets a suite links, and its owner links neither
# choice for every member.
orvane_add_precompiled_set(suite EXECUTABLE HEADERS ${orvane_pch_gui} LIBS ${orvane_pch_gui_libs}
  OPTIONS ${ORVANE_SUITE_OPTIMIZATION})

# orvane_precompile_headers(<target> <set>)
function(orvane_precompile_headers target set)
  if(ORVANE_PRECOMPILE_HEADERS)
    target_precompile_headers(${target} REUSE_FROM OrvanePrecompiled_${set})
    add_dependencies(${target} OrvanePrecompiled_${set}_checksum)
  endif()
endfunction()
