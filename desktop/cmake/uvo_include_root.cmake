# uvo_include_root(<target> <PUBLIC|PRIVATE> <folder>): lets <target> (and, when PUBLIC, whatever
# links it) write `#include "<folder>/…"` for the sources of the calling directory, and nothing
# else. The include root is a folder of the build tree that holds only a link named <folder> to
# those sources; a target that does not link <target> never gets that root, so an include against
# the layering fails to compile instead of building by accident.
function(uvo_include_root target scope folder)
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} ${scope} ${root})
endfunction()
