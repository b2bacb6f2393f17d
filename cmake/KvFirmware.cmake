# kv_add_firmware(NAME <name> SOURCES <file.s>... [INCLUDES <dir>...])
#
# Assembles Z180 sources with the binutils z80 assembler, links them in the order given into a
# flat ROM binary (ROM address 0 first) and turns that into the firmware image
# ${CMAKE_BINARY_DIR}/firmware/<name>.img with kv_mkimage, which also refuses an image whose
# identity sites are missing or repeated. Creates the target firmware_<name> (built by default)
# and tells where the image is in two ways: the variable KV_FIRMWARE_<name>_IMAGE in the
# caller's scope and the property KV_FIRMWARE_IMAGE of the target.
#
# .include files are searched in each source's own folder and then in the INCLUDES folders;
# changes to included files rebuild the image.

find_program(KV_Z80_AS z80-unknown-coff-as)
find_program(KV_Z80_LD z80-unknown-coff-ld)

function(kv_add_firmware)
  cmake_parse_arguments(PARSE_ARGV 0 FW "" "NAME" "SOURCES;INCLUDES")
  if(NOT FW_NAME OR NOT FW_SOURCES)
    message(FATAL_ERROR "kv_add_firmware: NAME and SOURCES are required")
  endif()
  if(NOT KV_Z80_AS OR NOT KV_Z80_LD)
    message(FATAL_ERROR "kv_add_firmware: z80-unknown-coff-as/-ld not found (Debian package binutils-z80)")
  endif()

  set(work ${CMAKE_CURRENT_BINARY_DIR}/firmware_${FW_NAME})
  set(image ${CMAKE_BINARY_DIR}/firmware/${FW_NAME}.img)
  file(MAKE_DIRECTORY ${work} ${CMAKE_BINARY_DIR}/firmware)

  set(include_flags)
  foreach(dir IN LISTS FW_INCLUDES)
    get_filename_component(dir ${dir} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND include_flags -I${dir})
  endforeach()

  set(objects)
  set(index 0)
  foreach(src IN LISTS FW_SOURCES)
    get_filename_component(src ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(src_dir ${src} DIRECTORY)
    get_filename_component(stem ${src} NAME_WE)
    # Numbered, so two sources of the same name from different folders do not collide.
    set(obj ${work}/${index}_${stem}.o)
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${KV_Z80_AS} -march=z180 -I${src_dir} ${include_flags} --MD ${obj}.d -o ${obj} ${src}
      DEPENDS ${src}
      DEPFILE ${obj}.d
      WORKING_DIRECTORY ${work}
      COMMENT "Assembling ${FW_NAME}: ${stem}.s"
      VERBATIM)
    list(APPEND objects ${obj})
    math(EXPR index "${index} + 1")
  endforeach()

  set(bin ${work}/${FW_NAME}.bin)
  add_custom_command(
    OUTPUT ${bin}
    COMMAND ${KV_Z80_LD} --oformat binary -o ${bin} ${objects}
    DEPENDS ${objects}
    COMMENT "Linking ${FW_NAME}"
    VERBATIM)
  add_custom_command(
    OUTPUT ${image}
    COMMAND kv_mkimage ${bin} ${image}
    DEPENDS ${bin} kv_mkimage
    COMMENT "Firmware image ${FW_NAME}.img"
    VERBATIM)
  add_custom_target(firmware_${FW_NAME} ALL DEPENDS ${image})
  set_target_properties(firmware_${FW_NAME} PROPERTIES KV_FIRMWARE_IMAGE ${image})
  set(KV_FIRMWARE_${FW_NAME}_IMAGE ${image} PARENT_SCOPE)
endfunction()
