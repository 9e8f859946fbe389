# The C names bound in mvprob.f90 are exactly the routines declared in
# mvprob.h (MVPROB_API) and the functions declared in mvprob_api.h
# (MVPROB_C_API): 34 + 20.
file(READ "${SOURCE_DIR}/include/mvprob.h" classic)
file(READ "${SOURCE_DIR}/include/mvprob_api.h" api)
file(READ "${SOURCE_DIR}/fortran/mvprob.f90" fortran)

function(names out text regex)
  string(REGEX MATCHALL "${regex}" found "${text}")
  set(list "")
  foreach(m IN LISTS found)
    string(REGEX REPLACE "${regex}" "\\1" name "${m}")
    list(APPEND list "${name}")
  endforeach()
  list(SORT list)
  set(${out} "${list}" PARENT_SCOPE)
endfunction()

names(c_classic "${classic}" "MVPROB_API[^;(]*[ *]([a-z0-9]+_)\\(")
names(c_api "${api}" "MVPROB_C_API[^;(]*[ *](mvprob_[a-z_]+)\\(")
names(bound "${fortran}" "bind\\(c, name=\"([a-z0-9_]+)\"\\)")
set(declared ${c_classic} ${c_api})
list(SORT declared)
list(LENGTH c_classic nclassic)
list(LENGTH c_api napi)
if(NOT nclassic EQUAL 34 OR NOT napi EQUAL 22)
  message(FATAL_ERROR "read ${nclassic} classic routines and ${napi} API functions "
                      "from the headers, expected 34 and 22:\n${c_classic}\n${c_api}")
endif()
if(NOT bound STREQUAL declared)
  set(missing ${declared})
  list(REMOVE_ITEM missing ${bound})
  set(extra ${bound})
  list(REMOVE_ITEM extra ${declared})
  message(FATAL_ERROR "mvprob.f90 does not match the headers\n"
                      "  without an interface: ${missing}\n  not in the headers: ${extra}")
endif()
message(STATUS "mvprob.f90 binds all ${nclassic} classic routines and ${napi} API functions")
