# Each folder of src/ is a layer. A layer's targets export an include root of their own, in the build tree,
# that holds only that folder (as <root>/<layer> -> src/<layer>): a target sees the headers of its own layer
# and of the layers it links, and no others, so an include of a layer that is not linked fails to compile.
# Which layer may link which is the table in the design; scripts/check-layers checks each include against it.
function(kv_layer_include_root target layer)
  set(root ${CMAKE_BINARY_DIR}/layers/${layer})
  if(NOT EXISTS ${root}/${layer})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${layer} ${root}/${layer} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
