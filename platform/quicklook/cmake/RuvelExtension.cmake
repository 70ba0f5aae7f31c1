# Building extension executables from their bundle information.
#
# A bundle information file holds "key = value" lines ('#' starts a comment):
#   name            = RuvelThumbnail
#   executable      = ruvel-thumbnail
#   extension-point = thumbnail            (thumbnail or preview)
#   principal-class = RuvelThumbnailProvider
#   mime-type       = text/csv             (one line per accepted type)

set(RUVEL_EXTENSION_TEMPLATE "${CMAKE_CURRENT_LIST_DIR}/bundle_info.cpp.in")

# ruvel_read_bundle_info(<file> <prefix>) sets <prefix>_NAME, <prefix>_EXECUTABLE,
# <prefix>_EXTENSION_POINT, <prefix>_PRINCIPAL_CLASS and the list <prefix>_MIME_TYPES.
function(ruvel_read_bundle_info file prefix)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  file(STRINGS "${file}" lines)
  set(mime_types "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*(#.*)?$")
      continue()
    endif()
    if(NOT line MATCHES "^[ \t]*([a-z-]+)[ \t]*=[ \t]*([A-Za-z0-9._+/-]+)[ \t]*$")
      message(FATAL_ERROR "${file}: cannot read the line '${line}'")
    endif()
    set(key "${CMAKE_MATCH_1}")
    set(value "${CMAKE_MATCH_2}")
    if(key STREQUAL "mime-type")
      list(APPEND mime_types "${value}")
    elseif(key MATCHES "^(name|executable|extension-point|principal-class)$")
      string(TOUPPER "${key}" var)
      string(REPLACE "-" "_" var "${var}")
      set(${prefix}_${var} "${value}" PARENT_SCOPE)
      set(seen_${var} TRUE)
    else()
      message(FATAL_ERROR "${file}: unknown key '${key}'")
    endif()
  endforeach()
  foreach(var NAME EXECUTABLE EXTENSION_POINT PRINCIPAL_CLASS)
    if(NOT seen_${var})
      message(FATAL_ERROR "${file}: the bundle information has no ${var}")
    endif()
  endforeach()
  if(NOT mime_types)
    message(FATAL_ERROR "${file}: the bundle information accepts no mime-type")
  endif()
  set(${prefix}_MIME_TYPES "${mime_types}" PARENT_SCOPE)
endfunction()

# ruvel_add_extension(<target> BUNDLE_INFO <file> SOURCES <sources...>) builds an extension
# executable named after the bundle's executable, with its bundle information compiled in.
function(ruvel_add_extension target)
  cmake_parse_arguments(ARG "" "BUNDLE_INFO" "SOURCES" ${ARGN})
  ruvel_read_bundle_info("${ARG_BUNDLE_INFO}" BUNDLE)
  if(NOT BUNDLE_EXTENSION_POINT MATCHES "^(thumbnail|preview)$")
    message(FATAL_ERROR "${ARG_BUNDLE_INFO}: unknown extension point '${BUNDLE_EXTENSION_POINT}'")
  endif()
  set(BUNDLE_MIME_TYPES_CPP "")
  foreach(type IN LISTS BUNDLE_MIME_TYPES)
    string(APPEND BUNDLE_MIME_TYPES_CPP "\"${type}\", ")
  endforeach()
  set(generated "${CMAKE_CURRENT_BINARY_DIR}/${target}_bundle_info.cpp")
  configure_file("${RUVEL_EXTENSION_TEMPLATE}" "${generated}" @ONLY)
  add_executable(${target} ${ARG_SOURCES} "${generated}")
  set_target_properties(${target} PROPERTIES OUTPUT_NAME "${BUNDLE_EXECUTABLE}")
  target_link_libraries(${target} PRIVATE ruvel_platform_quicklook)
  if(BUNDLE_EXTENSION_POINT STREQUAL "preview")
    target_link_libraries(${target} PRIVATE ruvel_platform_quicklook_preview)
  endif()
endfunction()
