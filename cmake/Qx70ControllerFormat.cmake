# qx70_add_controller_format(<target> <file>): a static library that defines the controller
# library's ImageScrambleFormat() (controller/report/settings_backup.h) from the image format
# constants of a build configuration file (ScramblerKey, BitPlaneFractions), the same values the
# installer's image format takes from it. It stands on qx70_base only, so the controller library
# gets the constants without linking anything of the installer. Does nothing when the target
# exists already, so every folder that needs it may ask for it.
include_guard(GLOBAL)
if(NOT COMMAND qx70_read_build_config)
  include(${CMAKE_CURRENT_LIST_DIR}/Qx70BuildConfig.cmake)
endif()

function(qx70_add_controller_format target file)
  if(TARGET ${target})
    return()
  endif()
  qx70_read_build_config(CFG "${file}")
  string(REGEX MATCHALL "[0-9]+/[0-9]+" fractions "${CFG_BitPlaneFractions}")
  list(LENGTH fractions count)
  if(NOT count EQUAL 8)
    message(FATAL_ERROR "${file}: BitPlaneFractions needs eight fractions, found ${count}")
  endif()
  set(QX70_BIT_PLANE_FRACTIONS "")
  foreach(fraction IN LISTS fractions)
    string(REPLACE "/" "u, " pair "${fraction}")
    string(APPEND QX70_BIT_PLANE_FRACTIONS "SBitPlaneFraction{${pair}u}, ")
  endforeach()
  set(QX70_ScramblerKey "${CFG_ScramblerKey}")

  set(out ${CMAKE_BINARY_DIR}/generated/${target}/controller_format_data.cc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/controller_format_data.cc.in ${out} @ONLY)
  add_library(${target} STATIC ${out})
  target_link_libraries(${target} PUBLIC qx70_base)
  target_compile_options(${target} PRIVATE ${QX70_WARNINGS})
endfunction()
