# qx70_embed_firmware(<target> <scrambled resource file or empty>): adds the FIRMWARE 220 resource
# to a build-configuration library and defines EmbeddedResources().
# Placeholder until the image packer exists: the table holds no firmware.
function(qx70_embed_firmware target firmware_file)
  set(out ${CMAKE_BINARY_DIR}/generated/${target}/embedded_resources.cc)
  file(WRITE ${out} "// Generated; do not edit.\n#include \"platform/resources.h\"\n\nconst IResources& EmbeddedResources()\n{\n    static const CResourceTable table;\n    return table;\n}\n")
  target_sources(${target} PRIVATE ${out})
endfunction()
