set(ORVANE_INTERNAL "${CMAKE_SOURCE_DIR}/server/internal")
set(ORVANE_GENERATED "${CMAKE_BINARY_DIR}/generated")

# orvane_package([PUBLIC libraries...] [PRIVATE libraries...] [EMBED patterns...])
#
# Makes the current folder's sources a library: orvane::json for internal/json, orvane::app_core for
# internal/app/core. Files matching an EMBED pattern ("pages/*.html") are built in, and declared in
# "<folder>/embedded.h" as orvane::<folder>::embedded::pages_live_html and so on.
function(orvane_package)
  cmake_parse_arguments(PARSE_ARGV 0 package "" "" "PUBLIC;PRIVATE;EMBED")
  file(RELATIVE_PATH folder "${ORVANE_INTERNAL}" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REPLACE "/" "_" name "${folder}")
  file(GLOB sources CONFIGURE_DEPENDS *.cpp)

  if(package_EMBED)
    file(GLOB files CONFIGURE_DEPENDS RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" ${package_EMBED})
    set(output "${ORVANE_GENERATED}/${folder}/embedded")
    string(REPLACE "/" "::" space "orvane/${folder}/embedded")
    add_custom_command(
      OUTPUT "${output}.h" "${output}.cpp"
      COMMAND "${CMAKE_COMMAND}" "-DFILES=${files}" "-DSPACE=${space}" "-DOUTPUT=${output}"
              -P "${CMAKE_SOURCE_DIR}/cmake/embed.cmake"
      WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
      DEPENDS ${files} "${CMAKE_SOURCE_DIR}/cmake/embed.cmake"
      COMMENT "Embedding the files of ${folder}"
      VERBATIM)
    list(APPEND sources "${output}.h" "${output}.cpp")
  endif()

  add_library(orvane_${name} STATIC ${sources})
  add_library(orvane::${name} ALIAS orvane_${name})
  target_include_directories(orvane_${name} PUBLIC "${ORVANE_INTERNAL}" "${ORVANE_GENERATED}")
  target_link_libraries(orvane_${name} PUBLIC ${package_PUBLIC} PRIVATE ${package_PRIVATE})
endfunction()

add_custom_target(programs)

# orvane_program(name libraries...): the current folder's sources as an installed program.
function(orvane_program name)
  file(GLOB sources CONFIGURE_DEPENDS *.cpp)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARGN})
  add_dependencies(programs ${name})
  install(TARGETS ${name})
endfunction()
