# qx70_embed_firmware(<target> <scrambled resource file or empty>): adds the FIRMWARE 220 resource
# (and, once the whole configuration is read, DLL 146: qx70_embed_controller_library) to a
# build-configuration library and defines EmbeddedResources().
#
# With a file, that scrambled resource is embedded as it is. Without one, the build generates a
# sample: build/puf-pack writes a plain image (header "PUF1", the build's model code and version,
# a deterministic body of about 1.16 million bytes) and packs it with the configuration's own
# format constants. A configuration file may give the sample another header, for builds that test
# the refusal of a foreign image:
#   SampleModelCode=DIGITS   (one to six digits; default: the build's IDS_MODEL_CODE, else 053920)
#   SampleVersion=X.YY       (default: the build's IDS_FIRMWARE_VERSION, else 2.00)
# The resource is assembled in with .incbin; generated files go to generated/<target>/.
#
# Called from qx70_add_build_config, whose variables it reads: `file` (the configuration file) and
# CFG_<KEY> (its values as read there).
#
# The scrambled resource of a configuration library, for tests and tools:
#   get_property(<var> GLOBAL PROPERTY QX70_FIRMWARE_RESOURCE_<target>)
set(QX70_SAMPLE_IMAGE_SIZE 1160000 CACHE STRING "Bytes of the generated sample firmware image")
mark_as_advanced(QX70_SAMPLE_IMAGE_SIZE)

function(qx70_embed_firmware target firmware_file)
  set(out_dir ${CMAKE_BINARY_DIR}/generated/${target})
  file(MAKE_DIRECTORY ${out_dir})

  if(firmware_file STREQUAL "")
    if(NOT DEFINED file OR NOT DEFINED CFG_ScramblerKey)
      message(FATAL_ERROR "qx70_embed_firmware(${target}): call it from qx70_add_build_config")
    endif()
    # The format constants the sample is scrambled with: this configuration's, not the packer's.
    set(format_file ${out_dir}/image_format.conf)
    file(WRITE ${format_file}.new
         "ScramblerKey=${CFG_ScramblerKey}\nBitPlaneFractions=${CFG_BitPlaneFractions}\nCheckValue=${CFG_CheckValue}\n")
    configure_file(${format_file}.new ${format_file} COPYONLY)

    file(READ "${file}" content)
    qx70_config_value(model "${content}" SampleModelCode)
    if(model STREQUAL "<missing>")
      set(model "053920")
      if(CFG_IDS_MODEL_CODE MATCHES "^[0-9]+$")
        string(LENGTH "${CFG_IDS_MODEL_CODE}" digits)
        if(digits LESS_EQUAL 6)
          set(model "${CFG_IDS_MODEL_CODE}")
        endif()
      endif()
    endif()
    qx70_config_value(version "${content}" SampleVersion)
    if(version STREQUAL "<missing>")
      set(version "2.00")
      if(CFG_IDS_FIRMWARE_VERSION MATCHES "^[0-9.]+$")
        set(version "${CFG_IDS_FIRMWARE_VERSION}")
      endif()
    endif()
    if(NOT model MATCHES "^[0-9][0-9]?[0-9]?[0-9]?[0-9]?[0-9]?$")
      message(FATAL_ERROR "${file}: SampleModelCode needs one to six digits, not \"${model}\"")
    endif()
    if(NOT version MATCHES "^[0-9.]+$")
      message(FATAL_ERROR "${file}: SampleVersion needs digits and dots, not \"${version}\"")
    endif()

    set(plain ${out_dir}/sample_image.bin)
    set(resource ${out_dir}/firmware.puf)
    add_custom_command(
      OUTPUT ${resource}
      COMMAND $<TARGET_FILE:puf-pack> sample ${plain} --model ${model} --version ${version}
              --size ${QX70_SAMPLE_IMAGE_SIZE}
      COMMAND $<TARGET_FILE:puf-pack> --format ${format_file} pack ${plain} ${resource}
      DEPENDS puf-pack ${format_file}
      COMMENT "Generating the sample firmware resource of ${target} (model ${model}, version ${version})"
      VERBATIM)
  else()
    if(NOT EXISTS "${firmware_file}")
      message(FATAL_ERROR "Firmware file not found: ${firmware_file}")
    endif()
    set(resource ${firmware_file})
  endif()
  set_property(GLOBAL PROPERTY QX70_FIRMWARE_RESOURCE_${target} ${resource})

  string(MAKE_C_IDENTIFIER "qx70_firmware_${target}" symbol)
  set(asm ${out_dir}/firmware_blob.S)
  file(WRITE ${asm}.new "/* Generated; do not edit. The FIRMWARE 220 resource of ${target}. */
    .section .rodata.${symbol},\"a\"
    .balign 16
    .globl ${symbol}_begin
    .hidden ${symbol}_begin
${symbol}_begin:
    .incbin \"${resource}\"
    .globl ${symbol}_end
    .hidden ${symbol}_end
${symbol}_end:
    .section .note.GNU-stack,\"\",%progbits
")
  configure_file(${asm}.new ${asm} COPYONLY)
  # The assembler's dependency scan does not see .incbin.
  set_source_files_properties(${asm} PROPERTIES OBJECT_DEPENDS ${resource})

  set(table ${out_dir}/embedded_resources.cc)
  file(WRITE ${table}.new "// Generated; do not edit.
#include <cstddef>
#include <cstdint>

#include \"platform/resources.h\"

extern \"C\" const std::uint8_t ${symbol}_begin[];
extern \"C\" const std::uint8_t ${symbol}_end[];

// Adds DLL 146, the controller library, when the build has one (controller_library.cc).
void AddEmbeddedControllerLibrary(CResourceTable& resources);

const IResources& EmbeddedResources()
{
    static const CResourceTable table = [] {
        CResourceTable resources;
        resources.Add(\"FIRMWARE\", 220,
                      {${symbol}_begin, static_cast<std::size_t>(${symbol}_end - ${symbol}_begin)});
        AddEmbeddedControllerLibrary(resources);
        return resources;
    }();
    return table;
}
")
  configure_file(${table}.new ${table} COPYONLY)
  target_sources(${target} PRIVATE ${table} ${asm})
  # The controller library is defined later (controller/): whether the build has one is known only
  # once the top folder has been read.
  # (A deferred call expands its arguments when it runs: EVAL fixes the target's name now.)
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL qx70_embed_controller_library [[${target}]])")
endfunction()

# qx70_embed_controller_library(<target>): adds DLL 146 to the resources of a build-configuration
# library: the built libQX70Controller.so when the target QX70Controller exists, else nothing (the
# controller-library port then cannot extract it). The library's file is a dependency of the
# assembled object, so a changed library re-links every installer.
function(qx70_embed_controller_library target)
  set(out_dir ${CMAKE_BINARY_DIR}/generated/${target})
  set(source ${out_dir}/controller_library.cc)
  if(TARGET QX70Controller)
    get_target_property(library_dir QX70Controller LIBRARY_OUTPUT_DIRECTORY)
    if(NOT library_dir)
      set(library_dir ${CMAKE_BINARY_DIR})
    endif()
    set(library ${library_dir}/${CMAKE_SHARED_LIBRARY_PREFIX}QX70Controller${CMAKE_SHARED_LIBRARY_SUFFIX})
    string(MAKE_C_IDENTIFIER "qx70_controller_${target}" symbol)
    set(asm ${out_dir}/controller_blob.S)
    file(WRITE ${asm}.new "/* Generated; do not edit. The DLL 146 resource of ${target}. */
    .section .rodata.${symbol},\"a\"
    .balign 16
    .globl ${symbol}_begin
    .hidden ${symbol}_begin
${symbol}_begin:
    .incbin \"${library}\"
    .globl ${symbol}_end
    .hidden ${symbol}_end
${symbol}_end:
    .section .note.GNU-stack,\"\",%progbits
")
    configure_file(${asm}.new ${asm} COPYONLY)
    file(WRITE ${source}.new "// Generated; do not edit.
#include <cstddef>
#include <cstdint>

#include \"platform/resources.h\"

extern \"C\" const std::uint8_t ${symbol}_begin[];
extern \"C\" const std::uint8_t ${symbol}_end[];

void AddEmbeddedControllerLibrary(CResourceTable& resources)
{
    resources.Add(\"DLL\", 146, {${symbol}_begin, static_cast<std::size_t>(${symbol}_end - ${symbol}_begin)});
}
")
    target_sources(${target} PRIVATE ${source} ${asm})
    set_source_files_properties(${asm} TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS ${library})
    add_dependencies(${target} QX70Controller)
  else()
    file(WRITE ${source}.new "// Generated; do not edit. This build has no controller library.
#include \"platform/resources.h\"

void AddEmbeddedControllerLibrary(CResourceTable&) {}
")
    target_sources(${target} PRIVATE ${source})
  endif()
  configure_file(${source}.new ${source} COPYONLY)
endfunction()
