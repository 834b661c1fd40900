# The meeting service's native core and message descriptors come from pinned npm packages
# (meet/package-lock.json, installed by `./dev setup`). This file finds them and offers
#   korvi_proto_library(<target> NAME <n> SELECT <json> MODULES <js...>)
# which rebuilds <n>.proto from the descriptors and compiles it with Debian's protoc.
# Included from each directory that needs it: the variables below are per directory.

find_package(Protobuf QUIET)
find_program(KORVI_NODE_EXECUTABLE node)

set(KORVI_MEET_SOURCE_DIR ${CMAKE_SOURCE_DIR}/meet)
set(KORVI_MEET_NODE_MODULES ${KORVI_MEET_SOURCE_DIR}/node_modules)
set(KORVI_LIVEKIT_FFI_PACKAGE ${KORVI_MEET_NODE_MODULES}/@livekit/rtc-ffi-bindings-linux-x64-gnu)
set(KORVI_LIVEKIT_FFI_BINARY ${KORVI_LIVEKIT_FFI_PACKAGE}/rtc-node.linux-x64-gnu.node)
set(KORVI_LIVEKIT_PROTO_DIR ${KORVI_MEET_NODE_MODULES}/@livekit/rtc-ffi-bindings/proto)
set(KORVI_LIVEKIT_PROTOCOL_DIR ${KORVI_MEET_NODE_MODULES}/@livekit/protocol/src/gen)
# Runtime libraries (our napi stub, the native core) and their notices land here.
set(KORVI_RUNTIME_LIB_DIR ${CMAKE_BINARY_DIR}/lib)

# Re-run the configure step when the pinned packages change.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KORVI_MEET_SOURCE_DIR}/package-lock.json)

set(KORVI_LIVEKIT_MISSING "")
if(NOT Protobuf_FOUND OR NOT Protobuf_PROTOC_EXECUTABLE)
  list(APPEND KORVI_LIVEKIT_MISSING "protobuf (protobuf-compiler, libprotobuf-dev)")
endif()
if(NOT KORVI_NODE_EXECUTABLE)
  list(APPEND KORVI_LIVEKIT_MISSING "node")
endif()
if(NOT EXISTS ${KORVI_LIVEKIT_FFI_BINARY} OR NOT EXISTS ${KORVI_LIVEKIT_PROTOCOL_DIR})
  list(APPEND KORVI_LIVEKIT_MISSING "meet/node_modules (run ./dev setup)")
endif()
if(KORVI_LIVEKIT_MISSING)
  set(KORVI_LIVEKIT_AVAILABLE OFF)
  message(WARNING "meetings media: missing ${KORVI_LIVEKIT_MISSING}; call engine and meeting service skipped")
else()
  set(KORVI_LIVEKIT_AVAILABLE ON)
endif()

function(korvi_proto_library target)
  cmake_parse_arguments(P "" "NAME;SELECT" "MODULES;OPTIONS" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/proto)
  set(proto ${dir}/${P_NAME}.proto)
  set(opts)
  foreach(o IN LISTS P_OPTIONS)
    list(APPEND opts --option ${o})
  endforeach()
  add_custom_command(
    OUTPUT ${dir}/${P_NAME}.pb.cc ${dir}/${P_NAME}.pb.h ${proto}
    COMMAND ${KORVI_NODE_EXECUTABLE} ${KORVI_MEET_SOURCE_DIR}/tools/protogen.mjs
            --out ${proto} --root ${KORVI_MEET_NODE_MODULES} --select ${P_SELECT} ${opts} ${P_MODULES}
    COMMAND ${Protobuf_PROTOC_EXECUTABLE} --proto_path=${dir} --cpp_out=${dir} ${proto}
    DEPENDS ${KORVI_MEET_SOURCE_DIR}/tools/protogen.mjs ${P_SELECT}
            ${KORVI_MEET_SOURCE_DIR}/package-lock.json
    COMMENT "Generating ${P_NAME}.proto from the pinned descriptors"
    VERBATIM)
  add_library(${target} STATIC ${dir}/${P_NAME}.pb.cc)
  target_include_directories(${target} SYSTEM PUBLIC ${dir})
  target_link_libraries(${target} PUBLIC protobuf::libprotobuf)
  # Generated code: no debug info and light optimisation keep the build short on small machines.
  target_compile_options(${target} PRIVATE -O1 -g0 -w)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()
