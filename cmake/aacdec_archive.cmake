# Static archives for installing: a library's objects joined into one
# relocatable object whose hidden symbols are then made local, so that a
# program linking the archive sees only the library's exported functions and
# no internal name can clash with one of its own.
#
# The join also dissolves section groups: a group left in the object (an
# inline function's) could be discarded in favour of a program's same-named
# one while our now-local references still point into it. GNU ld does this;
# ld.lld 14, which clang builds may pick, cannot, and ld.bfd is taken then.
set(AACDEC_JOIN_LINKER ${CMAKE_LINKER})
execute_process(COMMAND ${AACDEC_JOIN_LINKER} --force-group-allocation --version
                RESULT_VARIABLE _join_rc OUTPUT_QUIET ERROR_QUIET)
if(NOT _join_rc EQUAL 0)
  find_program(AACDEC_GNU_LD NAMES ld.bfd DOC "GNU linker that joins the installed archives' objects")
  if(NOT AACDEC_GNU_LD)
    message(FATAL_ERROR "${CMAKE_LINKER} cannot join the archives' objects and ld.bfd was not found")
  endif()
  set(AACDEC_JOIN_LINKER ${AACDEC_GNU_LD})
endif()

# aacdec_public_archive(TARGET OBJECT_LIBRARIES OUTPUT_NAME LANGUAGE): the
# static library TARGET, lib<OUTPUT_NAME>.a, made of the one joined object
# public/<OUTPUT_NAME>.o of the objects of every object library in the list
# OBJECT_LIBRARIES; LANGUAGE (C or CXX) is the runtime its users link.
# The objects must be compiled with -fvisibility=hidden.
function(aacdec_public_archive target objects output_name language)
  set(_obj ${CMAKE_CURRENT_BINARY_DIR}/public/${output_name}.o)
  set(_files)
  foreach(_lib ${objects})
    list(APPEND _files $<TARGET_OBJECTS:${_lib}>)
  endforeach()
  add_custom_command(
    OUTPUT ${_obj}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/public
    COMMAND ${AACDEC_JOIN_LINKER} -r --force-group-allocation -o ${_obj}.joined
            ${_files}
    COMMAND ${CMAKE_OBJCOPY} --localize-hidden ${_obj}.joined ${_obj}
    COMMAND ${CMAKE_COMMAND} -E remove ${_obj}.joined
    DEPENDS ${objects} ${_files}
    COMMENT "Joining the objects of ${objects} into public/${output_name}.o"
    COMMAND_EXPAND_LISTS VERBATIM)
  set_source_files_properties(${_obj} PROPERTIES EXTERNAL_OBJECT ON GENERATED ON)
  add_library(${target} STATIC ${_obj})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output_name} LINKER_LANGUAGE ${language})
endfunction()
